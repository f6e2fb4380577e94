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
#include "node/manager.h"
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

}  // namespace

Error VAROManager::runStreamed(const Context& ctx, std::unique_ptr<proc::Cmd> cmd, StreamedStep* failed,
                                const std::function<void(std::string_view)>& raw) {
  auto fail = [&](StreamedStep step, Error e) {
    if (failed) *failed = step;
    return e;
  };
  auto out = cmd->StdoutPipe();
  if (!out.ok()) return fail(StreamedStep::kStdoutPipe, out.error());
  auto err = cmd->StderrPipe();
  if (!err.ok()) return fail(StreamedStep::kStderrPipe, err.error());
  if (Error e = cmd->Start()) return fail(StreamedStep::kStart, e);
  std::thread outReader([&] { streamOutput(ctx, out->get(), "stdout", raw); });
  std::thread errReader([&] { streamOutput(ctx, err->get(), "stderr", raw); });
  outReader.join();
  errReader.join();
  if (Error e = cmd->Wait()) return fail(StreamedStep::kExit, e);
  if (failed) *failed = StreamedStep::kNone;
  return Error();
}

Error VAROManager::StopServices(const Context& ctx) {
  auto cmd = composeCommand(ctx, {"-f", Paths().ComposeFilePath, "down"});
  if (Error e = runStreamed(ctx, std::move(cmd), nullptr)) return CodedError("E4002", e.message());
  return Error();
}

Error VAROManager::removeServiceContainers(const Context& ctx) {
  auto res = composeCommand(ctx, {"-f", Paths().ComposeFilePath, "rm", "--stop", "--force"})->CombinedOutput();
  if (!res.err) return Error();
  std::string detail(TrimSpace(res.output));
  if (detail.empty()) detail = res.err.message();
  return CodedError("E4003", "could not remove the old containers: " + detail);
}

Error VAROManager::RestartServices(const Context& ctx) {
  auto opLock = AcquireOperationLock();
  if (!opLock.ok()) return opLock.error();
  // Refused before the containers go, not at the Compose start after.
  if (Error e = CheckComposeFilesInTheWay()) return e;
  Error removed = removeServiceContainers(ctx);
  Error started = composeUp(ctx, "E4003", {});
  if (removed && started) return Error(removed.message() + "\n" + started.message());
  return removed ? removed : started;
}

Error VAROManager::RemoveVARONode(const Context& ctx, bool removeData) {
  auto opLock = AcquireOperationLock();
  if (!opLock.ok()) return opLock.error();
  // The names removal deletes are looked up where the root's links lead:
  // never in a system directory.
  if (Error e = CheckResolvedInstallRoot(Paths().InstallRoot)) return CodedError("E3013", e.message());
  // What the Compose steps print, and their failures: the detail of E6004
  // when a container survives them.
  std::mutex outputMu;
  std::string output;
  auto note = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(outputMu);
    output.append(line).push_back('\n');
  };
  const std::vector<std::string> stopArgs = {"-f", Paths().ComposeFilePath, "down"};
  progress("Stopping services...");
  if (Error e = runStreamed(ctx, composeCommand(ctx, stopArgs), nullptr, note)) note(e.message());

  const std::string& compose = Paths().ComposeFilePath;
  if (PathExists(compose)) {
    progress("Removing VARO Node containers, networks, volumes, and images...");
    const std::vector<std::string> args = {"-f", compose, "down", "--volumes", "--rmi", "all"};
    StreamedStep step = StreamedStep::kNone;
    Error e = runStreamed(ctx, composeCommand(ctx, args), &step, note);
    if (step == StreamedStep::kExit) {
      const std::string warning =
          fmt::format("Warning: VARO Node containers' docker-compose down completed with errors: {}", e.message());
      debugWriter()(warning + "\n");
      note(warning);
    } else if (step == StreamedStep::kStdoutPipe) {
      auto res = composeCommand(ctx, args)->CombinedOutput();
      if (res.err) {
        const std::string warning = fmt::format("Warning: failed to remove VARO Node container resources: {}\nOutput: {}",
                                                res.err.message(), res.output);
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
  if (Error e = checkContainersGone(checkCtx, output)) return e;
  if (Error e = removeInstallFiles(removeData)) return e;
  if (Error e = RemoveInstallRecord(Paths().InstallRoot)) return e.Wrap("failed to remove the install record");
  progress("VARO Node removal complete");
  return Error();
}

Error VAROManager::checkContainersGone(const Context& ctx, const std::string& output) {
  std::string cleaned(TrimSpace(stripDockerProgressNoise(output)));
  auto withOutput = [&](std::string text) { return cleaned.empty() ? text : text + "\n" + cleaned; };
  auto lines = listContainerStatuses(ctx);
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

Error VAROManager::removeInstallFiles(bool removeData) {
  const InstallLayout& p = Paths();
  progress("Removing VARO Node files...");
  // In the product's own folder everything but the program is the node's;
  // anywhere else only what the install put there is. At every root the
  // operation data (data, and the system agent's varo-data) goes only when
  // asked for.
  if (IsProductRoot()) {
    std::vector<std::string> keep = {BaseName(p.ActivatorDir)};
    if (!removeData) keep.push_back(BaseName(p.DataDir));
    if (Error e = removeDirContentsExcept(p.InstallRoot, keep)) return e;
  } else if (Error e = RemoveInstallFootprint(removeData, [this](const std::string& path) { progress("Removed: " + path); })) {
    return e;
  }
  if (removeData) {
    if (Error e = RemoveAll(p.SystemAgentDir)) return e.Wrap("failed to remove " + p.SystemAgentDir);
    progress("Removed: " + p.SystemAgentDir);
    return Error();
  }
  return removeDirContentsExcept(p.SystemAgentDir, {BaseName(DirName(p.SystemAgentDataDir))});
}

Error VAROManager::removeDirContentsExcept(const std::string& dir, const std::vector<std::string>& keep) {
  auto names = ReadDirNames(dir);
  if (!names.ok()) {
    if (names.error().kind() == ErrorKind::kNotFound) return Error();
    return names.error().Wrap("failed to read " + dir);
  }
  for (const auto& name : *names) {
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::string path = JoinPath(dir, name);
    if (Error e = RemoveAll(path)) return e.Wrap("failed to remove " + path);
    progress("Removed: " + path);
  }
  return Error();
}

}  // namespace varo
