// Helpers for screen tests: an install root in a temporary directory (the
// real layout is left alone) and views with their styling removed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/install_layout.h"
#include "tui/text_width.h"

namespace varo::testing {

// Sets an environment variable (or unsets it with nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempInstallRoot {
 public:
  TempInstallRoot() {
    char tmpl[] = "/tmp/varo-screens-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    UpdatePaths(dir_ + "/nodekeeper");
  }
  ~TempInstallRoot() {
    ResetPaths();
    std::filesystem::remove_all(dir_);
  }
  // Writes the files that make the node count as installed.
  void MarkInstalled() const {
    Write(Paths().ComposeFilePath, "services: {}\n");
    Write(Paths().MasterKeyPath, "key");
  }
  static void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }

 private:
  std::string dir_;
};

inline std::vector<std::string> PlainLines(const std::string& view) {
  const std::string plain = tui::StripAnsi(view);
  std::vector<std::string> out;
  for (auto line : tui::SplitLines(plain)) out.emplace_back(line);
  return out;
}

inline bool HasLine(const std::string& view, const std::string& text) {
  for (const auto& l : PlainLines(view)) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The view fits a w×h window (no more lines, no wider line) and shows a
// line containing each of `kept`.
inline void ExpectFitsShowing(const std::string& view, int w, int h, const std::vector<std::string>& kept) {
  const auto lines = PlainLines(view);
  EXPECT_LE(static_cast<int>(lines.size()), h) << tui::StripAnsi(view);
  for (const auto& l : lines) EXPECT_LE(tui::StringWidth(l), w) << l;
  for (const auto& text : kept) EXPECT_TRUE(HasLine(view, text)) << text << "\n" << tui::StripAnsi(view);
}

// The raw (styled) line of the view that contains `text`.
inline std::string StyledLine(const std::string& view, const std::string& text) {
  for (std::string_view line : tui::SplitLines(view)) {
    if (tui::StripAnsi(line).find(text) != std::string::npos) return std::string(line);
  }
  return "";
}

}  // namespace varo::testing
