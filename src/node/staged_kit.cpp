#include "node/staged_kit.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "docker/output_filters.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"
#include "kit/manifest.h"
#include "node/diagnostic_output.h"
#include "node/output_stream.h"

namespace varo {

namespace {

// What the engine's store holds of a kit's concern: every image ID, and the
// ID each of the manifest's names points to (none when it names nothing).
struct ImageStore {
  std::set<std::string> ids;
  std::map<std::string, std::string> named;
};

Result<std::string> DockerOutput(NodeEnv& env, const Context& ctx, const std::vector<std::string>& args) {
  return env.command(ctx, "docker", args)->Output();
}

std::optional<std::string> ImageIdOf(NodeEnv& env, const Context& ctx, const std::string& reference) {
  auto id = DockerOutput(env, ctx, {"image", "inspect", "--format", "{{.Id}}", reference});
  if (!id.ok()) return std::nullopt;
  std::string trimmed(TrimSpace(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<ImageStore> ReadImageStore(NodeEnv& env, const Context& ctx, const KitManifest& manifest) {
  auto listing = DockerOutput(env, ctx, {"images", "-a", "--no-trunc", "-q"});
  if (!listing.ok()) return listing.error().Wrap("failed to list Docker's images");
  ImageStore store;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, end));
    if (!line.empty()) store.ids.emplace(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (const auto& image : manifest.images) {
    if (auto id = ImageIdOf(env, ctx, image.name)) store.named[image.name] = *id;
  }
  return store;
}

// What came in: the manifest's names with the IDs they point to now, and
// each new image no name of the manifest points to, by its ID.
std::vector<KitImage> LoadedImages(const KitManifest& manifest, const ImageStore& before, const ImageStore& after) {
  std::vector<KitImage> loaded;
  std::set<std::string> named;
  for (const auto& image : manifest.images) {
    auto it = after.named.find(image.name);
    if (it == after.named.end()) continue;
    loaded.push_back({image.name, it->second});
    named.insert(it->second);
  }
  for (const auto& id : after.ids) {
    if (!before.ids.contains(id) && !named.contains(id)) loaded.push_back({id, id});
  }
  return loaded;
}

// Puts the store back as `before` had it, as far as the load touched it:
// names of the manifest point where they pointed, a name the load added to
// an image that was there keeps that image, and the images the load added
// are removed. Returns what could not be undone, empty when all was.
std::string UndoLoad(NodeEnv& env, const KitManifest& manifest, const ImageStore& before) {
  // On its own clock: a load cut short by the operator is still undone.
  const Context ctx = Context::WithTimeout(Context::Background(), std::chrono::minutes(2));
  std::vector<std::string> failures;
  auto after = ReadImageStore(env, ctx, manifest);
  if (!after.ok()) return after.error().message();
  for (const auto& image : manifest.images) {
    auto was = before.named.find(image.name);
    auto now = after->named.find(image.name);
    if (was != before.named.end()) {
      if (now != after->named.end() && now->second == was->second) continue;
      if (!before.ids.contains(was->second) || !after->ids.contains(was->second)) continue;
      if (auto r = DockerOutput(env, ctx, {"tag", was->second, image.name}); !r.ok()) {
        failures.push_back(fmt::format("tag {} again: {}", image.name, r.error().message()));
      }
    } else if (now != after->named.end() && before.ids.contains(now->second)) {
      // The name alone goes, never an image that was there: only when the
      // image keeps another name is removing this one an untag.
      auto tags = DockerOutput(env, ctx, {"image", "inspect", "--format", "{{len .RepoTags}}", image.name});
      if (tags.ok() && std::string(TrimSpace(*tags)) != "1" && std::string(TrimSpace(*tags)) != "0") {
        if (auto r = DockerOutput(env, ctx, {"rmi", image.name}); !r.ok()) {
          failures.push_back(fmt::format("untag {}: {}", image.name, r.error().message()));
        }
      }
    }
  }
  for (const auto& id : after->ids) {
    if (before.ids.contains(id)) continue;
    if (auto r = DockerOutput(env, ctx, {"rmi", "-f", id}); !r.ok()) {
      failures.push_back(fmt::format("remove {}: {}", id, r.error().message()));
    }
  }
  return fmt::format("{}", fmt::join(failures, "; "));
}

// Streams the images archive out of the kit into gunzip and `docker load`,
// with progress from the load's output.
Error RunKitLoad(NodeEnv& env, const Context& ctx, const VerifiedKit& kit, const Progress& progress, double from,
                 double to) {
  auto gunzip = env.command(ctx, "gunzip", {"-c"});
  auto load = env.command(ctx, "docker", {"load"});

  auto feed = proc::MakePipe();
  if (!feed.ok()) return feed.error().Wrap("failed to create pipe");
  auto link = proc::MakePipe();
  if (!link.ok()) return link.error().Wrap("failed to create pipe");
  auto out = proc::MakePipe();
  if (!out.ok()) return out.error().Wrap("failed to create output pipe");
  gunzip->stdin_fd = feed->read.get();
  gunzip->stdout_fd = link->write.get();
  load->stdin_fd = link->read.get();
  load->stdout_fd = load->stderr_fd = out->write.get();

  if (Error e = gunzip->Start()) return e.Wrap("failed to start gunzip");
  feed->read.reset();
  link->write.reset();
  if (Error e = load->Start()) {
    feed->write.reset();  // gunzip ends at the end of its input
    link->read.reset();
    gunzip->Wait();
    return e.Wrap("failed to start docker load");
  }
  link->read.reset();
  out->write.reset();

  // The kit is fed on a thread of its own while this one reads the load's
  // output; a reader that went away fails its write (EPIPE), never the
  // program (SIGPIPE is blocked on the feeding thread alone).
  Error fed;
  bool sinkFailed = false;
  std::thread feeder([&kit, &fed, &sinkFailed, fd = std::move(feed->write)]() mutable {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    fed = StreamKitMember(kit, kKitImagesName, [&](std::string_view piece) {
      Error e = WriteAll(fd.get(), piece);
      sinkFailed = static_cast<bool>(e);
      return e;
    });
    fd.reset();
  });
  std::vector<std::string> tail = StreamImageProgress(ctx, out->read.get(), "Loading Docker images...", from, to,
                                                      progress);
  out->read.reset();
  Error loadErr = load->Wait();
  Error gunzipErr = gunzip->Wait();
  feeder.join();

  // A kit changed since its verification is the cause whatever the load
  // made of its bytes. A feed cut off because gunzip or the load ended is
  // read to its end once more: changed bytes may be why they ended.
  if (fed && !sinkFailed) return fed;
  if (sinkFailed) {
    if (Error changed = StreamKitMember(kit, kKitImagesName, [](std::string_view) { return Error(); })) {
      return changed;
    }
  }
  if (loadErr) {
    return CodedError("E3008", "docker load failed: " + ImageFailureDetail(tail, loadErr));
  }
  if (gunzipErr) return CodedError("E3008", gunzipErr.Wrap("gunzip failed").message());
  if (fed) return CodedError("E3008", fed.message());
  return Error();
}

}  // namespace

std::string StagedKitPath(const InstallLayout& layout) {
  return layout.InstallRoot + "/" + std::string(kStagedKitName);
}

std::optional<std::string> FindInstallKit(const InstallLayout& layout, const std::string& namedKit) {
  if (!namedKit.empty()) return namedKit;
  const std::string staged = StagedKitPath(layout);
  struct stat st {};
  if (::lstat(staged.c_str(), &st) != 0) return std::nullopt;
  return staged;
}

Result<VerifiedKit> VerifyInstallKit(const std::string& path, bool allowUnsigned) {
  auto keys = BuiltInTrustedKitKeys();
  if (!keys.ok()) return CodedError("E3020", "the build's trusted kit keys: " + keys.error().message());
  return VerifyKit(path, *keys, allowUnsigned, HostDockerArchitecture());
}

std::vector<std::string> KitReportLines(const VerifiedKit& kit) {
  const KitManifest& m = kit.manifest;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("kit {}: every member's size and SHA-256 match its manifest", kit.path));
  if (kit.signerKeyId.empty()) {
    lines.emplace_back("unsigned (accepted: no key is trusted or the install file allows unsigned kits)");
  } else if (kit.trustedSigner) {
    lines.push_back(fmt::format("signed by trusted key {}", kit.signerKeyId));
  } else {
    lines.push_back(
        fmt::format("signed by key {} (its signature is valid; this build trusts no key)", kit.signerKeyId));
  }
  lines.push_back(fmt::format("node {}, made by activator {} for {} on {}", m.nodeVersion, m.activatorVersion,
                              m.architecture, m.created));
  for (const auto& image : m.images) lines.push_back(fmt::format("image {} {}", image.name, image.id));
  return lines;
}

Error LoadKitImages(NodeEnv& env, const Context& ctx, const VerifiedKit& kit, const Progress& progress, double from,
                    double to) {
  auto before = ReadImageStore(env, ctx, kit.manifest);
  if (!before.ok()) return CodedError("E3008", before.error().message());

  Error failed = RunKitLoad(env, ctx, kit, progress, from, to);
  if (!failed) {
    auto after = ReadImageStore(env, ctx, kit.manifest);
    if (!after.ok()) {
      failed = CodedError("E3008", after.error().message());
    } else {
      failed = CheckLoadedImageIds(kit.manifest, LoadedImages(kit.manifest, *before, *after));
    }
  }
  if (!failed) {
    progress.Stage("Docker images loaded.", to);
    return Error();
  }
  const std::string left = UndoLoad(env, kit.manifest, *before);
  if (left.empty()) return failed;
  return Error(failed.message() + "; the images it loaded could not all be removed: " + left, failed.kind());
}

void RemoveStagedKit(const InstallLayout& layout, const VerifiedKit& kit) {
  if (kit.path != StagedKitPath(layout)) return;
  if (::unlink(kit.path.c_str()) != 0 && errno != ENOENT) {
    warnf(fmt::format("Warning: failed to remove staged kit {}: {}\n", kit.path,
                      SystemError("remove", kit.path, errno).message()));
  }
}

}  // namespace varo
