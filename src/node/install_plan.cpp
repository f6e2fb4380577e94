#include "node/install_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "content/compose.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "node/manager.h"
#include "node/metadata.h"
#include "node/output_filters.h"

namespace varo {

namespace {

// The Docker questions of one decision together.
constexpr auto kImageCheckLimit = std::chrono::seconds(20);

const std::string& CredentialPath(const AuthMethod& method) {
  return method == AuthMethod::kAuthInfoFile ? Paths().AuthInfoPath : Paths().MasterKeyPath;
}

// True when the installed credential for `method` holds exactly the bytes
// of `source`; an unreadable file on either side is a difference.
bool SameCredential(const AuthMethod& method, const std::string& source) {
  auto wanted = ReadRegularFile(source, kMaxCredentialFileSize);
  auto installed = ReadNodeFile(CredentialPath(method), kMaxCredentialFileSize);
  return wanted.ok() && installed.ok() && *wanted == *installed;
}

// The credential actions shared by the install and the update: empty when
// the node holds this very credential, with this kind recorded.
std::vector<std::string> CredentialActions(const InstallationMetadata& meta, const AuthMethod& method,
                                           const std::string& source) {
  if (meta.authMethod != method) return {fmt::format("switch the credential to {}", method.value)};
  if (!SameCredential(method, source)) return {std::string(kReplaceCredentialAction)};
  return {};
}

bool SameFile(const std::string& path, const Result<std::string>& wanted) {
  if (!wanted.ok()) return false;
  auto now = ReadNodeFile(path, wanted->size() + 1);
  return now.ok() && *now == *wanted;
}

}  // namespace

std::vector<std::string> InstallChanges(VAROManager& manager, const Context& ctx, const InstallRequest& request) {
  const InstallLayout& p = Paths();
  std::vector<std::string> actions;
  const std::string images = PathExists(p.ImagesTarballPath) ? "load the images from the staged archive"
                                                             : "pull the images that are missing";
  auto meta = manager.LoadInstallationMetadata();
  if (!meta.ok() || meta->InstallLocation != p.InstallRoot || !manager.IsInstalled()) {
    actions.push_back(fmt::format("install the node at {}", p.InstallRoot));
    actions.push_back(images);
    if (request.autoStart) actions.push_back("start the services");
    return actions;
  }
  actions = CredentialActions(*meta, request.method, request.credentialFile);
  if (!SameFile(p.ComposeFilePath, RenderComposeFile(p.InstallRoot))) actions.push_back("write the Compose file");
  if (!IsRegularFile(p.EnvFilePath)) actions.push_back("write the .env file");
  if (PathExists(p.ImagesTarballPath) ||
      !NodeImagesPresent(manager, Context::WithTimeout(ctx, kImageCheckLimit))) {
    actions.push_back(images);
  }
  if (request.autoStart) {
    std::vector<std::string> stopped;
    const NodeStatus status = manager.ReadNodeStatus();
    for (const auto& c : status.containers) {
      if (!c.Running) stopped.push_back(c.Name);
    }
    // No rows: Docker could not be asked, so nothing is known to run.
    if (status.containers.empty()) stopped.emplace_back("all");
    if (!stopped.empty()) actions.push_back(fmt::format("start the services ({} not running)", fmt::join(stopped, ", ")));
  }
  if (!LoadLastInstallError().empty()) actions.push_back("clear the recorded install error");
  return actions;
}

std::vector<std::string> CredentialUpdateChanges(VAROManager& manager, const AuthMethod& method,
                                                 const std::string& credentialFile) {
  auto meta = manager.LoadInstallationMetadata();
  std::vector<std::string> actions;
  if (meta.ok()) actions = CredentialActions(*meta, method, credentialFile);
  else actions.push_back(fmt::format("switch the credential to {}", method.value));
  if (actions.empty()) {
    if (manager.ReadNodeStatus().provision.Connected) return {};
    actions.push_back("install the credential again");
  }
  actions.push_back("restart the services and wait for the node to connect");
  return actions;
}

std::vector<std::string> ImagesInComposeConfig(std::string_view resolved) {
  constexpr std::string_view kKey = "image:";
  std::vector<std::string> images;
  while (!resolved.empty()) {
    const std::size_t end = std::min(resolved.find('\n'), resolved.size());
    std::string_view line = TrimSpace(resolved.substr(0, end));
    resolved.remove_prefix(std::min(end + 1, resolved.size()));
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view image = TrimSpace(line.substr(kKey.size()));
    if (image.size() >= 2 && (image.front() == '"' || image.front() == '\'') && image.back() == image.front()) {
      image = image.substr(1, image.size() - 2);
    }
    if (!image.empty()) images.emplace_back(image);
  }
  return images;
}

bool NodeImagesPresent(VAROManager& manager, const Context& ctx) {
  const std::string& compose = Paths().ComposeFilePath;
  if (!IsRegularFile(compose)) return false;
  // The resolved file: both Compose variants print it, only the newer one
  // can list the images alone.
  auto resolved = manager.composeCommand(ctx, {"-f", compose, "config"})->Output();
  if (!resolved.ok()) return false;
  std::vector<std::string> args = {"image", "inspect", "--format", "{{.Id}}"};
  const std::size_t fixed = args.size();
  for (auto& image : ImagesInComposeConfig(*resolved)) args.push_back(std::move(image));
  if (args.size() == fixed) return false;
  // Fails when any one of them is missing.
  return manager.execCommand(ctx, "docker", args)->Output().ok();
}

}  // namespace varo
