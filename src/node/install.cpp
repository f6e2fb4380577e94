#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "content/compiled_info.h"
#include "content/compose.h"
#include "content/rootfs.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "device/device_model.h"
#include "node/install_footprint.h"
#include "node/install_plan.h"
#include "node/compose_command.h"
#include "node/compose_run.h"
#include "node/credential_write.h"
#include "node/diagnostic_output.h"
#include "node/install.h"
#include "node/output_stream.h"
#include "node/operation_lock.h"
#include "node/metadata.h"
#include "docker/output_filters.h"
#include "node/preflight.h"
#include "core/redact.h"
#include "varo/build_config.h"
#include "node/rollback_record.h"
#include "node/staged_kit.h"
#include "node/status.h"

namespace varo {

bool HasStagedImages(const NodeEnv& env) { return PathExists(env.layout.ImagesTarballPath); }

Error CreateDockerComposeFile(const NodeEnv& env) {
  const InstallLayout& p = env.layout;
  return CreateDockerComposeFile(p.ComposeFilePath, p.EnvFilePath, p.InstallRoot);
}

Error WriteDockerEnvFile(const NodeEnv& env) { return WriteDockerEnvFile(env.layout.EnvFilePath); }

namespace {

// One install run: the environment, the request and where progress goes,
// with the steps of the install as members so that they share them.
class InstallRun {
 public:
  InstallRun(NodeEnv& env, const Context& ctx, const InstallRequest& request, const Progress& progress)
      : env_(env), p_(env.layout), ctx_(ctx), request_(request), progress_(progress) {}

  Error Run();

 private:
  Error Steps(ComposeProbe& compose, bool& trusted, bool kitLoaded);
  Result<std::shared_ptr<const VerifiedKit>> VerifiedInstallKit();
  Error LoadKitImagesWhileProbing(ComposeProbe& compose, const VerifiedKit& kit);
  Error CreateInstallDirectories();
  Error PutCredential();
  bool ImagesAlreadyPresent();
  Error LoadStagedImages(const Context& ctx);
  Error LoadStagedImagesWhileProbing(ComposeProbe& compose);
  Error PullImages();
  Error StartNewOrInstalledNode(ComposeProbe& compose, std::optional<std::vector<std::string>>* listed);
  bool NodeHasContainers();
  void TakeDownAheadStart(bool envExisted);
  InstallationMetadata Metadata() const;

