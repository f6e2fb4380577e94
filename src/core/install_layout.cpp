#include "core/install_layout.h"

namespace varo {

namespace {

void Derive(InstallLayout& l, const std::string& root) {
  l.InstallRoot = root;
  l.DataDir = root + "/data";
  l.ComposeFilePath = root + "/docker-compose.yml";
  l.EnvFilePath = root + "/.env";
  l.ImagesTarballPath = root + "/varo-images.tar.gz";
  l.DatabasePath = l.DataDir + "/nodekeeper.db";
  l.InstallationMetadataPath = root + "/installation.json";
  l.LastInstallErrorPath = root + "/.last_install_error";
  l.ActivatorConfigPath = root + "/res/varo-node-activator.json";
  l.LegacyActivatorConfigPath = root + "/.meta/varo-node-activator.json";
  l.ResDir = root + "/res";
  l.MasterKeyPath = root + "/res/masterkey.bin";
  l.AuthInfoPath = root + "/res/authinfo.bin";
  l.ActivatorDir = root + "/varo-node-activator";
  l.BoardFilePath = root + "/res/board";
}

InstallLayout DefaultLayout() {
  InstallLayout l;
  Derive(l, kDefaultInstallRoot);
  return l;
}

}  // namespace

InstallLayout& Paths() {
  static InstallLayout layout = DefaultLayout();
  return layout;
}

void UpdatePaths(const std::string& root) { Derive(Paths(), root); }

void ResetPaths() { Paths() = DefaultLayout(); }

}  // namespace varo
