/*
 * Looks up compiled-in files by their path in the asset table. Asset gives an empty view when no
 * path matches, so callers cannot tell a missing asset from an empty one.
 */
#include "content/embedded.h"

#include <vector>

#include "content/asset_table.h"

namespace varo::content {

namespace {

constexpr std::string_view kRootFSPrefix = "rootfs/";

std::string_view Asset(std::string_view path) {
  for (const EmbeddedFile& f : AllAssets()) {
    if (f.path == path) return f.data;
  }
  return {};
}

}  // namespace

std::string_view ComposeTemplate() { return Asset("templates/docker-compose.yml"); }
std::string_view LicenseAgreement() { return Asset("templates/EULA.md"); }
std::string_view EnvFileContent() { return Asset("templates/env"); }
// The payload's /masterKey.bin is the public master key: one embedded copy.
std::string_view PublicMasterKey() { return Asset("rootfs/masterKey.bin"); }

std::span<const EmbeddedFile> RootFSFiles() {
  // Filtered once, on the first call. The returned span points into this static vector, so it
  // stays valid between calls.
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> out;
    for (const EmbeddedFile& f : AllAssets()) {
      if (f.path.starts_with(kRootFSPrefix)) out.push_back(f);
    }
    return out;
  }();
  return files;
}

}  // namespace varo::content
