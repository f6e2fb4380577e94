/*
 * Hashes a credential's bytes, or those of a file it reads first, and returns a shortened hex
 * digest for comparison.
 */
#include "monitor/credential_fingerprint.h"

#include <fmt/format.h>

#include "core/file_util.h"
#include "device/credential_file.h"
#include "device/crypto_library.h"

namespace varo {

Result<std::string> CredentialFingerprintOf(std::string_view bytes) {
  auto lib = LoadCryptoLibrary();
  if (!lib) return lib.error();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  (*lib)->sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  // Eight bytes give 16 digits; zero padding keeps the length fixed, so 0x0a adds "0a".
  for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<std::string> CredentialFingerprint(const std::string& path) {
  auto bytes = ReadNodeFile(path, kMaxCredentialFileSize);
  if (!bytes) return bytes.error();
  return CredentialFingerprintOf(*bytes);
}

}  // namespace varo
