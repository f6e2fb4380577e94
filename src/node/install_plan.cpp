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
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "node/compose_command.h"
#include "node/status.h"
#include "node/metadata.h"
#include "docker/output_filters.h"

namespace varo {

namespace {

// The Docker questions of one decision together.
constexpr auto kImageCheckLimit = std::chrono::seconds(20);

// Calls `fn` with each line of `text`, without its line end.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& fn) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    fn(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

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
  struct stat c{};
  struct stat r{};
  if (::lstat(credential.c_str(), &c) != 0 || ::lstat(record.c_str(), &r) != 0) return false;
  if (c.st_mtim.tv_sec != r.st_mtim.tv_sec) return c.st_mtim.tv_sec > r.st_mtim.tv_sec;
  return c.st_mtim.tv_nsec > r.st_mtim.tv_nsec;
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
  const Action images = PathExists(p.ImagesTarballPath)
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
  if (PathExists(p.ImagesTarballPath) ||
      !NodeImagesPresent(env, Context::WithTimeout(ctx, kImageCheckLimit))) {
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

std::vector<std::string> ImagesInComposeConfig(std::string_view resolved) {
  constexpr std::string_view kKey = "image:";
  std::vector<std::string> images;
  ForEachLine(resolved, [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.substr(0, kKey.size()) != kKey) return;
    std::string_view image = TrimSpace(line.substr(kKey.size()));
    if (image.size() >= 2 && (image.front() == '"' || image.front() == '\'') && image.back() == image.front()) {
      image = image.substr(1, image.size() - 2);
    }
    if (!image.empty()) images.emplace_back(image);
  });
  return images;
}

namespace {

// An .env value as Compose reads it, for the simple forms only: nullopt
// for anything that a shell-like reading could take another way (inner
// spaces, comments, references, escapes).
std::optional<std::string> PlainEnvValue(std::string_view value) {
  value = TrimSpace(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.find_first_of(" \t#$\\\"'") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::vector<std::string>> ResolveComposeImages(
    std::string_view compose, std::string_view env, const std::function<const char*(const char*)>& getenv) {
  std::map<std::string, std::string, std::less<>> fromFile;
  std::set<std::string, std::less<>> unclear;
  ForEachLine(env, [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.empty() || line[0] == '#') return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(TrimSpace(line.substr(0, eq)));
    if (auto value = PlainEnvValue(line.substr(eq + 1))) {
      fromFile[name] = *value;
      unclear.erase(name);
    } else {
      unclear.insert(name);
    }
  });
  std::vector<std::string> images;
  bool known = true;
  constexpr std::string_view kKey = "image:";
  ForEachLine(compose, [&](std::string_view line) {
    line = TrimSpace(line);
    if (!known || line.substr(0, kKey.size()) != kKey) return;
    std::string_view value = TrimSpace(line.substr(kKey.size()));
    if (value.find('$') == std::string_view::npos) {
      if (value.empty() || value.find_first_of("\"'#") != std::string_view::npos) known = false;
      else images.emplace_back(value);
      return;
    }
    // ${NAME:-default}, the one form the template uses: the environment
    // first, then the .env file, then the default, each when not empty.
    const std::size_t sep = value.find(":-");
    if (value.substr(0, 2) != "${" || value.back() != '}' || sep == std::string_view::npos) {
      known = false;
      return;
    }
    const std::string name(value.substr(2, sep - 2));
    const std::string_view fallback = value.substr(sep + 2, value.size() - sep - 3);
    if (fallback.find_first_of("${}") != std::string_view::npos || unclear.count(name) != 0) {
      known = false;
      return;
    }
    std::string chosen;
    if (const char* set = getenv(name.c_str()); set && *set) {
      chosen = set;
    } else if (auto it = fromFile.find(name); it != fromFile.end() && !it->second.empty()) {
      chosen = it->second;
    } else {
      chosen = fallback;
    }
    if (chosen.empty() || chosen.find_first_of(" \t$") != std::string::npos) known = false;
    else images.push_back(std::move(chosen));
  });
  if (!known || images.empty()) return std::nullopt;
  return images;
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