  NodeEnv& env_;
  const InstallLayout& p_;
  const Context& ctx_;
  const InstallRequest& request_;
  const Progress& progress_;
};

Error InstallRun::Run() {
  progress_.Stage("Checking environment...", 0.01);
  // The Compose probe (a program that may take most of a second to start)
  // goes on while the install proceeds; it is judged before the images are
  // pulled with Compose, or alongside their load, whose failure it ends.
  std::unique_ptr<ComposeProbe> compose;
  if (Error e = PreflightCheck(env_, ctx_, compose)) return e;
  // The root is checked once a run, before anything is written: a refused
  // location is left as it is, not even the failure is recorded there. Nor
  // is a root where an operator's file stands where the node's goes.
  if (!request_.targetChecked) {
    if (Error e = CheckInstallTarget(p_)) return e;
    if (Error e = CheckNodeFilesInTheWay(p_)) return e;
  }
  // A kit is verified, and its images loaded, before the host changes: a
  // refused kit, or a load that is undone, leaves the root as it is, with
  // no error recorded there.
  auto kit = VerifiedInstallKit();
  if (!kit.ok()) return kit.error();
  if (*kit) {
    if (Error e = LoadKitImagesWhileProbing(*compose, **kit)) return e;
  }

  bool trusted = true;
  Error result = Steps(*compose, trusted, *kit != nullptr);
  // Compose is a preflight check, judged late only so that the install need
  // not wait for its slow answer: its failure, like any preflight failure,
  // leaves the recorded install error as it was.
  const bool preflightFailure = result && result.message().rfind("[E3012]", 0) == 0;
  if (trusted && !preflightFailure) SaveLastInstallError(p_, result ? result.message() : std::string());
  if (!result && *kit) RemoveStagedKit(p_, **kit);
  return result;
}

Result<std::shared_ptr<const VerifiedKit>> InstallRun::VerifiedInstallKit() {
  if (request_.verifiedKit) return request_.verifiedKit;
  if (FindInstallKit(p_, request_.kitPath)) progress_.Stage("Verifying the install kit...", kKitVerifyStage);
  return VerifyRequestedKit(p_, request_);
}

// The kit's images, loaded while Compose is probed: a Compose that fails
// ends the load (which is then undone) and is the install's error.
Error InstallRun::LoadKitImagesWhileProbing(ComposeProbe& compose, const VerifiedKit& kit) {
  auto loadCtx = Context::WithCancel(ctx_);
  compose.CancelOnFailure(loadCtx);
  Error loaded = LoadKitImages(env_, loadCtx, kit, progress_, kKitVerifyStage, kKitLoadedStage);
  if (!loaded) return Error();
  if (Error e = AwaitCompose(env_, compose)) return e;
  return loaded;
}

Error InstallRun::Steps(ComposeProbe& compose, bool& trusted, bool kitLoaded) {
  progress_.Stage("Preparing installation...", 0.05);
  if (Error e = CreateInstallDirectories()) return CodedError("E3002", e.message());
  // Someone who made or took the root since the check above owns it now:
  // the one deliberate second look.
  if (Error e = CheckInstallRootOwnership(p_.InstallRoot)) {
    trusted = false;
    return CodedError("E3013", e.message());
  }
  // Later runs find a node outside the default root only through the
  // record: without it they would look at, and act on, the default root.
  // Written before anything of the node, so that an install cut off at
  // any later point is found (and finished or removed) where it is;
  // installation.json, written last, tells a finished install.
  if (Error e = SaveInstallRecord(p_, p_.InstallRoot)) {
    return CodedError("E3001", "failed to record the install location: " + e.message());
  }

  if (Error e = PutCredential()) return e;
  if (Error e = WriteNodeActivatorConfig(p_, env_.sources)) {
    warnf(fmt::format("Warning: failed to write node activator config: {}\n", e.message()));
  }
  if (Error e = SaveDeviceModel(p_, ReadDeviceModel(env_.sources))) return CodedError("E1003", e.message());

  progress_.Stage("Installing VARO Node files...", 0.2);
  if (Error e = InstallRootFS(env_.payloadRoot, p_.InstallRoot,
                              [this](const std::string& line) { progress_.Line(line); })) {
    return CodedError("E1003", e.message());
  }

  if (kitLoaded) {
    // The kit's images went in before anything else.
  } else if (HasStagedImages(env_)) {
    if (Error e = LoadStagedImagesWhileProbing(compose)) return e;
  } else {
    if (Error e = AwaitCompose(env_, compose)) return e;
    if (ImagesAlreadyPresent()) {
      // A repair on a host without a registry: nothing to fetch.
      progress_.Stage("Docker images already present.", 0.85);
    } else if (Error e = PullImages()) {
      return CodedError("E3003", e.message());
    }
  }

  if (request_.autoStart) {
    progress_.Stage("Starting containers...", 0.9);
    // The start's own check lists the containers after the start-up wait;
    // every container is judged on that listing.
    std::optional<std::vector<std::string>> listed;
    if (Error e = StartNewOrInstalledNode(compose, &listed)) return e;
    progress_.Stage("Verifying setup...", 0.96);
    Error unhealthy = listed ? componentProblems(*listed) : VerifyComponentsRunning(env_, ctx_);
    if (unhealthy) return CodedError("E3004", unhealthy.message());
  } else if (Error e = AwaitCompose(env_, compose)) {
    return e;
  }
  if (Error e = SaveInstallationMetadata(p_, Metadata())) {
    warnf(fmt::format("Warning: failed to save installation metadata: {}\n", e.message()));
  }
  return Error();
}

InstallationMetadata InstallRun::Metadata() const {
  const bool masterKey = request_.method == AuthMethod::kAutoProvision;
  InstallationMetadata m;
  m.authMethod = request_.method;
  m.MasterKeyFile = masterKey ? request_.credentialFile : request_.otherCredentialFile;
  m.AuthInfoFile = masterKey ? request_.otherCredentialFile : request_.credentialFile;
  m.InstallDate = NowRFC3339();
  m.InstallLocation = p_.InstallRoot;
  m.ActivatorVersion = std::string(build::kVersion);
  m.VaroNodeVersion = NodeVersion(p_);
  return m;
}

Error InstallRun::PutCredential() {
  const bool masterKey = request_.method == AuthMethod::kAutoProvision;
  const std::string& dst = masterKey ? p_.MasterKeyPath : p_.AuthInfoPath;
  if (request_.credentialFile.empty()) return Error();
  progress_.Stage("Copying authentication files...", 0.12);
  Error copied = request_.credential ? WriteCredential(*request_.credential, dst)
                                     : CopyAuthFile(request_.credentialFile, dst);
  if (copied) return CodedError("E3005", copied.message());
  // The credential in place now is this install's: a rollback record
  // left by an earlier update must never put an older one back over it.
  RemoveRollbackRecord(p_);
  return Error();
}

Error InstallRun::CreateInstallDirectories() {
  const std::vector<std::string> missing = UnclaimedNodeNames(p_);
  for (const std::string& dir : {p_.InstallRoot, DirName(p_.MasterKeyPath), DirName(p_.DatabasePath)}) {
    if (MkdirAll(dir, 0755)) return CodedError("E2001", dir);
  }
  // Noted before any of the files exists: removal deletes only what the
  // install made, and a later install tells the operator's files by it.
  if (Error e = ClaimNodeNames(p_, missing)) return CodedError("E1003", e.message());
  return Error();
}

bool InstallRun::ImagesAlreadyPresent() {
  // The images are named in the Compose file and its .env, as a pull would
  // read them.
  if (!PathExists(p_.ComposeFilePath) && CreateDockerComposeFile(env_)) return false;
  return NodeImagesPresent(env_, Context::WithTimeout(ctx_, std::chrono::seconds(20)));
}

Error InstallRun::LoadStagedImages(const Context& ctx) {
  const std::string& tarball = p_.ImagesTarballPath;
  auto gunzip = env_.command(ctx, "gunzip", {"-c", tarball});
  auto load = env_.command(ctx, "docker", {"load"});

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
  std::vector<std::string> tail = StreamImageProgress(ctx, out->read.get(), "Loading Docker images...", 0.25, 0.85,
                                                      progress_);
  out->read.reset();

  Error loadErr = load->Wait();
  Error gunzipErr = gunzip->Wait();
  if (loadErr) return Error("docker load failed: " + ImageFailureDetail(tail, loadErr), loadErr.kind());
  if (gunzipErr) return gunzipErr.Wrap("gunzip failed");

  if (::unlink(tarball.c_str()) != 0) {
    warnf(fmt::format("Warning: failed to remove staged tarball {}: {}\n", tarball,
                      SystemError("remove", tarball, errno).message()));
  }
  progress_.Stage("Docker images loaded.", 0.85);
  return Error();
}

Error InstallRun::LoadStagedImagesWhileProbing(ComposeProbe& compose) {
  auto loadCtx = Context::WithCancel(ctx_);
  compose.CancelOnFailure(loadCtx);
  Error loaded = LoadStagedImages(loadCtx);
  if (!loaded) return Error();
  // A missing Compose is the install's error, also when it cut the load short.
  if (Error e = AwaitCompose(env_, compose)) return e;
  return CodedError("E3008", loaded.message());
}

// The install's start (E3004), once `compose` answered. The stand-alone
// Compose takes most of a second to answer its version (a Python
// program): when only it is left to answer and the node is new to the
// host (no Compose file, no container of it), the start runs while the
// answer is awaited, and a failed answer stops the start and takes down
// what it made, so the install fails with E3012 as if it had waited.
Error InstallRun::StartNewOrInstalledNode(ComposeProbe& compose, std::optional<std::vector<std::string>>* listed) {
  const std::string& file = p_.ComposeFilePath;
  // Only a node new to this host is started ahead: undoing the start then
  // takes down nothing that was there before.
  bool ahead = compose.OnlyStandaloneLeft() && !PathExists(file) && !NodeHasContainers();
  if (!ahead) {
    if (Error e = AwaitCompose(env_, compose)) return e;
    if (Error e = ComposeUp(env_, ctx_, "E4001", {}, listed)) return CodedError("E3004", e.message());
    return Error();
  }
  const bool envExisted = PathExists(p_.EnvFilePath);
  env_.compose.Remember({"docker-compose"});
  auto startCtx = Context::WithCancel(ctx_);
  compose.CancelOnFailure(startCtx);
  Error started = ComposeStart(env_, startCtx, "E4001", {});
  if (Error e = AwaitCompose(env_, compose)) {
    TakeDownAheadStart(envExisted);
    return e;
  }
  if (started) return CodedError("E3004", started.message());
  if (Error e = VerifyServicesRunning(env_, ctx_, listed)) {
    return CodedError("E3004", CodedError("E4001", e.message()).message());
  }
  return Error();
}

// Whether any of the node's containers exists (yes when Docker cannot say).
bool InstallRun::NodeHasContainers() {
  auto limit = Context::WithTimeout(ctx_, std::chrono::seconds(10));
  auto lines = ListContainerStatuses(env_, limit);
  // Unknown counts as yes: nothing is started ahead on a guess.
  return !lines.ok() || !lines->empty();
}

// Undoes a start made ahead of the Compose answer: "down", then the
// Compose file and the .env it wrote removed.
void InstallRun::TakeDownAheadStart(bool envExisted) {
  const std::string& file = p_.ComposeFilePath;
  if (!PathExists(file)) return;  // the start never got as far as Compose
  // On its own clock: an install cut short by the operator still leaves
  // nothing of a start that was never confirmed.
  auto limit = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  ComposeCmd(env_, limit, {"-f", file, "down", "--timeout", "2"})->CombinedOutput();
  std::remove(file.c_str());
  if (!envExisted) std::remove(p_.EnvFilePath.c_str());
}

Error InstallRun::PullImages() {
  const std::string& compose = p_.ComposeFilePath;
  if (!PathExists(compose)) {
    if (Error e = CreateDockerComposeFile(env_)) return e.Wrap("failed to create docker-compose file");
  }
  auto cmd = ComposeCmd(env_, ctx_, {"-f", compose, "pull"});
  cmd->env.push_back("DOCKER_DEFAULT_PLATFORM=linux/amd64");
  auto out = proc::MakePipe();
  if (!out.ok()) return out.error().Wrap("failed to create output pipe");
  cmd->stdout_fd = cmd->stderr_fd = out->write.get();
  if (Error e = cmd->Start()) return e.Wrap("failed to start docker pull");
  out->write.reset();
  std::vector<std::string> tail = StreamImageProgress(ctx_, out->read.get(), "Downloading Docker images...", 0.25, 0.85,
                                                      progress_);
  out->read.reset();
  if (Error e = cmd->Wait()) return Error("docker compose pull failed: " + ImageFailureDetail(tail, e), e.kind());
  progress_.Stage("Docker images downloaded.", 0.85);
  return Error();
}

}  // namespace

Error CheckInstallTarget(const InstallLayout& layout) {
  if (Error e = CheckInstallRoot(layout.InstallRoot)) return CodedError("E3013", e.message());
  if (Error e = CheckInstallRootOwnership(layout.InstallRoot)) return CodedError("E3013", e.message());
  return Error();
}

Error InstallNode(NodeEnv& env, const Context& ctx, const InstallRequest& request, const Progress& progress) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  if (!request.installLocation.empty() && request.installLocation != env.layout.InstallRoot) {
    SetInstallRoot(env.layout, request.installLocation);
  }
  return InstallRun(env, ctx, request, progress).Run();
}

}  // namespace varo
