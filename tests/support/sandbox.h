// Test sandbox for the node's operations: a node environment pointed at a
// temporary directory, and helpers to read and write files there.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/install_layout.h"
#include "node/node_env.h"
#include "proc/fd.h"

namespace varo::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// A listening Unix socket at `path` (stand-ins for the engine); -1 when it
// cannot be made.
inline int ListenUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` can be read; false once `stop` is set.
inline bool ReadableUnless(int fd, const std::atomic<bool>& stop) {
  pollfd p{fd, POLLIN, 0};
  while (!stop) {
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A read end from which `text` can be read, written by a helper thread.
class FeedPipe {
 public:
  explicit FeedPipe(std::string text) {
    auto p = proc::MakePipe();
    read_ = std::move(p->read);
    writer_ = std::thread([w = std::move(p->write), t = std::move(text)]() mutable {
      std::string_view rest = t;
      while (!rest.empty()) {
        ssize_t n = ::write(w.get(), rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
  }
  ~FeedPipe() { writer_.join(); }
  int fd() const { return read_.get(); }

 private:
  proc::UniqueFd read_;
  std::thread writer_;
};

// Progress lines collected from an operation's callback, which two stream
// readers may call at the same time.
class LineLog {
 public:
  ProgressCallback Callback() {
    return [this](const std::string& s) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(s);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A node environment below a temporary directory: the install root, the
// fixed container paths, the records, the lock file and the payload root
// all redirected there, the fake docker first on PATH and short lifecycle
// waits. The process environment is restored when the sandbox goes away.
class Sandbox {
 public:
  Sandbox() : env_(std::make_shared<NodeEnv>()) {
    char tmpl[] = "/tmp/varo-node-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    root_ = dir_ + "/nodekeeper";
    InstallLayout& layout = env_->layout;
    SetInstallRoot(layout, root_);
    // The sandbox's root stands for the product's own folder; a test moves
    // the layout elsewhere for an operator's directory.
    layout.ProductRoot = root_;
    layout.SystemAgentDir = dir_ + "/system-agent";
    layout.SystemAgentDataDir = dir_ + "/system-agent/varo-data/data";
    layout.InstallRecordPath = dir_ + "/record/install-location";
    layout.RollbackRecordPath = dir_ + "/rollback/credential-update";
    env_->lockPath = dir_ + "/operation.lock";
    env_->operationsJournal = dir_ + "/log/operations.jsonl";
    env_->systemJournalSocket = dir_ + "/no-journal.socket";
    env_->payloadRoot = dir_ + "/host";
    env_->timings.servicesStartupWait = std::chrono::milliseconds(10);
    env_->timings.provisionConnectTimeout = std::chrono::milliseconds(300);
    env_->timings.provisionPollInterval = std::chrono::milliseconds(50);
    SetEnv("PATH", std::string(VARO_SOURCE_DIR) + "/tests/node/fake:" + Env("PATH"));
    for (const char* v : {"FAKE_DAEMON", "FAKE_SERVER_VERSION", "FAKE_COMPOSE", "FAKE_COMPOSE_VERSION", "FAKE_LOAD",
                          "FAKE_PULL", "FAKE_UP", "FAKE_RM", "FAKE_DOWN", "FAKE_IMAGES", "FAKE_LOGS", "FAKE_INFO",
                          "FAKE_INSPECT_DIR", "FAKE_UP_PS", "VARO_DEBUG"}) {
      UnsetEnv(v);
    }
    SetEnv("FAKE_LOG", dir_ + "/docker.log");
    SetEnv("FAKE_PS_FILE", dir_ + "/ps.txt");
    // No engine socket: status reads go to the scripted docker.
    SetEnv("DOCKER_HOST", "unix://" + dir_ + "/no-engine.sock");
  }
  ~Sandbox() {
    for (auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  const std::string& root() const { return root_; }

  // The environment pointed at the sandbox (one object: a screen's shared
  // pointer and a test's reference see the same layout).
  NodeEnv& env() { return *env_; }
  const NodeEnv& env() const { return *env_; }
  std::shared_ptr<NodeEnv> shared_env() { return env_; }

  // Sets a variable for the rest of the test (children inherit it).
  void SetEnv(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void UnsetEnv(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }
  // Lines "docker ps -a" prints.
  void SetContainers(const std::string& lines) { WriteText(dir_ + "/ps.txt", lines); }
  std::string DockerLog() const { return ReadText(dir_ + "/docker.log"); }

 private:
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  void Remember(const std::string& name) {
    if (saved_env_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_env_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::shared_ptr<NodeEnv> env_;
  std::string dir_;
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace varo::testing
