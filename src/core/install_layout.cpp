/*
 * Builds the install's paths from its root and keeps a non-default root in a small record file for
 * later runs. No record stands for the default root. The functions that read the record go through
 * LoadInstallRecord, so an unreadable or unusable record counts as none for them all.
 */
#include "core/install_layout.h"

#include <cerrno>
#include <cstdio>

#include "core/file_util.h"

namespace varo {

namespace {

// A record is one path and a line break; anything much larger is not one.
constexpr std::size_t kMaxRecordBytes = 4096;

// root must not end in "/": "/srv/node" gives "/srv/node/data/nodekeeper.db". DataDir has to be
// set before the paths built on it, and fields not assigned here keep their values.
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

void SetInstallRoot(InstallLayout& layout, const std::string& root) { Derive(layout, root); }

std::optional<std::string> LoadInstallRecord(const InstallLayout& layout) {
  auto data = ReadFile(layout.InstallRecordPath, kMaxRecordBytes);
  if (!data.ok()) return std::nullopt;
  std::string root = *data;
  // Drops the one line break that SaveInstallRecord writes; a second one would be refused below as
  // a control character.
  if (!root.empty() && root.back() == '\n') root.pop_back();
  auto normal = NormaliseInstallLocation(root);
  if (!normal.ok()) return std::nullopt;
  return *normal;
}

Error SaveInstallRecord(const InstallLayout& layout, const std::string& root) {
  const std::string& path = layout.InstallRecordPath;
  if (root == kDefaultInstallRoot) {
    // A record from an earlier install must go, or later runs would still be sent to that root.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
    return Error();
  }
  // The caller (the install) has checked the root; a record naming no
  // usable root is ignored when read (LoadInstallRecord).
  if (Error e = MkdirAll(DirName(path), 0755)) return e;
  return WriteFileWithSync(path, root + "\n", 0644);
}

Error RemoveInstallRecord(const InstallLayout& layout, const std::string& root) {
  const std::string& path = layout.InstallRecordPath;
  auto recorded = LoadInstallRecord(layout);
  // The recorded root is in normal form, so root must be too for a match. A record naming another
  // root is left alone.
  if (!recorded || *recorded != root) return Error();
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  return Error();
}

bool InstallRecordNames(const InstallLayout& layout, const std::string& root) {
  auto recorded = LoadInstallRecord(layout);
  // An empty optional never equals a root, so a missing record answers false for a non-default
  // root.
  return root == kDefaultInstallRoot ? !recorded : recorded == root;
}

std::optional<std::string> ApplyInstallRecord(InstallLayout& layout) {
  auto root = LoadInstallRecord(layout);
  if (root) SetInstallRoot(layout, *root);
  return root;
}

}  // namespace varo
