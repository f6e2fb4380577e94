#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "content/compose.h"
#include "content/rootfs.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "device/device_model.h"
#include "node/install_footprint.h"
#include "node/install_plan.h"
#include "node/manager.h"
#include "node/operation_lock.h"
#include "node/metadata.h"
#include "docker/output_filters.h"
#include "node/preflight.h"
#include "core/redact.h"
#include "node/rollback_record.h"
#include "node/status.h"

namespace varo {

namespace {

// Error detail from the last lines of a streamed image command, or the
// command's own failure text when nothing useful was printed.
std::string ImageFailureDetail(const std::vector<std::string>& tail, const Error& err) {
  std::string joined = fmt::format("{}", fmt::join(tail, "\n"));
  std::string detail(TrimSpace(stripDockerProgressNoise(joined)));
  return detail.empty() ? err.message() : detail;
}

}  // namespace

Error VAROManager::InstallVARONode(const Context& ctx, const AuthMethod& authMethod,
                                   const std::string& masterKeyFile, const std::string& authInfoFile,
                                   const std::string& deviceModel, bool autoStart,
                                   const std::string& installLocation) {
  auto opLock = AcquireOperationLock();
  if (!opLock.ok()) return opLock.error();
  stage("Checking environment...", 0.01);
  // The Compose probe (a program that may take most of a second to start)
  // goes on while the install proceeds; it is judged before the images are
  // pulled with Compose, or alongside their load, whose failure it ends.
  std::unique_ptr<ComposeProbe> compose;
  if (Error e = PreflightCheck(ctx, compose)) return e;
  // A refused location is left as it is: not even the failure is recorded
  // there.
  if (Error e = CheckInstallRoot(Paths().InstallRoot)) return CodedError("E3013", e.message());
  if (Error e = CheckInstallRootOwnership(Paths().InstallRoot)) return CodedError("E3013", e.message());
  // Nor is a root where an operator's file stands where the node's goes.
  if (Error e = CheckNodeFilesInTheWay()) return e;

  bool trusted = true;
  auto steps = [&]() -> Error {
    const InstallLayout& p = Paths();
    bool masterKey = authMethod == AuthMethod::kAutoProvision;
    const std::string& src = masterKey ? masterKeyFile : authInfoFile;
    const std::string& dst = masterKey ? p.MasterKeyPath : p.AuthInfoPath;

    stage("Preparing installation...", 0.05);
    if (Error e = createInstallDirectories(installLocation)) return CodedError("E3002", e.message());
    // Someone who made or took the root since the check above owns it now.
    if (Error e = CheckInstallRootOwnership(p.InstallRoot)) {
      trusted = false;
      return CodedError("E3013", e.message());
    }
    // Later runs find a node outside the default root only through the
    // record: without it they would look at, and act on, the default root.
    // Written before anything of the node, so that an install cut off at
    // any later point is found (and finished or removed) where it is;
    // installation.json, written last, tells a finished install.
    if (Error e = SaveInstallRecord(p.InstallRoot)) {
      return CodedError("E3001", "failed to record the install location: " + e.message());
    }

    if (!src.empty()) {
      stage("Copying authentication files...", 0.12);
      Error copied = credentialBytes_ ? installCredential(*credentialBytes_, dst) : CopyAuthFile(src, dst);
      if (copied) return CodedError("E3005", copied.message());
      // The credential in place now is this install's: a rollback record
      // left by an earlier update must never put an older one back over it.
      RemoveRollbackRecord();
    }
    if (Error e = WriteNodeActivatorConfig()) {
      warnf(fmt::format("Warning: failed to write node activator config: {}\n", e.message()));
    }
    if (Error e = SaveDeviceModel(ReadDeviceModel())) return CodedError("E1003", e.message());

    stage("Installing VARO Node files...", 0.2);
    if (Error e = installRootFS()) return CodedError("E1003", e.message());

    if (HasStagedImages()) {
      if (Error e = loadStagedImagesWhileProbing(ctx, *compose)) return e;
    } else {
      if (Error e = AwaitCompose(*compose)) return e;
      if (imagesAlreadyPresent(ctx)) {
        // A repair on a host without a registry: nothing to fetch.
        stage("Docker images already present.", 0.85);
      } else if (Error e = PullImages(ctx)) {
        return CodedError("E3003", e.message());
      }
    }

    if (autoStart) {
      stage("Starting containers...", 0.9);
      // The start's own check lists the containers after the start-up wait;
      // every container is judged on that listing.
      std::optional<std::vector<std::string>> listed;
      if (Error e = startNewOrInstalledNode(ctx, *compose, &listed)) return e;
      stage("Verifying setup...", 0.96);
      Error unhealthy = listed ? componentProblems(*listed) : VerifyComponentsRunning(ctx);
      if (unhealthy) return CodedError("E3004", unhealthy.message());
    } else if (Error e = AwaitCompose(*compose)) {
      return e;
    }
    if (Error e = SaveInstallationMetadata(authMethod, masterKeyFile, authInfoFile, deviceModel, autoStart,
                                           installLocation)) {
      warnf(fmt::format("Warning: failed to save installation metadata: {}\n", e.message()));
    }
    return Error();
  };
  Error result = steps();
  // Compose is a preflight check, judged late only so that the install need
  // not wait for its slow answer: its failure, like any preflight failure,
  // leaves the recorded install error as it was.
  const bool preflightFailure = result && result.message().rfind("[E3012]", 0) == 0;
  if (trusted && !preflightFailure) SaveLastInstallError(result ? result.message() : std::string());
  return result;
}

Error VAROManager::createInstallDirectories(const std::string& installLocation) {
  const InstallLayout& p = Paths();
  const std::vector<std::string> missing = UnclaimedNodeNames();
  for (const std::string& dir : {installLocation, DirName(p.MasterKeyPath), DirName(p.DatabasePath)}) {
    if (MkdirAll(dir, 0755)) return CodedError("E2001", dir);
  }
  // Noted before any of the files exists: removal deletes only what the
  // install made, and a later install tells the operator's files by it.
  if (Error e = ClaimNodeNames(missing)) return CodedError("E1003", e.message());
  return Error();
}

Error VAROManager::installRootFS() {
  return InstallRootFS(rootfsTarget_, [this](const std::string& line) { progress(line); });
}

Error VAROManager::createDockerComposeFile() {
  return CreateDockerComposeFile(Paths().ComposeFilePath, Paths().EnvFilePath, Paths().InstallRoot);
}

Error VAROManager::writeDockerEnvFile() { return WriteDockerEnvFile(Paths().EnvFilePath); }

Error VAROManager::ValidateAuthFile(const std::string& path, const AuthMethod& method) const {
  return varo::ValidateAuthFile(path, method);
}

Error VAROManager::CopyAuthFile(const std::string& src, const std::string& dst) const {
  return varo::CopyAuthFile(src, dst);
}

bool VAROManager::HasStagedImages() const { return PathExists(Paths().ImagesTarballPath); }

bool VAROManager::imagesAlreadyPresent(const Context& ctx) {
  // The images are named in the Compose file and its .env, as a pull would
  // read them.
  if (!PathExists(Paths().ComposeFilePath) && createDockerComposeFile()) return false;
  return NodeImagesPresent(*this, Context::WithTimeout(ctx, std::chrono::seconds(20)));
}

Error VAROManager::LoadStagedImages(const Context& ctx) {
  const std::string& tarball = Paths().ImagesTarballPath;
  auto gunzip = execCommand(ctx, "gunzip", {"-c", tarball});
  auto load = execCommand(ctx, "docker", {"load"});

  auto link = proc::MakePipe();
  if (!link.ok()) return link.error().Wrap("failed to create pipe");
  gunzip->stdout_fd = link->write.get();
  load->stdin_fd = link->read.get();

  auto out = proc::MakePipe();
  if (!out.ok()) return out.error().Wrap("failed to create output pipe");
  load->stdout_fd = load->stderr_fd = out->write.get();

  if (Error e = gunzip->Start()) return e.Wrap("failed to start gunzip");
  link->write.reset();
  if (Error e = load->Start()) {
    link->read.reset();  // gunzip stops at a closed pipe
    gunzip->Wait();
    return e.Wrap("failed to start docker load");
  }
  link->read.reset();
  out->write.reset();
  std::vector<std::string> tail = streamImageProgress(ctx, out->read.get(), "Loading Docker images...", 0.25, 0.85);
  out->read.reset();

  Error loadErr = load->Wait();
  Error gunzipErr = gunzip->Wait();
  if (loadErr) return Error("docker load failed: " + ImageFailureDetail(tail, loadErr), loadErr.kind());
  if (gunzipErr) return gunzipErr.Wrap("gunzip failed");

  if (::unlink(tarball.c_str()) != 0) {
    warnf(fmt::format("Warning: failed to remove staged tarball {}: {}\n", tarball,
                      SystemError("remove", tarball, errno).message()));
  }
  stage("Docker images loaded.", 0.85);
  return Error();
}

Error VAROManager::loadStagedImagesWhileProbing(const Context& ctx, ComposeProbe& compose) {
  auto loadCtx = Context::WithCancel(ctx);
  compose.CancelOnFailure(loadCtx);
  Error loaded = LoadStagedImages(loadCtx);
  if (!loaded) return Error();
  // A missing Compose is the install's error, also when it cut the load short.
  if (Error e = AwaitCompose(compose)) return e;
  return CodedError("E3008", loaded.message());
}

Error VAROManager::startNewOrInstalledNode(const Context& ctx, ComposeProbe& compose,
                                           std::optional<std::vector<std::string>>* listed) {
  const std::string& file = Paths().ComposeFilePath;
  // Only a node new to this host is started ahead: undoing the start then
  // takes down nothing that was there before.
  bool ahead = compose.OnlyStandaloneLeft() && !PathExists(file) && !nodeHasContainers(ctx);
  if (!ahead) {
    if (Error e = AwaitCompose(compose)) return e;
    if (Error e = composeUp(ctx, "E4001", {}, listed)) return CodedError("E3004", e.message());
    return Error();
  }
  const bool envExisted = PathExists(Paths().EnvFilePath);
  rememberDockerComposeCmd({"docker-compose"});
  auto startCtx = Context::WithCancel(ctx);
  compose.CancelOnFailure(startCtx);
  Error started = composeStart(startCtx, "E4001", {});
  if (Error e = AwaitCompose(compose)) {
    takeDownAheadStart(envExisted);
    return e;
  }
  if (started) return CodedError("E3004", started.message());
  if (Error e = verifyServicesRunning(ctx, listed)) return CodedError("E3004", CodedError("E4001", e.message()).message());
  return Error();
}

bool VAROManager::nodeHasContainers(const Context& ctx) {
  auto limit = Context::WithTimeout(ctx, std::chrono::seconds(10));
  auto lines = nodeListing(limit);
  // Unknown counts as yes: nothing is started ahead on a guess.
  return !lines.ok() || !lines->empty();
}

void VAROManager::takeDownAheadStart(bool envExisted) {
  const std::string& file = Paths().ComposeFilePath;
  if (!PathExists(file)) return;  // the start never got as far as Compose
  // On its own clock: an install cut short by the operator still leaves
  // nothing of a start that was never confirmed.
  auto limit = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  composeCommand(limit, {"-f", file, "down", "--timeout", "2"})->CombinedOutput();
  std::remove(file.c_str());
  if (!envExisted) std::remove(Paths().EnvFilePath.c_str());
}

Error VAROManager::PullImages(const Context& ctx) {
  const std::string& compose = Paths().ComposeFilePath;
  if (!PathExists(compose)) {
    if (Error e = createDockerComposeFile()) return e.Wrap("failed to create docker-compose file");
  }
  auto cmd = composeCommand(ctx, {"-f", compose, "pull"});
  cmd->env.push_back("DOCKER_DEFAULT_PLATFORM=linux/amd64");
  auto out = proc::MakePipe();
  if (!out.ok()) return out.error().Wrap("failed to create output pipe");
  cmd->stdout_fd = cmd->stderr_fd = out->write.get();
  if (Error e = cmd->Start()) return e.Wrap("failed to start docker pull");
  out->write.reset();
  std::vector<std::string> tail = streamImageProgress(ctx, out->read.get(), "Downloading Docker images...", 0.25, 0.85);
  out->read.reset();
  if (Error e = cmd->Wait()) return Error("docker compose pull failed: " + ImageFailureDetail(tail, e), e.kind());
  stage("Docker images downloaded.", 0.85);
  return Error();
}

Error VAROManager::StartServices(const Context& ctx) { return composeUp(ctx, "E4001", {}); }

Error VAROManager::composeUp(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs) {
  return composeUp(ctx, code, extraArgs, nullptr);
}

Error VAROManager::composeUp(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs,
                             std::optional<std::vector<std::string>>* listed) {
  if (Error e = composeStart(ctx, code, extraArgs)) return e;
  if (Error e = verifyServicesRunning(ctx, listed)) return CodedError(code, e.message());
  return Error();
}

Error VAROManager::composeStart(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs) {
  const std::string& compose = Paths().ComposeFilePath;
  const std::string backup = compose + ".bak";
  // Outside the product's folder an operator's Compose file or backup is
  // never renamed or written over; a new .env or backup is noted first.
  if (Error e = CheckComposeFilesInTheWay()) return e;
  if (Error e = ClaimNodeNames(UnclaimedNodeNames())) return CodedError("E1003", e.message());
  if (!PathExists(compose)) {
    if (Error e = createDockerComposeFile()) return CodedError("E3006", e.message());
  } else {
    if (std::rename(compose.c_str(), backup.c_str()) != 0) {
      return CodedError("E3007", fmt::format("rename {} {}: {}", compose, backup, ErrnoText(errno)));
    }
    if (Error e = createDockerComposeFile()) {
      std::rename(backup.c_str(), compose.c_str());
      return CodedError("E3006", e.message());
    }
  }
  std::vector<std::string> args = {"-f", compose, "up", "-d"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  proc::CombinedResult res = composeCommand(ctx, args)->CombinedOutput();
  if (res.err) {
    std::string detail(TrimSpace(stripDockerProgressNoise(res.output)));
    return CodedError(code, detail.empty() ? res.err.message() : detail);
  }
  return Error();
}

Error VAROManager::verifyServicesRunning(const Context& ctx) { return verifyServicesRunning(ctx, nullptr); }

Error VAROManager::verifyServicesRunning(const Context& ctx, std::optional<std::vector<std::string>>* listed) {
  if (!ctx.SleepFor(Timings().servicesStartupWait) && ctx.Done()) return ctx.Err();
  // As GetContainersInfo: its own 10-second limit, no rows when Docker
  // cannot be asked.
  auto limit = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
  auto lines = nodeListing(limit);
  std::vector<ContainerInfo> rows;
  if (lines.ok()) {
    rows = containerRowsFromLines(*lines);
    if (listed) *listed = std::move(*lines);
  }
  std::vector<std::string> names;
  for (const auto& r : rows) {
    if (r.Running) return Error();
    names.push_back(r.Name);
  }
  std::string text = fmt::format("docker compose up succeeded but no containers are running\nStopped: {}",
                                 fmt::join(names, ", "));
  if (IsDebugMode()) {
    std::string logs = fetchComposeLogs(ctx, 50);
    return Error(fmt::format("{}\n\nRecent logs:\n{}", text, logs.empty() ? "(no compose logs available)" : logs));
  }
  return Error(text + "\n(set VARO_DEBUG=1 and retry to include docker-compose logs)");
}

std::string VAROManager::fetchComposeLogs(const Context& ctx, int lines) {
  auto limited = Context::WithTimeout(ctx, std::chrono::seconds(10));
  auto res = composeCommand(limited, {"-f", Paths().ComposeFilePath, "logs", "--no-color", "--tail",
                                      std::to_string(lines)})
                 ->CombinedOutput();
  if (res.err) return {};
  // The agents' logs can carry their passwords and tokens; the text ends up
  // on screen and in the last install error.
  return RedactSecrets(TrimSpace(res.output));
}

}  // namespace varo
