// A node that counts as installed at the default layout, for the tests that
// run the program in a terminal.
#pragma once

#include <filesystem>
#include <fstream>

#include "core/install_layout.h"

namespace varo::testsupport {

// The two files that make the node count as installed, in the default
// layout; removed again afterwards. A machine with a node of its own is
// left alone.
class InstalledLook {
 public:
  InstalledLook() {
    const InstallLayout p = DefaultLayout();
    if (std::filesystem::exists(p.ComposeFilePath) || std::filesystem::exists(p.MasterKeyPath)) return;
    had_root_ = std::filesystem::exists(p.InstallRoot);
    had_res_ = std::filesystem::exists(p.ResDir);
    std::filesystem::create_directories(p.ResDir);
    std::ofstream(p.ComposeFilePath) << "services: {}\n";
    std::ofstream(p.MasterKeyPath) << "key";
    made_ = true;
  }
  ~InstalledLook() {
    if (!made_) return;
    const InstallLayout p = DefaultLayout();
    std::error_code ec;
    std::filesystem::remove(p.ComposeFilePath, ec);
    std::filesystem::remove(p.MasterKeyPath, ec);
    if (!had_res_) std::filesystem::remove(p.ResDir, ec);
    if (!had_root_) std::filesystem::remove(p.InstallRoot, ec);
  }
  bool made() const { return made_; }

 private:
  bool made_ = false;
  bool had_root_ = false;
  bool had_res_ = false;
};

}  // namespace varo::testsupport
