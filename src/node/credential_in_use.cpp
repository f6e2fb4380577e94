#include "node/credential_in_use.h"

#include "core/file_util.h"
#include "core/models.h"
#include "monitor/credential_fingerprint.h"
#include "node/metadata.h"

namespace varo {

namespace {

// installation.json is small; a larger file is no record of ours.
constexpr std::size_t kMaxMetadataBytes = 64 * 1024;

// The method installation.json records, empty when it cannot be read: the
// file in the node's root is then looked for as it lies.
AuthMethod RecordedMethod(const InstallLayout& layout) {
  auto text = ReadNodeFile(layout.InstallationMetadataPath, kMaxMetadataBytes);
  if (!text) return {};
  auto meta = UnmarshalInstallationMetadata(*text);
  return meta ? meta->authMethod : AuthMethod();
}

}  // namespace

std::string CredentialFileInUse(const InstallLayout& layout) {
  if (!IsRegularFile(layout.ComposeFilePath)) return {};
  const AuthMethod method = RecordedMethod(layout);
  if (method.value == AuthMethod::kAuthInfoFile) return layout.AuthInfoPath;
  if (method.value == AuthMethod::kAutoProvision) return layout.MasterKeyPath;
  return PathExists(layout.AuthInfoPath) ? layout.AuthInfoPath : layout.MasterKeyPath;
}

std::string InstalledCredentialFingerprint(const InstallLayout& layout) {
  const std::string path = CredentialFileInUse(layout);
  if (path.empty()) return {};
  auto fingerprint = CredentialFingerprint(path);
  return fingerprint ? *fingerprint : std::string();
}

}  // namespace varo
