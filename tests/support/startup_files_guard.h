// For tests that run the real program as root: its start-up refreshes the
// device identity files under the default install root. This environment puts
// those files (and the install root itself) back as they were afterwards.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "core/install_layout.h"

namespace varo::testsupport {

class StartupFilesGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    const InstallLayout p = DefaultLayout();
    top_ = fs::path(p.InstallRoot).parent_path().string();  // /opt/Morvel
    had_top_ = fs::exists(top_);
    had_res_ = fs::exists(p.ResDir);
    for (const std::string& path : {p.ActivatorConfigPath, p.BoardFilePath, p.LegacyActivatorConfigPath}) {
      Saved s{path, std::nullopt, 0644};
      if (auto data = ReadFile(path); data.ok()) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) s.mode = st.st_mode & 07777;
        s.content = *data;
      }
      saved_.push_back(s);
    }
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!had_top_) {
      fs::remove_all(top_, ec);
      return;
    }
    for (const Saved& s : saved_) {
      if (s.content) {
        MkdirAll(DirName(s.path));
        WriteFileWithSync(s.path, *s.content, s.mode);
        ::chmod(s.path.c_str(), s.mode);
      } else {
        fs::remove(s.path, ec);
      }
    }
    if (!had_res_) fs::remove(DefaultLayout().ResDir, ec);  // only when left empty
  }

 private:
  struct Saved {
    std::string path;
    std::optional<std::string> content;
    mode_t mode;
  };
  std::string top_;
  bool had_top_ = false;
  bool had_res_ = false;
  std::vector<Saved> saved_;
};

}  // namespace varo::testsupport
