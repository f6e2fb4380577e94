/*
 * Builds an offline kit from the Docker images a node needs and reports how that went. The image
 * names come from the Compose template and .env, or from docker compose config when the text alone
 * does not settle them. Each image is then inspected, and pulled if that fails, before docker save
 * runs through gzip into a temporary file beside the kit. WriteKit packs that file with the
 * manifest, and it is removed as MakeKit returns. RunMakeKitCommand calls MakeKit, reads a signed
 * kit back and prints text or JSON.
 */
#include "ops/make_kit.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "varo/build_config.h"
#include "content/compiled_info.h"
#include "content/compose_images.h"
#include "content/embedded.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/json_util.h"
#include "docker/output_filters.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"
#include "kit/kit_verify.h"
#include "kit/kit_writer.h"
#include "node/compose_command.h"
#include "ops/run_result.h"

namespace varo {

namespace {

// 1 << 20 is 1,048,576 bytes, the limit given to ReadNodeFile for the .env.
constexpr std::size_t kMaxEnvBytes = std::size_t(1) << 20;

Error KitError(const std::string& detail) { return CodedError("E3028", detail); }

// What the command printed explains a failure best; the run's own error stands in when the output
// is blank, so the message never ends in nothing.
std::string CommandDetail(const proc::CombinedResult& run) {
  std::string out(TrimSpace(run.output));
  return out.empty() ? run.err.message() : out;
}

// The Z in the format is literal and holds because gmtime_r gives UTC. A time of 0 becomes
// 1970-01-01T00:00:00Z, 20 characters and a null, well within the buffer.
std::string UtcNow(std::time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// `docker image inspect` of one field; nullopt when the image is missing.
std::optional<std::string> InspectImage(NodeEnv& env, const Context& ctx, const std::string& name, const char* format) {
  // Any failure of the command counts as a missing image, so MakeKit goes on to pull, and the
  // pull's message tells the real cause.
  auto out = env.command(ctx, "docker", {"image", "inspect", "--format", format, name})->Output();
  if (!out.ok()) return std::nullopt;
  return std::string(TrimSpace(*out));
}

// `docker save` of `names` through gzip into `fd` (borrowed).
Error SaveImages(NodeEnv& env, const Context& ctx, const std::vector<std::string>& names, int fd) {
  std::vector<std::string> args = {"save"};
  args.insert(args.end(), names.begin(), names.end());
  auto save = env.command(ctx, "docker", args);
  auto gzip = env.command(ctx, "gzip", {"-c"});
  auto link = proc::MakePipe();
  if (!link.ok()) return link.error().Wrap("failed to create pipe");
  auto saveErr = save->StderrPipe();
  if (!saveErr.ok()) return saveErr.error().Wrap("failed to create pipe");
  save->stdout_fd = link->write.get();
  gzip->stdin_fd = link->read.get();
  gzip->stdout_fd = fd;
  // gzip starts first, so the pipe has its reader before docker save writes to it.
  if (Error e = gzip->Start()) return e.Wrap("failed to start gzip");
  // With this copy closed, gzip holds the read end alone: if it dies, docker save gets a write
  // error instead of blocking on a full pipe.
  link->read.reset();
  if (Error e = save->Start()) {
    // gzip sees the end of its input once no write end is open; without this reset the Wait below
    // would hang.
    link->write.reset();
    gzip->Wait();
    return e.Wrap("failed to start docker save");
  }
  // Here too the parent's write end must go, or gzip would keep waiting after docker save has
  // exited.
  link->write.reset();
  // Read before the Wait, since a docker save blocked on a full standard error pipe would never
  // exit.
  auto errText = ReadOpenDescriptor(saveErr->get(), "docker save", std::size_t(64) << 10);
  // Both children are waited for before either result is judged, so neither is left behind as a
  // zombie.
  Error saved = save->Wait();
  Error zipped = gzip->Wait();
  // Checked before gzip's result, because gzip can succeed on a stream that docker save cut short.
  if (saved) {
    std::string detail = errText.ok() ? std::string(TrimSpace(*errText)) : std::string();
    return Error("docker save failed: " + (detail.empty() ? saved.message() : detail));
  }
  if (zipped) return zipped.Wrap("gzip failed");
  return Error();
}

// A temporary file beside `output` that is removed when this goes away.
class TempBeside {
 public:
  // For /srv/node.kit the pattern is /srv/.node.kit.images-XXXXXX; mkostemp replaces the X's
  // inside `path` itself, so the object keeps the real name for its later unlink.
  static Result<TempBeside> Make(const std::string& output) {
    std::string path = DirName(output) + "/." + BaseName(output) + ".images-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return SystemError("create", path, errno);
    return TempBeside(std::move(path), proc::UniqueFd(fd));
  }
  // The exchange leaves the source with an empty path, so its destructor does not delete the file
  // the new object now owns. A plain move would not promise an empty string.
  TempBeside(TempBeside&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), fd_(std::move(other.fd_)) {}
  TempBeside& operator=(TempBeside&&) = delete;
  ~TempBeside() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  TempBeside(std::string path, proc::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  proc::UniqueFd fd_;
};

}  // namespace

Result<std::vector<std::string>> NodeImageNames(NodeEnv& env, const Context& ctx) {
  const InstallLayout& p = env.layout;
  std::string envText(content::EnvFileContent());
  struct stat st {};
  // When lstat fails, the compiled-in .env text stays in use. A file that exists but cannot be
  // read is an error instead, as falling back could name other images than the node's.
  if (::lstat(p.EnvFilePath.c_str(), &st) == 0) {
    auto text = ReadNodeFile(p.EnvFilePath, kMaxEnvBytes);
    if (!text.ok()) return KitError("the node's .env: " + text.error().message());
    envText = std::move(*text);
  }
  // No value means the names need Compose and the code goes on below; a value holding an empty
  // list is an error.
  if (auto images = ResolveComposeImages(content::ComposeTemplate(), envText,
                                         [](const char* name) { return std::getenv(name); })) {
    if (images->empty()) return KitError("the Compose template names no image");
    return *images;
  }
  // lstat does not follow links, so a symbolic link at this path is refused like a missing file.
  if (::lstat(p.ComposeFilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return KitError("the image names in " + p.EnvFilePath + " need Compose to resolve them, and " + p.ComposeFilePath +
                    " is not in place");
  }
  auto resolved = ComposeCmd(env, ctx, {"-f", p.ComposeFilePath, "config"})->Output();
  if (!resolved.ok()) return KitError("docker compose config failed: " + resolved.error().message());
  auto images = ImagesInComposeConfig(*resolved);
  if (images.empty()) return KitError("the node's Compose file names no image");
  return images;
}

Result<KitManifest> MakeKit(NodeEnv& env, const Context& ctx, const MakeKitRequest& request,
                            std::vector<MadeKitImage>& images) {
  // Emptied first and filled as the loop goes, so after a failure the caller holds just the images
  // this call got to.
  images.clear();
  if (request.output.empty()) return KitError("no kit file named");
  // The inputs first: a bad key or package is found before any pull.
  if (!request.signKey.empty()) {
    // A trial signature over empty text, thrown away, shows whether the key works.
    auto probe = SignKitManifest(request.signKey, "");
    if (!probe.ok()) return CodedError("E3029", probe.error().message());
  }
  if (!request.debPackage.empty()) {
    // Opened only as a check; WriteKit later receives the path, not this handle.
    std::uint64_t size = 0;
    auto deb = OpenKitFile(request.debPackage, size, true);
    if (!deb.ok()) return KitError(deb.error().message());
  }

  auto names = NodeImageNames(env, ctx);
  if (!names.ok()) return names.error();
  std::string architecture;
  for (const std::string& name : *names) {
    MadeKitImage made;
    made.image.name = name;
    auto id = InspectImage(env, ctx, name, "{{.Id}}");
    if (!id) {
      proc::CombinedResult pull = env.command(ctx, "docker", {"pull", name})->CombinedOutput();
      if (pull.err) return KitError("docker pull " + name + " failed: " + CommandDetail(pull));
      made.pulled = true;
      // The first inspection gave no id, so the engine is asked again now that the image should be
      // there.
      id = InspectImage(env, ctx, name, "{{.Id}}");
      if (!id) return KitError("image " + QuoteText(name) + " is missing after its pull");
    }
    made.image.id = *id;
    auto arch = InspectImage(env, ctx, name, "{{.Architecture}}");
    if (!arch || arch->empty()) return KitError("the architecture of image " + QuoteText(name) + " is unknown");
    // Added before the architectures are compared, so an image that does not match is in the list
    // as well.
    images.push_back(made);
    // The first image sets the architecture for the kit: amd64 followed by arm64 ends in the error
    // below.
    if (architecture.empty()) {
      architecture = *arch;
    } else if (*arch != architecture) {
      return KitError(fmt::format("image {} is for {}, the others for {}", QuoteText(name), *arch, architecture));
    }
  }

  // `temp` must outlive the WriteKit call, because `contents` carries only its path; each return
  // from here on deletes the file.
  auto temp = TempBeside::Make(request.output);
  if (!temp.ok()) return KitError(temp.error().message());
  if (Error e = SaveImages(env, ctx, *names, temp->fd())) return KitError(e.message());

  // One clock reading serves both the manifest's creation time and `mtime`, so the two agree.
  const std::time_t now = std::time(nullptr);
  KitContents contents;
  contents.manifest.nodeVersion = std::string(content::CompiledNodeVersion());
  contents.manifest.activatorVersion = std::string(build::kVersion);
  contents.manifest.architecture = architecture;
  contents.manifest.created = UtcNow(now);
  for (const auto& made : images) contents.manifest.images.push_back(made.image);
  contents.imagesArchive = temp->path();
  contents.debPackage = request.debPackage;
  contents.signingKey = request.signKey;
  contents.mtime = now;
  return WriteKit(request.output, contents);
}

int RunMakeKitCommand(NodeEnv& env, const Context& ctx, const MakeKitRequest& request) {
  std::vector<MadeKitImage> images;
  auto made = MakeKit(env, ctx, request, images);
  // Who signed it, read back from the kit as written: verifying it against
  // no trusted key still checks the signature and names its key.
  std::string signer;
  if (made.ok() && !request.signKey.empty()) {
    auto written = VerifyKit(request.output, {}, true, made->architecture);
    if (!written.ok()) {
      // Replacing the result with the error sends a kit that fails its check down the failure
      // path, with exit status 1.
      made = written.error();
    } else {
      signer = written->signerKeyId;
    }
  }
  if (request.json) {
    OrderedJson out = OrderedJson::object();
    out["kit"] = request.output;
    OrderedJson list = OrderedJson::array();
    // Listed on failure too, which shows what was already pulled by then.
    for (const auto& i : images) list.push_back({{"name", i.image.name}, {"id", i.image.id}, {"pulled", i.pulled}});
    out["images"] = list;
    if (made.ok()) {
      out["architecture"] = made->architecture;
      out["nodeVersion"] = made->nodeVersion;
      out["signedBy"] = signer.empty() ? OrderedJson(nullptr) : OrderedJson(signer);
      out["error"] = nullptr;
    } else {
      // A failure has no architecture, nodeVersion or signedBy key; on success `error` is present
      // as null.
      out["error"] = {{"code", ErrorCodeOf(made.error().message())}, {"message", made.error().message()}};
    }
    std::string text = DumpJsonControlsEscaped(out, 2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return made.ok() ? 0 : 1;
  }
  if (!made.ok()) {
    std::fprintf(stderr, "Error: %s\n", made.error().message().c_str());
    return 1;
  }
  // Three images with one pulled print as "3 images (1 pulled)".
  std::size_t pulled = 0;
  for (const auto& i : images) pulled += i.pulled ? 1 : 0;
  std::printf("%s\n", fmt::format("Kit written to {}: node {} for {}, {} images ({} pulled), {}", request.output,
                                  made->nodeVersion, made->architecture, images.size(), pulled,
                                  signer.empty() ? std::string("unsigned") : "signed by key " + signer)
                          .c_str());
  return 0;
}

}  // namespace varo
