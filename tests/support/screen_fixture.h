// Helpers for screen tests: an install root in a temporary directory (the
// real layout is left alone), an installed node's record, a node whose
// services the scripted docker reports running, where a screen's step leads,
// and views with their styling removed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/install_layout.h"
#include "core/models.h"
#include "node/node_env.h"
#include "support/sandbox.h"
#include "screens/kit/screen.h"
#include "tui/msg.h"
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

// An environment whose install root is in a temporary directory; the fixed
// paths, the programs and the engine are the default ones (for screens that
// never run their background tasks, or only read).
class TempInstallRoot {
 public:
  TempInstallRoot() : env_(std::make_shared<NodeEnv>()) {
    char tmpl[] = "/tmp/varo-screens-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    SetInstallRoot(env_->layout, dir_ + "/nodekeeper");
  }
  ~TempInstallRoot() { std::filesystem::remove_all(dir_); }
  NodeEnv& env() const { return *env_; }
  const std::shared_ptr<NodeEnv>& shared_env() const { return env_; }
  const InstallLayout& layout() const { return env_->layout; }
  // Writes the files that make the node count as installed.
  void MarkInstalled() const {
    Write(layout().ComposeFilePath, "services: {}\n");
    Write(layout().MasterKeyPath, "key");
  }
  static void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }

 private:
  std::shared_ptr<NodeEnv> env_;
  std::string dir_;
};

// The record of an installed node using `method` ("" for none).
inline Installation InstalledNode(const std::string& method = "") {
  Installation inst;
  inst.Installed = true;
  inst.authMethod = method;
  return inst;
}

// A sandboxed node whose three services the scripted docker lists as up.
class RunningNode : public Sandbox {
 public:
  RunningNode() { SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n"); }
};

// The request a step makes when it is a `T`, else nullptr (it stays, or
// goes elsewhere).
template <class T>
const T* GoesTo(const screens::Step& step) {
  return step.go ? std::get_if<T>(&*step.go) : nullptr;
}

// The kinds of a command's leaves, in order.
inline std::vector<tui::Cmd::Kind> CmdKinds(const tui::Cmd& cmd) {
  std::vector<tui::Cmd::Kind> kinds;
  for (const auto& leaf : cmd.Leaves()) kinds.push_back(leaf.kind());
  return kinds;
}

// The screen after it was told the window is w×h.
template <class S>
S& Sized(S& screen, int w, int h) {
  screen.Update(tui::WindowSizeMsg{w, h});
  return screen;
}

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

// For each case (name, setup, kept) and each of an 80x24 and a 200x60
// window: a fresh screen from `make`, told the window size, then set up by
// the case, fits the window, shows the case's lines, and every box keeps its
// right edge.
template <class Case, class Make>
void ExpectEachCaseFits(const std::vector<Case>& cases, Make make) {
  for (const auto& c : cases) {
    for (auto [w, h] : {std::pair{80, 24}, std::pair{200, 60}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      auto screen = make();
      c.setup(Sized(*screen, w, h));
      const std::string view = screen->View();
      ExpectFitsShowing(view, w, h, c.kept);
      for (const auto& l : PlainLines(view)) {
        if (l.find("╭") != std::string::npos) {
          EXPECT_NE(l.find("╮"), std::string::npos) << l;
        }
        if (l.find("╰") != std::string::npos) {
          EXPECT_NE(l.find("╯"), std::string::npos) << l;
        }
      }
    }
  }
}

// The raw (styled) line of the view that contains `text`.
inline std::string StyledLine(const std::string& view, const std::string& text) {
  for (std::string_view line : tui::SplitLines(view)) {
    if (tui::StripAnsi(line).find(text) != std::string::npos) return std::string(line);
  }
  return "";
}

}  // namespace varo::testing
