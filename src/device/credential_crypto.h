// The cryptography of credential files: an IV of 16 bytes followed by
// AES-256-CBC ciphertext, keyed either from a pass phrase (master key files)
// or from the device's identity (auth-info files). Padding is the callers'
// business: the cipher here works on whole blocks only. Every function fails
// with "cannot load libcrypto: ..." on a device without OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

inline constexpr std::size_t kCredentialBlockSize = 16;
using CredentialKey = std::array<unsigned char, 32>;

// Pass phrase key: the phrase's bytes from last to first, each written as the
// code point of its value in UTF-8, hashed with SHA-1, and that digest hashed
// with SHA-256.
Result<CredentialKey> PassphraseKey(std::string_view passphrase);

// Device-bound key: SHA-256 of "deviceId:secret:model".
Result<CredentialKey> DeviceKey(std::string_view deviceId, std::string_view secret, std::string_view model);

// AES-256-CBC over whole blocks, without padding. `iv` must hold 16 bytes
// and `data` a multiple of 16 bytes.
Result<std::string> AesCbcDecrypt(const CredentialKey& key, std::string_view iv, std::string_view data);
Result<std::string> AesCbcEncrypt(const CredentialKey& key, std::string_view iv, std::string_view data);

// PKCS#7 padding to the block size (1 to 16 bytes are always added).
std::string Pkcs7Pad(std::string_view plain);

// A whole credential file: a random IV followed by the ciphertext of
// `plain`, which is PKCS#7 padded first unless `pad` is false (then its
// length must be a multiple of 16).
Result<std::string> SealCredential(const CredentialKey& key, std::string_view plain, bool pad = true);

}  // namespace varo
