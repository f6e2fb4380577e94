#include "ops/support_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "cloud/debug_log_file.h"
#include "core/build_info.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/tar_gz.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "docker/output_filters.h"
#include "core/redact.h"
#include "node/compose_command.h"
#include "node/status.h"
#include "proc/fd.h"

namespace varo {

namespace {

constexpr auto kDockerLimit = std::chrono::seconds(10);
constexpr int kLogLines = 500;
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr std::string_view kTop = "varo-support";

// The entries of the bundle, gathered in memory, and what could not be had.
class Bundle {
 public:
  void Add(std::string name, std::string data) { files_.push_back({std::move(name), RedactSecrets(data)}); }
  void Missing(std::string_view name, std::string_view why) { missing_ += fmt::format("{}: {}\n", name, why); }

  // A file of the node or of the debug log folder, secrets masked; listed as
  // missing when unreadable. Links are not followed and only regular files
  // are read: the node's directories are the agent's to write.
  void AddHostFile(const std::string& name, const std::string& path) {
    auto data = ReadNodeFile(path, kMaxFileBytes);
    if (!data.ok()) {
      Missing(name, data.error().message());
      return;
    }
    Add(name, *data);
  }

  Error WriteTo(int fd) {
    TarGzWriter tar(fd, std::time(nullptr));
    if (Error e = tar.AddDirectory(kTop, 0700)) return e;
    for (const auto& [name, data] : files_) {
      if (Error e = tar.AddFile(fmt::format("{}/{}", kTop, name), data, 0600)) return e;
    }
    if (!missing_.empty()) {
      if (Error e = tar.AddFile(fmt::format("{}/MISSING.txt", kTop), missing_, 0600)) return e;
    }
    return tar.Finish();
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::string missing_;
};

// A Docker command's output (standard output and error together), at most
// 10 seconds. Whatever it printed is kept; a failure is also listed as
// missing (the output may be incomplete).
void AddCommand(Bundle& b, const std::string& name, std::unique_ptr<proc::Cmd> cmd,
                const std::function<std::string(const std::string&)>& keep = nullptr) {
  proc::CombinedResult r = cmd->CombinedOutput();
  if (!TrimSpace(r.output).empty()) b.Add(name, keep ? keep(r.output) : r.output);
  if (r.err) {
    b.Missing(name, r.err.kind() == ErrorKind::kDeadlineExceeded ? "no answer within 10 seconds" : r.err.message());
  }
}

// The last `n` lines of a text.
std::string LastLines(const std::string& text, int n) {
  std::size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  for (int i = 0; i < n; ++i) {
    auto nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    if (nl == std::string::npos || pos == 0) return text;
    pos = nl;
  }
  return text.substr(pos + 1);
}

// Credential files never go into a bundle, whatever directory they sit in.
bool IsCredentialFile(const InstallLayout& p, const std::string& path) {
  const std::string base = BaseName(path);
  return path == p.MasterKeyPath || path == p.AuthInfoPath || base.ends_with(".bin");
}

void AddDebugLogs(Bundle& b, const InstallLayout& layout, const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    b.Missing("debug-logs", SystemError("open", dir, errno).message());
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  int added = 0;
  for (const auto& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsCredentialFile(layout, path)) continue;
    b.AddHostFile("debug-logs/" + name, path);
    ++added;
  }
  if (added == 0) b.Missing("debug-logs", "no debug log files in " + dir);
}

void Gather(Bundle& b, NodeEnv& env, const std::string& debugLogDir) {
  const InstallLayout& p = env.layout;
  b.Add("versions.txt", fmt::format("Activator:\n{}\nNode version: {}\n", GetDetailedVersionInfo(), NodeVersion(p)));
  b.Add("device.txt",
        fmt::format("Device ID: {}\nDevice model: {}\n", GetDeviceUID(env.sources), ReadDeviceModel(env.sources)));
  auto limit = [] { return Context::WithTimeout(Context::Background(), kDockerLimit); };
  AddCommand(b, "docker-version.txt", env.command(limit(), "docker", {"version"}));
  AddCommand(b, "docker-ps.txt", env.command(limit(), "docker", {"ps", "-a"}));
  if (IsRegularFile(p.ComposeFilePath)) {
    auto ctx = limit();
    AddCommand(b, "compose-logs.txt",
               ComposeCmd(env, ctx,
                          {"-f", p.ComposeFilePath, "logs", "--no-color", "--timestamps", "--tail",
                           std::to_string(kLogLines)}),
               [](const std::string& out) { return LastLines(out, kLogLines); });
  } else {
    b.Missing("compose-logs.txt", "no Compose file at " + p.ComposeFilePath);
  }
  b.AddHostFile("docker-compose.yml", p.ComposeFilePath);
  b.AddHostFile("env", p.EnvFilePath);
  b.AddHostFile("installation.json", p.InstallationMetadataPath);
  b.AddHostFile("provision_state.json", p.ProvisionStatePath);
  b.AddHostFile("last_install_error.txt", p.LastInstallErrorPath);
  b.AddHostFile("varo-node-activator.json", p.ActivatorConfigPath);
  AddDebugLogs(b, p, debugLogDir);
  // Who changed the node when: the operations journal and its rotated
  // file (there only once the journal has passed its bound).
  b.AddHostFile("operations.jsonl", env.operationsJournal);
  const std::string rotated = env.operationsJournal + ".1";
  struct stat st {};
  if (::lstat(rotated.c_str(), &st) == 0) b.AddHostFile("operations.jsonl.1", rotated);
}

}  // namespace

Error WriteSupportBundle(NodeEnv& env, const std::string& path, std::string_view debugLogDir) {
  // The file is made, and on failure removed, through the directory it was
  // created in: a link along the path that changes meanwhile cannot turn
  // the clean-up onto somebody else's file.
  proc::UniqueFd dir(::open(DirName(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return CodedError("E1003", SystemError("open", path, errno).message());
  const std::string name = BaseName(path);
  int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return CodedError("E1003", SystemError("open", path, errno).message());
  // The mode does not depend on the caller's umask.
  ::fchmod(fd, 0600);
  struct stat made {};
  ::fstat(fd, &made);
  Bundle bundle;
  Gather(bundle, env, std::string(debugLogDir));
  Error e = bundle.WriteTo(fd);
  if (!e && ::fsync(fd) != 0) e = SystemError("fsync", path, errno);
  if (::close(fd) != 0 && !e) e = SystemError("close", path, errno);
  if (e) {
    // Ours, unless something else has taken the name since.
    struct stat now {};
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
    return CodedError("E1003", e.message());
  }
  return Error();
}

int RunSupportBundleCommand(NodeEnv& env, const std::string& path) {
  if (Error e = WriteSupportBundle(env, path)) {
    std::fprintf(stderr, "Error: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("Support bundle written to %s\n", path.c_str());
  return 0;
}

}  // namespace varo
