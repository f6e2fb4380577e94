// Credential files: decryption of master key and device auth-info files,
// their validation before use, and their installation by copy.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/models.h"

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

// Device auth-info file: decrypts with the key of this device's identifier,
// `secret` and model; the padding must be well formed.
Result<std::string> DecryptAndReadDataSN(const std::string& path, const std::string& secret);

// Checks size, extension and decryptability of a credential file in memory.
// Errors carry coded texts.
Error ValidateAuthFile(const std::string& path, const AuthMethod& method);
// The same checks on a credential already read from `path` (whose name
// gives the extension): the bytes checked are the bytes a caller installs.
Error ValidateAuthBytes(const std::string& bytes, const std::string& path, const AuthMethod& method);

// Installs a credential file unchanged at `dst` with mode 0600. Copying a
// file onto itself leaves it intact.
Error CopyAuthFile(const std::string& src, const std::string& dst);

}  // namespace varo
