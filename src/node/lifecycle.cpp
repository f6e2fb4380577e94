#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/install_footprint.h"
#include "node/compose_command.h"
#include "node/compose_run.h"
#include "node/diagnostic_output.h"
#include "node/lifecycle.h"
#include "node/output_stream.h"
#include "node/operation_lock.h"
#include "docker/output_filters.h"

namespace varo {

namespace {

// How long the removal's final look at the containers may take.
constexpr std::chrono::seconds kContainerCheckLimit{10};

std::string JoinPath(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Deletes `path` and everything below it; a missing path is success.
Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error("unlinkat " + path + ": " + ErrnoText(ec.value()));
  }
  return Error();
}

// Names in a directory, sorted; kNotFound when it does not exist.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return SystemError("open", dir, errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Error RemoveDirContentsExcept(const std::string& dir, const std::vector<std::string>& keep, const Progress& progress) {
  auto names = ReadDirNames(dir);
  if (!names.ok()) {
    if (names.error().kind() == ErrorKind::kNotFound) return Error();
    return names.error().Wrap("failed to read " + dir);
  }
  for (const auto& name : *names) {
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::string path = JoinPath(dir, name);
    if (Error e = RemoveAll(path)) return e.Wrap("failed to remove " + path);
    progress.Line("Removed: " + path);
  }
  return Error();
}

// Fails with E6004 when any of the node's containers still exists after
// the Compose steps of a removal; `output` is what those steps printed.
Error CheckContainersGone(NodeEnv& env, const Context& ctx, const std::string& output);
// The node's files (and, with `removeData`, its operation data) deleted.
Error RemoveInstallFiles(const InstallLayout& p, bool removeData, const Progress& progress);

Error RemoveServiceContainers(NodeEnv& env, const Context& ctx) {
  auto res = ComposeCmd(env, ctx, {"-f", env.layout.ComposeFilePath, "rm", "--stop", "--force"})->CombinedOutput();
  if (!res.err) return Error();
  std::string detail(TrimSpace(res.output));
  if (detail.empty()) detail = res.err.message();
  return CodedError("E4003", "could not remove the old containers: " + detail);
}

}  // namespace

Error StopServices(NodeEnv& env, const Context& ctx, const Progress& progress) {
  auto cmd = ComposeCmd(env, ctx, {"-f", env.layout.ComposeFilePath, "down"});
  if (Error e = RunStreamed(ctx, std::move(cmd), progress)) return CodedError("E4002", e.message());
  return Error();
}

Error RestartServices(NodeEnv& env, const Context& ctx, const Progress& /*progress*/) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  return RestartServicesHeld(env, ctx);
}

Error RestartServicesHeld(NodeEnv& env, const Context& ctx) {
  // Refused before the containers go, not at the Compose start after.
  if (Error e = CheckComposeFilesInTheWay(env.layout)) return e;
  Error removed = RemoveServiceContainers(env, ctx);
  Error started = ComposeUp(env, ctx, "E4003", {});
  if (removed && started) return Error(removed.message() + "\n" + started.message());
  return removed ? removed : started;
}

