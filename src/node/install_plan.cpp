#include "node/install_plan.h"
#include "node/install.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "content/compose.h"
#include "content/compose_images.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "node/compose_command.h"
#include "node/status.h"
#include "node/metadata.h"
#include "node/staged_kit.h"
#include "docker/output_filters.h"

namespace varo {

namespace {

// The Docker questions of one decision together.
constexpr auto kImageCheckLimit = std::chrono::seconds(20);

// The Compose file and .env are a few kilobytes; nothing larger is read.
constexpr std::size_t kMaxComposeBytes = std::size_t(1) << 20;

const std::string& CredentialPath(const InstallLayout& p, const AuthMethod& method) {
  return method == AuthMethod::kAuthInfoFile ? p.AuthInfoPath : p.MasterKeyPath;
}

// True when the installed credential for `method` holds exactly `wanted`;
// an unreadable installed file is a difference.
bool SameCredential(const InstallLayout& p, const AuthMethod& method, const std::string& wanted) {
  auto installed = ReadNodeFile(CredentialPath(p, method), kMaxCredentialFileSize);
  return installed.ok() && *installed == wanted;
}

// The credential actions shared by the install and the update: empty when
// the node holds this very credential, with this kind recorded.
std::vector<Action> CredentialActions(const InstallLayout& p, const InstallationMetadata& meta,
                                      const AuthMethod& method, const std::string& wanted) {
  if (meta.authMethod != method) {
    return {Act(action::kCredentialReplace, fmt::format("switch the credential to {}", method.value))};
  }
  if (!SameCredential(p, method, wanted)) return {Act(action::kCredentialReplace, "replace the credential")};
  return {};
}

// The node's record when it is installed at the current location.
std::optional<InstallationMetadata> InstalledHere(const InstallLayout& p) {
  auto meta = LoadInstallationMetadata(p);
  // Installed here: its record names this root (later runs look here), its
  // installation.json too, and its files are in place.
  if (!meta.ok() || meta->InstallLocation != p.InstallRoot || !InstallRecordNames(p, p.InstallRoot) ||
      !IsNodeInstalled(p)) {
    return std::nullopt;
  }
  return std::move(*meta);
}

// An install copies the credential early and records the installation
// last; a credential newer than the record means the last install (or
// update) was cut off in between, by SIGKILL or a power cut, with the
// services possibly still running from before.
bool CredentialNewerThanRecord(const std::string& credential, const std::string& record) {
  struct stat c {};
  struct stat r {};
  if (::lstat(credential.c_str(), &c) != 0 || ::lstat(record.c_str(), &r) != 0) return false;
  if (c.st_mtim.tv_sec != r.st_mtim.tv_sec) return c.st_mtim.tv_sec > r.st_mtim.tv_sec;
  return c.st_mtim.tv_nsec > r.st_mtim.tv_nsec;
}

// True when every image of the kit is in the engine's store with the ID
// the kit's manifest gives it: loading the kit again would change nothing.
bool KitImagesPresent(NodeEnv& env, const Context& ctx, const VerifiedKit& kit) {
  std::vector<std::string> args = {"image", "inspect", "--format", "{{.Id}}"};
  for (const auto& image : kit.manifest.images) args.push_back(image.name);
  auto out = env.command(ctx, "docker", args)->Output();
  if (!out.ok()) return false;
  std::string want;
  for (const auto& image : kit.manifest.images) want += image.id + "\n";
  return *out == want;
}

bool SameFile(const std::string& path, const Result<std::string>& wanted) {
  if (!wanted.ok()) return false;
  auto now = ReadNodeFile(path, wanted->size() + 1);
  return now.ok() && *now == *wanted;
}

}  // namespace

std::vector<Action> InstallChanges(NodeEnv& env, const Context& ctx, const InstallRequest& request) {
  const InstallLayout& p = env.layout;
  std::vector<Action> actions;
  const VerifiedKit* kit = request.verifiedKit.get();
  const Action images = kit ? Act(action::kImagesLoad, fmt::format("load the images from the kit {}", kit->path))
                        : PathExists(p.ImagesTarballPath)
                            ? Act(action::kImagesLoad, "load the images from the staged archive")
                            : Act(action::kImagesPull, "pull the images that are missing");
  auto meta = InstalledHere(p);
  if (!meta) {
    actions.push_back(Act(action::kNodeInstall, fmt::format("install the node at {}", p.InstallRoot)));
    actions.push_back(images);
    if (request.autoStart) actions.push_back(Act(action::kServicesStart, "start the services"));
    return actions;
  }
  actions = CredentialActions(p, *meta, request.method, request.credential.value_or(""));
  // Another credential goes in as a credential update does it.
  if (!actions.empty()) {
    actions.push_back(Act(action::kServicesRestart, "restart the services and wait for the node to connect"));
  }
  if (actions.empty() && CredentialNewerThanRecord(CredentialPath(p, request.method), p.InstallationMetadataPath)) {
    actions.push_back(Act(action::kInstallFinish, "finish the install that was cut off"));
  }
  if (!SameFile(p.ComposeFilePath, RenderComposeFile(p.InstallRoot))) {
    actions.push_back(Act(action::kComposeWrite, "write the Compose file"));
  }
  if (!IsRegularFile(p.EnvFilePath)) actions.push_back(Act(action::kEnvWrite, "write the .env file"));
  const auto imageCtx = Context::WithTimeout(ctx, kImageCheckLimit);
  if (kit ? !KitImagesPresent(env, imageCtx, *kit)
          : PathExists(p.ImagesTarballPath) || !NodeImagesPresent(env, imageCtx)) {
    actions.push_back(images);
  }
  if (request.autoStart) {
    std::vector<std::string> stopped;
    std::vector<ContainerInfo> containers;
    if (auto status = ReadNodeStatus(env, Context::Background()); status.ok()) containers = status->containers;
    for (const auto& c : containers) {
      if (!c.Running) stopped.push_back(c.Name);
    }
    // No rows: Docker could not be asked, so nothing is known to run.
    if (containers.empty()) stopped.emplace_back("all");
    if (!stopped.empty()) {
      actions.push_back(
          Act(action::kServicesStart, fmt::format("start the services ({} not running)", fmt::join(stopped, ", "))));
    }
  }
  if (!LoadLastInstallError(p).empty()) {
    actions.push_back(Act(action::kInstallErrorClear, "clear the recorded install error"));
  }
  return actions;
}

std::optional<Action> CredentialChange(NodeEnv& env, const AuthMethod& method, const std::string& credential) {
  auto meta = InstalledHere(env.layout);
  if (!meta) return std::nullopt;
  auto actions = CredentialActions(env.layout, *meta, method, credential);
  if (actions.empty()) return std::nullopt;
  return actions.front();
}

std::vector<Action> CredentialUpdateChanges(NodeEnv& env, const AuthMethod& method, const std::string& credential) {
  auto meta = LoadInstallationMetadata(env.layout);
  std::vector<Action> actions;
  if (meta.ok()) {
    actions = CredentialActions(env.layout, *meta, method, credential);
  } else {
    actions.push_back(Act(action::kCredentialReplace, fmt::format("switch the credential to {}", method.value)));
  }
  if (actions.empty()) {
    auto status = ReadNodeStatus(env, Context::Background());
    if (status.ok() && status->provision.Connected) return {};
    actions.push_back(Act(action::kCredentialReplace, "install the credential again"));
  }
  actions.push_back(Act(action::kServicesRestart, "restart the services and wait for the node to connect"));
  return actions;
}

Result<std::shared_ptr<const VerifiedKit>> VerifyRequestedKit(const InstallLayout& layout,
                                                              const InstallRequest& request) {
  auto path = FindInstallKit(layout, request.kitPath);
  if (!path) return std::shared_ptr<const VerifiedKit>();
  auto verified = VerifyInstallKit(*path, request.allowUnsignedKit);
  if (!verified.ok()) return verified.error();
  return std::make_shared<const VerifiedKit>(std::move(*verified));
}

bool NodeImagesPresent(NodeEnv& env, const Context& ctx) {
  const InstallLayout& p = env.layout;
  auto composeText = ReadNodeFile(p.ComposeFilePath, kMaxComposeBytes);
  if (!composeText.ok()) return false;
  auto envText = ReadNodeFile(p.EnvFilePath, kMaxComposeBytes);
  std::vector<std::string> args = {"image", "inspect", "--format", "{{.Id}}"};
  const std::size_t fixed = args.size();
  // Read from the files when they use only the plain forms (starting
  // Compose costs more than everything else here); otherwise Compose
  // resolves them: both variants print the resolved file, only the newer
  // one can list the images alone.
  if (auto images = ResolveComposeImages(*composeText, envText.ok() ? *envText : std::string(),
                                         [](const char* name) { return std::getenv(name); })) {
    args.insert(args.end(), images->begin(), images->end());
  } else {
    auto resolved = ComposeCmd(env, ctx, {"-f", p.ComposeFilePath, "config"})->Output();
    if (!resolved.ok()) return false;
    for (auto& image : ImagesInComposeConfig(*resolved)) args.push_back(std::move(image));
  }
  if (args.size() == fixed) return false;
  // Fails when any one of them is missing.
  return env.command(ctx, "docker", args)->Output().ok();
}

}  // namespace varo
