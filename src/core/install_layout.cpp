#include "core/install_layout.h"

#include <cerrno>
#include <cstdio>

#include "core/file_util.h"

namespace varo {

namespace {

// A record is one path and a line break; anything much larger is not one.
constexpr std::size_t kMaxRecordBytes = 4096;

void Derive(InstallLayout& l, const std::string& root) {
  l.InstallRoot = root;
  l.DataDir = root + "/data";
  l.ComposeFilePath = root + "/docker-compose.yml";
  l.EnvFilePath = root + "/.env";
  l.ImagesTarballPath = root + "/varo-images.tar.gz";
  l.DatabasePath = l.DataDir + "/nodekeeper.db";
  l.InstallationMetadataPath = root + "/installation.json";
  l.LastInstallErrorPath = root + "/.last_install_error";
  l.InstallFootprintPath = root + "/.install_created";
  l.ActivatorConfigPath = root + "/res/varo-node-activator.json";
  l.LegacyActivatorConfigPath = root + "/.meta/varo-node-activator.json";
  l.ResDir = root + "/res";
  l.MasterKeyPath = root + "/res/masterkey.bin";
  l.AuthInfoPath = root + "/res/authinfo.bin";
  l.ActivatorDir = root + "/varo-node-activator";
  l.BoardFilePath = root + "/res/board";
  l.ProvisionStatePath = l.DataDir + "/provision_state.json";
}

}  // namespace

InstallLayout DefaultLayout() {
  InstallLayout l;
  Derive(l, kDefaultInstallRoot);
  return l;
}

InstallLayout& Paths() {
  static InstallLayout layout = DefaultLayout();
  return layout;
}

void UpdatePaths(const std::string& root) { Derive(Paths(), root); }

void ResetPaths() { Paths() = DefaultLayout(); }

std::optional<std::string> LoadInstallRecord() {
  auto data = ReadFile(Paths().InstallRecordPath, kMaxRecordBytes);
  if (!data.ok()) return std::nullopt;
  std::string root = *data;
  if (!root.empty() && root.back() == '\n') root.pop_back();
  auto normal = NormaliseInstallLocation(root);
  if (!normal.ok()) return std::nullopt;
  return *normal;
}

Error SaveInstallRecord(const std::string& root) {
  const std::string& path = Paths().InstallRecordPath;
  if (root == kDefaultInstallRoot) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
    return Error();
  }
  if (Error e = CheckInstallRoot(root)) return e;
  if (Error e = MkdirAll(DirName(path), 0755)) return e;
  return WriteFileWithSync(path, root + "\n", 0644);
}

Error RemoveInstallRecord(const std::string& root) {
  const std::string& path = Paths().InstallRecordPath;
  auto recorded = LoadInstallRecord();
  if (!recorded || *recorded != root) return Error();
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  return Error();
}

bool InstallRecordNames(const std::string& root) {
  auto recorded = LoadInstallRecord();
  return root == kDefaultInstallRoot ? !recorded : recorded == root;
}

std::optional<std::string> ApplyInstallRecord() {
  auto root = LoadInstallRecord();
  if (root) UpdatePaths(*root);
  return root;
}

}  // namespace varo