Error RemoveNode(NodeEnv& env, const Context& ctx, bool removeData, const Progress& progress) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  const InstallLayout& p = env.layout;
  // The names removal deletes are looked up where the root's links lead:
  // never in a system directory.
  if (Error e = CheckResolvedInstallRoot(p.InstallRoot)) return CodedError("E3013", e.message());
  // What the Compose steps print, and their failures: the detail of E6004
  // when a container survives them.
  std::mutex outputMu;
  std::string output;
  auto note = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(outputMu);
    output.append(line).push_back('\n');
  };
  const std::vector<std::string> stopArgs = {"-f", p.ComposeFilePath, "down"};
  progress.Line("Stopping services...");
  if (Error e = RunStreamed(ctx, ComposeCmd(env, ctx, stopArgs), progress, nullptr, note)) note(e.message());

  const std::string& compose = p.ComposeFilePath;
  if (PathExists(compose)) {
    progress.Line("Removing VARO Node containers, networks, volumes, and images...");
    const std::vector<std::string> args = {"-f", compose, "down", "--volumes", "--rmi", "all"};
    StreamedStep step = StreamedStep::kNone;
    Error e = RunStreamed(ctx, ComposeCmd(env, ctx, args), progress, &step, note);
    if (step == StreamedStep::kExit) {
      const std::string warning =
          fmt::format("Warning: VARO Node containers' docker-compose down completed with errors: {}", e.message());
      debugWriter()(warning + "\n");
      note(warning);
    } else if (step == StreamedStep::kStdoutPipe) {
      auto res = ComposeCmd(env, ctx, args)->CombinedOutput();
      if (res.err) {
        const std::string warning =
            fmt::format("Warning: failed to remove VARO Node container resources: {}\nOutput: {}", res.err.message(),
                        res.output);
        debugWriter()(warning + "\n");
        note(warning);
      }
    } else if (e) {
      note(e.message());
    }
  }
  // The containers run privileged and restart by themselves: deleting the
  // files under a node that still runs would leave it without credentials
  // but alive, and leave nothing from which a retry could stop it.
  // The check has a short limit of its own: Compose steps that used up the
  // removal's time have usually removed the containers all the same, and
  // only a fresh look can tell. A cancelled removal stays cancelled.
  const Context checkCtx = ctx.Err().kind() == ErrorKind::kCanceled
                               ? ctx
                               : Context::WithTimeout(Context::Background(), kContainerCheckLimit);
  if (Error e = CheckContainersGone(env, checkCtx, output)) return e;
  if (Error e = RemoveInstallFiles(p, removeData, progress)) return e;
  if (Error e = RemoveInstallRecord(p, p.InstallRoot)) return e.Wrap("failed to remove the install record");
  progress.Line("VARO Node removal complete");
  return Error();
}

namespace {

Error CheckContainersGone(NodeEnv& env, const Context& ctx, const std::string& output) {
  std::string cleaned(TrimSpace(stripDockerProgressNoise(output)));
  auto withOutput = [&](std::string text) { return cleaned.empty() ? text : text + "\n" + cleaned; };
  auto lines = DockerPsStatusLines(env, ctx);
  if (!lines.ok()) {
    // Without a docker program on the host there is no container either.
    if (lines.error().kind() == ErrorKind::kNotFound) return Error();
    return CodedError("E6004", withOutput("could not check the containers: " + lines.error().message()));
  }
  if (lines->empty()) return Error();
  // In the node's own order, each with Docker's status.
  std::vector<std::string> left;
  for (auto name : requiredContainers) {
    for (const auto& line : *lines) {
      const auto bar = line.find('|');
      if (std::string_view(line).substr(0, bar) != name) continue;
      left.push_back(bar == std::string::npos
                         ? line
                         : fmt::format("{} ({})", name, TrimSpace(std::string_view(line).substr(bar + 1))));
    }
  }
  return CodedError("E6004", withOutput(fmt::format("containers still present: {}", fmt::join(left, ", "))));
}

Error RemoveInstallFiles(const InstallLayout& p, bool removeData, const Progress& progress) {
  progress.Line("Removing VARO Node files...");
  // In the product's own folder everything but the program is the node's;
  // anywhere else only what the install put there is. At every root the
  // operation data (data, and the system agent's varo-data) goes only when
  // asked for.
  if (IsProductRoot(p)) {
    std::vector<std::string> keep = {BaseName(p.ActivatorDir)};
    if (!removeData) keep.push_back(BaseName(p.DataDir));
    if (Error e = RemoveDirContentsExcept(p.InstallRoot, keep, progress)) return e;
  } else if (Error e = RemoveInstallFootprint(p, removeData, [&progress](const std::string& path) {
               progress.Line("Removed: " + path);
             })) {
    return e;
  }
  if (removeData) {
    if (Error e = RemoveAll(p.SystemAgentDir)) return e.Wrap("failed to remove " + p.SystemAgentDir);
    progress.Line("Removed: " + p.SystemAgentDir);
    return Error();
  }
  return RemoveDirContentsExcept(p.SystemAgentDir, {BaseName(DirName(p.SystemAgentDataDir))}, progress);
}

}  // namespace

}  // namespace varo