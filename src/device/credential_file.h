// Credential files: decryption of master key and device auth-info files,
// their validation before use, and their installation by copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/models.h"
#include "device/crypto_library.h"
#include "device/system_sources.h"

namespace varo {

// Largest credential file accepted (a file of exactly this size is).
inline constexpr std::uintmax_t kMaxCredentialFileSize = 10 * 1024 * 1024;

// Pass phrase of master key files: DEVICE_SS, else the built-in default.
std::string GetDevicSS();
// Secret of device-bound keys: DEVICE_SN, else the built-in default.
std::string GetDeviceSerialNumber();

// Master key file: decrypts with the pass phrase key; padding bytes are
// dropped unchecked, and an unrecognised padding leaves the text whole.
Result<std::string> DecryptAndReadDataStr(const std::string& path, const std::string& passphrase);

// Device auth-info file: decrypts with the key of the identifier and model
// of the device `sources` describe, and `secret`; the padding must be well
// formed.
Result<std::string> DecryptAndReadDataSN(const std::string& path, const std::string& secret,
                                         const SystemSources& sources = RealSystemSources());

// The two decryptions of a file's bytes already read.
Result<std::string> DecryptDataStr(std::string_view data, const std::string& passphrase);
Result<std::string> DecryptDataSN(std::string_view data, const std::string& secret,
                                  const SystemSources& sources = RealSystemSources());

// Checks size, extension and decryptability of a credential file in memory
// (an auth-info file for the device `sources` describe; `crypto` is asked
// for libcrypto only when a file is to be decrypted). Errors carry coded
// texts.
Error ValidateAuthFile(const std::string& path, const AuthMethod& method,
                       const SystemSources& sources = RealSystemSources(),
                       CryptoLibraryLoader crypto = LoadCryptoLibrary);
// The same checks of bytes read from the file at `path` (named for its
// extension only): for a file that must be read once, through a descriptor
// opened without following links or blocking.
Error ValidateAuthBytes(const std::string& path, std::string_view data, const AuthMethod& method,
                        const SystemSources& sources = RealSystemSources(),
                        CryptoLibraryLoader crypto = LoadCryptoLibrary);

// Installs a credential file unchanged at `dst` with mode 0600. Copying a
// file onto itself leaves it intact.
Error CopyAuthFile(const std::string& src, const std::string& dst);

}  // namespace varo
