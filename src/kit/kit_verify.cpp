/*
 * Reads a kit archive once from front to back and returns a record of it only when the checks
 * pass. In VerifyKit each step rests on the one before: CheckSigner judges the raw manifest bytes
 * before they are parsed, the parsed manifest then supplies the architecture and the member list,
 * and the remaining members are hashed against that list. The resulting VerifiedKit keeps offsets
 * and digests, not an open file, so StreamKitMember opens the path again and repeats the digest
 * check. CheckLoadedImageIds reads no file and compares the manifest's images with a list from its
 * caller.
 */
#include "kit/kit_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "core/error_catalog.h"
#include "kit/kit_hash.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"

namespace varo {

namespace {

Error Malformed(const std::string& path, const std::string& detail) {
  return CodedError("E3020", QuoteText(path) + ": " + detail);
}

// The signature against the trust list: which key signed, or the refusal.
Error CheckSigner(VerifiedKit& kit, const std::string& manifestBytes, const std::optional<std::string>& signature,
                  const std::vector<std::string>& trustedKeys, bool allowUnsigned) {
  // An accepted unsigned kit leaves signerKeyId empty and trustedSigner false, which is how a
  // caller can tell it from a signed one.
  if (!signature) {
    if (trustedKeys.empty() || allowUnsigned) return Error();
    return CodedError("E3023", QuoteText(kit.path) + " has no " + std::string(kKitSignatureName));
  }
  // The key is taken out of these bytes below, so their length is settled first, whatever the
  // caller checked already.
  if (signature->size() != kKitSignatureSize) {
    return Malformed(kit.path, std::string(kKitSignatureName) + " is " + std::to_string(signature->size()) +
                                   " bytes, not " + std::to_string(kKitSignatureSize));
  }
  const std::string_view key = KitSignaturePublicKey(*signature);
  auto keyId = KitKeyId(key);
  if (!keyId) return CodedError("E3020", keyId.error().message());
  const bool trusted = std::find(trustedKeys.begin(), trustedKeys.end(), key) != trustedKeys.end();
  // With an empty trust list any key gets past this point, but its signature must still match.
  // allowUnsigned plays no part here: it excuses a missing signature, not one made by a key
  // outside the list.
  if (!trusted && !trustedKeys.empty()) {
    return CodedError("E3022", "key " + *keyId + " signed " + QuoteText(kit.path));
  }
  auto check = CheckKitSignature(manifestBytes, *signature);
  // A check that could not be carried out is E3020; one that ran and found a mismatch is E3021
  // below.
  if (!check) return CodedError("E3020", check.error().message());
  if (*check != KitSignatureCheck::kValid) {
    return CodedError("E3021",
                      std::string(kKitManifestName) + " of " + QuoteText(kit.path) + ", signed by key " + *keyId);
  }
  // Set only after the signature has matched, so a refusal never leaves a signer's name in the
  // record.
  kit.signerKeyId = *keyId;
  kit.trustedSigner = trusted;
  return Error();
}

}  // namespace

// The pointer leads into `members`, so it is valid only while this object lives and the vector is
// unchanged. Null means no such member.
const VerifiedKitMember* VerifiedKit::FindMember(std::string_view name) const {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

Result<VerifiedKit> VerifyKit(const std::string& path, const std::vector<std::string>& trustedKeys, bool allowUnsigned,
                              std::string_view hostArch) {
  VerifiedKit kit;
  kit.path = path;
  std::uint64_t fileSize = 0;
  auto fd = OpenKitFile(path, fileSize);
  if (!fd) return CodedError("E3020", fd.error().message());
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  KitTarReader tar(fd->get(), fileSize);

  auto first = tar.Next(kMaxKitManifestSize);
  if (!first) return Malformed(path, first.error().message());
  // Next answers on two levels: a failed Result is a read or format error, while an empty optional
  // is the end of the archive. An archive without entries therefore ends here too.
  if (!*first || (*first)->name != kKitManifestName) {
    return Malformed(path, "its first member is not " + std::string(kKitManifestName));
  }
  auto manifestBytes = tar.ReadAll();
  if (!manifestBytes) return Malformed(path, manifestBytes.error().message());

  // The signature, if any, comes next; a longer one is refused unread.
  auto next = tar.Next(UINT64_MAX);
  if (!next) return Malformed(path, next.error().message());
  std::optional<std::string> signature;
  // If the archive ends after the manifest, or another member follows it, `signature` stays empty
  // and CheckSigner decides whether that is acceptable.
  if (*next && (*next)->name == kKitSignatureName) {
    if ((*next)->size != kKitSignatureSize) {
      return Malformed(path, std::string(kKitSignatureName) + " is " + std::to_string((*next)->size) + " bytes, not " +
                                 std::to_string(kKitSignatureSize));
    }
    auto bytes = tar.ReadAll();
    if (!bytes) return Malformed(path, bytes.error().message());
    signature = std::move(*bytes);
  }

  // Trust first: nothing of an untrusted manifest is believed, not even
  // its architecture.
  if (Error e = CheckSigner(kit, *manifestBytes, signature, trustedKeys, allowUnsigned)) return e;
  auto manifest = ParseKitManifest(*manifestBytes);
  if (!manifest) return Malformed(path, manifest.error().message());
  kit.manifest = std::move(*manifest);
  // The texts must be equal, so `hostArch` has to be in Docker's form: "x86_64" would not match a
  // manifest that says "amd64".
  if (kit.manifest.architecture != hostArch) {
    return CodedError("E3026", QuoteText(path) + " is for " + kit.manifest.architecture + ", this device is " +
                                   std::string(hostArch));
  }

  std::set<std::string> seen;
  // Without a signature, the header read above is the first member's.
  Result<std::optional<KitTarEntry>> entry = signature ? tar.Next(UINT64_MAX) : std::move(next);
  // `entry` already holds a header when the loop starts, so Next runs in the step and not at the
  // top. Calling it first would skip a member: in an unsigned kit, the one read while looking for
  // the signature.
  for (;; entry = tar.Next(UINT64_MAX)) {
    if (!entry) return Malformed(path, entry.error().message());
    if (!*entry) break;
    const KitTarEntry& e = **entry;
    // A second manifest.json, or a signature anywhere but in second place, is refused here as
    // well, because ParseKitManifest lets neither name be listed.
    const KitMember* listed = kit.manifest.FindMember(e.name);
    if (!listed) return CodedError("E3025", "member " + e.name + " of " + QuoteText(path) + " is not in its manifest");
    seen.insert(e.name);
    if (e.size != listed->size) {
      return CodedError("E3024", "member " + e.name + " is " + std::to_string(e.size) + " bytes, the manifest says " +
                                     std::to_string(listed->size));
    }
    auto sha = Sha256Stream::Start();
    if (!sha) return CodedError("E3020", sha.error().message());
    if (Error err = tar.ReadData([&](std::string_view piece) { return sha->Update(piece); }, kKitIoBuffer)) {
      return Malformed(path, "member " + e.name + ": " + err.message());
    }
    auto hex = sha->FinishHex();
    if (!hex) return CodedError("E3020", hex.error().message());
    if (*hex != listed->sha256) {
      return CodedError("E3024", "member " + e.name + " has SHA-256 " + *hex + ", the manifest says " + listed->sha256);
    }
    // The offset is what lets StreamKitMember seek straight to the data later without walking the
    // tar again.
    kit.members.push_back(VerifiedKitMember{e.name, e.offset, e.size, *hex});
  }
  // The loop above catches members that are not listed; this one catches the reverse. If the
  // manifest lists two members and the archive holds only the first, the second is named here.
  for (const auto& m : kit.manifest.members) {
    if (!seen.count(m.name)) return CodedError("E3025", "member " + m.name + " is missing from " + QuoteText(path));
  }
  return kit;
}

Error StreamKitMember(const VerifiedKit& kit, std::string_view name,
                      const std::function<Error(std::string_view)>& sink) {
  const VerifiedKitMember* member = kit.FindMember(name);
  if (!member) return CodedError("E3025", "member " + std::string(name) + " is not in " + QuoteText(kit.path));
  std::uint64_t fileSize = 0;
  auto fd = OpenKitFile(kit.path, fileSize);
  if (!fd) return CodedError("E3020", fd.error().message());
  // Catches a file that has shrunk before the sink sees a byte. With offset 2048 and size 1000, a
  // file of 3000 bytes is refused, since the member would end at 3048.
  if (member->offset + member->size > fileSize) {
    return CodedError("E3024", "member " + member->name + " no longer fits in " + QuoteText(kit.path));
  }
  ::posix_fadvise(fd->get(), static_cast<off_t>(member->offset), static_cast<off_t>(member->size),
                  POSIX_FADV_SEQUENTIAL);
  if (::lseek(fd->get(), static_cast<off_t>(member->offset), SEEK_SET) < 0) {
    return CodedError("E3020", SystemError("seek", kit.path, errno).message());
  }
  auto sha = Sha256Stream::Start();
  if (!sha) return CodedError("E3020", sha.error().message());
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kKitIoBuffer, member->size)) + 1);
  std::uint64_t left = member->size;
  // A member of size zero skips the loop: the sink is never called, but the digest of no bytes is
  // still compared below.
  while (left > 0) {
    // Capping the read at `left` keeps whatever follows the member in the archive out of both the
    // sink and the digest.
    ssize_t n = ::read(fd->get(), buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CodedError("E3020", SystemError("read", kit.path, errno).message());
    if (n == 0) return CodedError("E3024", "member " + member->name + " ends early in " + QuoteText(kit.path));
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    left -= piece.size();
    if (Error e = sha->Update(piece)) return CodedError("E3020", e.message());
    // The sink's own error goes back as it is, without a kit code, so the caller can tell its
    // failure from a damaged kit.
    if (Error e = sink(piece)) return e;
  }
  auto hex = sha->FinishHex();
  if (!hex) return CodedError("E3020", hex.error().message());
  if (*hex != member->sha256) {
    return CodedError("E3024", "member " + member->name + " changed after it was verified: SHA-256 " + *hex +
                                   ", the manifest says " + member->sha256);
  }
  return Error();
}

Error CheckLoadedImageIds(const KitManifest& manifest, const std::vector<KitImage>& loaded) {
  // Two passes are needed. This one finds manifest images that are absent or have another ID; the
  // second finds loaded names the manifest does not have. Names are compared as exact text.
  for (const auto& want : manifest.images) {
    auto it = std::find_if(loaded.begin(), loaded.end(), [&](const KitImage& i) { return i.name == want.name; });
    if (it == loaded.end()) return CodedError("E3027", "image " + QuoteText(want.name) + " was not loaded");
    if (it->id != want.id) {
      return CodedError("E3027",
                        "image " + QuoteText(want.name) + " has ID " + it->id + ", the manifest says " + want.id);
    }
  }
  for (const auto& got : loaded) {
    if (!std::any_of(manifest.images.begin(), manifest.images.end(),
                     [&](const KitImage& i) { return i.name == got.name; })) {
      return CodedError("E3027", "image " + QuoteText(got.name) + " was loaded but is not in the manifest");
    }
  }
  return Error();
}

}  // namespace varo
