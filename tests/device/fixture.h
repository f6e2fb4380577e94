// Shared helpers of the device tests: a temporary directory, fixture files,
// environment variables restored afterwards, and a fake machine.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/system_sources.h"
#include "support/temp_dir.h"

namespace varo::testing_support {

using ::varo::testsupport::TempDir;

// Writes `content` to `path`, creating parent directories.
inline void WriteFixture(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A fake machine: roots under a temporary directory, a fixed interface list
// and host name, handed to the code under test as `sources()`.
class FakeMachine {
 public:
  FakeMachine() {
    sources_.sysRoot = dir_ / "sys";
    sources_.procRoot = dir_ / "proc";
    sources_.etcRoot = dir_ / "etc";
    sources_.listInterfaces = [this]() -> Result<std::vector<OsInterface>> {
      if (interfacesError_) return Error(*interfacesError_);
      return interfaces_;
    };
    sources_.hostName = [this]() -> Result<std::string> {
      if (!hostName_) return Error("hostname: operation not permitted");
      return *hostName_;
    };
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Writes a file below the fake root ("sys/class/net/eth0/address").
  void File(const std::string& rel, const std::string& content) const { WriteFixture(dir_ / rel, content); }
  void Dir(const std::string& rel) const { std::filesystem::create_directories(dir_ / rel); }
  std::string Path(const std::string& rel) const { return dir_ / rel; }
  const SystemSources& sources() const { return sources_; }

  // A /sys/class/net entry with an address file.
  void SysNet(const std::string& name, const std::string& address) const {
    File("sys/class/net/" + name + "/address", address);
  }

  std::vector<OsInterface> interfaces_;
  std::optional<std::string> interfacesError_;
  std::optional<std::string> hostName_ = std::string("fixture-host");

 private:
  TempDir dir_;
  SystemSources sources_;
};

}  // namespace varo::testing_support
