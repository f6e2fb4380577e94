/*
 * Builds a kit in two passes over its input files, because the manifest comes first in the archive
 * yet holds the size and digest of what follows. WriteKit has Measure read each input, serialises
 * and optionally signs the manifest, then has CopyMember stream the inputs into the tar while
 * hashing them again. The list of inputs and the manifest's members share one order, and the copy
 * step pairs them by index.
 */
#include "kit/kit_writer.h"

#include <unistd.h>

#include <vector>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "kit/kit_hash.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"

namespace varo {

namespace {

struct Input {
  std::string name;  // member name
  std::string path;
};

// The size and SHA-256 of one input file, read to its end.
Result<KitMember> Measure(const Input& in) {
  std::uint64_t size = 0;
  auto fd = OpenKitFile(in.path, size, /*followLink=*/true);
  if (!fd) return fd.error();
  auto sha = Sha256Stream::Start();
  if (!sha) return sha.error();
  std::vector<char> buf(kKitIoBuffer);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", in.path, errno);
    if (n == 0) break;
    // The size put in the manifest is the count of bytes hashed, not the one reported at opening,
    // so size and digest describe the same data.
    total += static_cast<std::uint64_t>(n);
    if (Error e = sha->Update(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return e;
  }
  auto hex = sha->FinishHex();
  if (!hex) return hex.error();
  return KitMember{in.name, total, *hex};
}

// Copies one input into the kit, hashing it again on the way.
Error CopyMember(KitTarWriter& tar, const Input& in, const KitMember& measured) {
  std::uint64_t size = 0;
  auto fd = OpenKitFile(in.path, size, /*followLink=*/true);
  if (!fd) return fd.error();
  auto sha = Sha256Stream::Start();
  if (!sha) return sha.error();
  // The writer is given the measured size, and the callback hashes the very pieces being copied,
  // so the digest below speaks for what went into the kit.
  if (Error e = tar.AddFileFrom(in.name, fd->get(), measured.size,
                                [&](std::string_view piece) { return sha->Update(piece); })) {
    return e.Wrap(in.path);
  }
  auto hex = sha->FinishHex();
  if (!hex) return hex.error();
  if (*hex != measured.sha256) return Error(QuoteText(in.path) + " changed while the kit was written");
  return Error();
}

}  // namespace

Result<KitManifest> WriteKit(const std::string& path, const KitContents& contents) {
  std::vector<Input> inputs = {{std::string(kKitImagesName), contents.imagesArchive}};
  if (!contents.debPackage.empty()) inputs.push_back({std::string(kKitDebName), contents.debPackage});

  KitManifest manifest = contents.manifest;
  // Entries the caller left in `members` are dropped; otherwise they would shift the indexes used
  // when copying.
  manifest.members.clear();
  for (const auto& in : inputs) {
    auto member = Measure(in);
    if (!member) return CodedError("E3028", member.error().message());
    manifest.members.push_back(std::move(*member));
  }
  // Serialised once: this same string is parsed as a check, signed and written, so the signature
  // covers exactly the bytes in the kit.
  const std::string bytes = SerializeKitManifest(manifest);
  // What the verifier will refuse is not written either.
  if (auto parsed = ParseKitManifest(bytes); !parsed) return CodedError("E3028", parsed.error().message());

  std::optional<std::string> signature;
  if (!contents.signingKey.empty()) {
    auto sig = SignKitManifest(contents.signingKey, bytes);
    if (!sig) return CodedError("E3029", sig.error().message());
    signature = std::move(*sig);
  }

  Error written = WriteFileWithSyncFrom(path, 0644, [&](int fd) -> Error {
    KitTarWriter tar(fd, contents.mtime);
    if (Error e = tar.AddFile(kKitManifestName, bytes)) return e;
    if (signature) {
      if (Error e = tar.AddFile(kKitSignatureName, *signature)) return e;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // An Error converts to true on failure, so the first input that changed or could not be read
      // ends the write, and the message comes out under E3028 below.
      if (Error e = CopyMember(tar, inputs[i], manifest.members[i])) return e;
    }
    return tar.Finish();
  });
  if (written) return CodedError("E3028", written.message());
  return manifest;
}

}  // namespace varo
