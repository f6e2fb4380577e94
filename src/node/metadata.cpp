#include "node/metadata.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fmt/format.h>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "core/redact.h"
#include "node/install_footprint.h"
#include "docker/output_filters.h"
#include "varo/build_config.h"

namespace varo {

namespace {

// Both files are small; anything larger at their paths is not ours.
constexpr std::size_t kMaxMetadataBytes = 1 << 20;
// A debug-mode record carries the end of the Compose logs.
constexpr std::size_t kMaxLastInstallErrorBytes = 16 << 20;

}  // namespace

std::string MarshalInstallationMetadata(const InstallationMetadata& m) {
  OrderedJson j = OrderedJson::object();
  j["auth_method"] = m.authMethod.value;
  // The two credential paths are left out when empty; the other keys are written even with an
  // empty value.
  if (!m.MasterKeyFile.empty()) j["master_key_file"] = m.MasterKeyFile;
  if (!m.AuthInfoFile.empty()) j["auth_info_file"] = m.AuthInfoFile;
  j["install_date"] = m.InstallDate;
  j["install_location"] = m.InstallLocation;
  j["activator_version"] = m.ActivatorVersion;
  j["varo_node_version"] = m.VaroNodeVersion;
  return MarshalIndent(j);
}

Result<InstallationMetadata> UnmarshalInstallationMetadata(std::string_view text) {
  auto members = ParseJsonObject(text);
  if (!members.ok()) return members.error();
  InstallationMetadata m;
  struct Field {
    const char* key;
    std::string* out;
  } fields[] = {
      {"auth_method", &m.authMethod.value},      {"master_key_file", &m.MasterKeyFile},
      {"auth_info_file", &m.AuthInfoFile},       {"install_date", &m.InstallDate},
      {"install_location", &m.InstallLocation},  {"activator_version", &m.ActivatorVersion},
      {"varo_node_version", &m.VaroNodeVersion},
  };
  for (const auto& f : fields) {
    if (Error e = DecodeStringField(*members, f.key, *f.out)) return e;
  }
  return m;
}

std::string NowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  // Seconds east of UTC. -12600 gives the sign "-", then 12600 / 3600 = 3 and 1800 / 60 = 30, so
  // "-03:30".
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before this, as a negative offset would give negative hours and minutes.
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

namespace {

Error WriteMetadata(const InstallLayout& layout, const InstallationMetadata& m) {
  std::string data = MarshalInstallationMetadata(m);
  if (Error e = WriteFileWithSync(layout.InstallationMetadataPath, data, 0644)) {
    return e.Wrap("failed to write installation metadata");
  }
  return Error();
}

}  // namespace

Error SaveInstallationMetadata(const InstallLayout& layout, const InstallationMetadata& metadata) {
  return WriteMetadata(layout, metadata);
}

Result<InstallationMetadata> LoadInstallationMetadata(const InstallLayout& layout) {
  auto data = ReadNodeFile(layout.InstallationMetadataPath, kMaxMetadataBytes);
  if (!data.ok()) return data.error().Wrap("failed to read installation metadata");
  auto m = UnmarshalInstallationMetadata(*data);
  if (!m.ok()) return m.error().Wrap("failed to unmarshal installation metadata");
  return m;
}

Error UpdateAuthMethodMetadata(const InstallLayout& layout, const AuthMethod& method, const std::string& filePath) {
  InstallationMetadata m;
  if (auto loaded = LoadInstallationMetadata(layout); loaded.ok()) {
    m = *loaded;
  } else {
    m.InstallDate = NowRFC3339();
    m.InstallLocation = layout.InstallRoot;
    m.ActivatorVersion = std::string(build::kVersion);
  }
  m.authMethod = method;
  if (method == AuthMethod::kAuthInfoFile) {
    m.AuthInfoFile = filePath;
    m.MasterKeyFile.clear();
  } else if (method == AuthMethod::kAutoProvision) {
    m.MasterKeyFile = filePath;
    m.AuthInfoFile.clear();
  } else {
    return Error("unsupported authentication method: " + OrderedJson(method.value).dump());
  }
  return WriteMetadata(layout, m);
}

void SaveLastInstallError(const InstallLayout& layout, const std::string& text) {
  const std::string& path = layout.LastInstallErrorPath;
  // An operator's file of that name outside the product's folder stays.
  if (!MayChangeNodeFile(layout, path)) return;
  if (text.empty()) {
    ::unlink(path.c_str());
    return;
  }
  std::string content(TrimSpace(stripDockerProgressNoise(text)));
  if (content.empty()) content = std::string(TrimSpace(text));
  // Readable by every user (0644) and holding Docker's and the agent's
  // output: no secret goes in.
  content = RedactSecrets(content);
  if (MkdirAll(DirName(path), 0755)) return;
  // Replaced whole, so the panel never finds half a record after a crash.
  WriteFileWithSync(path, content, 0644);
}

std::string LoadLastInstallError(const InstallLayout& layout) {
  auto data = ReadNodeFile(layout.LastInstallErrorPath, kMaxLastInstallErrorBytes);
  if (!data.ok()) return {};
  std::string text(TrimSpace(*data));
  if (IsDebugMode()) return text;
  if (auto pos = text.find("Recent logs:"); pos != std::string::npos) {
    text = std::string(TrimSpace(std::string_view(text).substr(0, pos)));
  }
  return std::string(TrimSpace(stripDockerProgressNoise(text)));
}

}  // namespace varo
