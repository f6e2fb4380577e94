#include "kit/kit_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit_hash.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"
#include "kit_fixture.h"

namespace varo {
namespace {

using kittest::BaseManifest;
using kittest::DevelopmentKey;
using kittest::DevelopmentPublicKey;
using kittest::EndMarker;
using kittest::MakeKit;
using kittest::Padded;
using kittest::RawHeader;
using kittest::UntrustedKey;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::TempDir;

const std::vector<std::string> kTrustDev = {DevelopmentPublicKey()};

std::string Sha256Hex(std::string_view data) {
  auto sha = Sha256Stream::Start();
  EXPECT_TRUE(sha.ok());
  EXPECT_FALSE(sha->Update(data));
  return sha->FinishHex().value();
}

std::string KeyIdOf(const std::string& pem) {
  return KitKeyId(KitSignaturePublicKey(SignKitManifest(pem, "x").value())).value();
}

// An archive of the given members in order, each with a raw header, so it
// may hold what the writer never writes.
std::string TarOf(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) out += RawHeader(name, '0', data.size()) + Padded(data);
  return out + EndMarker();
}

// A manifest listing `members` with their real sizes and digests.
std::string ManifestFor(const std::vector<std::pair<std::string, std::string>>& members,
                        const std::string& arch = "amd64") {
  KitManifest m = BaseManifest(arch);
  m.members.clear();
  for (const auto& [name, data] : members) m.members.push_back({name, data.size(), Sha256Hex(data)});
  return SerializeKitManifest(m);
}

// Where each member's data lies in a kit file, by name.
std::vector<KitTarEntry> EntriesOf(const std::string& path) {
  std::vector<KitTarEntry> out;
  std::uint64_t size = 0;
  auto fd = OpenKitFile(path, size);
  EXPECT_TRUE(fd.ok());
  KitTarReader tar(fd->get(), size);
  for (auto e = tar.Next(UINT64_MAX); e.ok() && *e; e = tar.Next(UINT64_MAX)) out.push_back(**e);
  return out;
}

std::uint64_t OffsetOf(const std::string& path, const std::string& name) {
  for (const auto& e : EntriesOf(path)) {
    if (e.name == name) return e.offset;
  }
  ADD_FAILURE() << "no member " << name;
  return 0;
}

std::string CodeOf(const Error& e) { return e.message().substr(0, 7); }

TEST(VerifyKit, MadeKitVerifiesWithWhereEachMemberLies) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  auto kit = VerifyKit(path, kTrustDev, false, "amd64");
  ASSERT_TRUE(kit.ok()) << kit.error().message();
  EXPECT_EQ(kit->signerKeyId, KeyIdOf(DevelopmentKey()));
  EXPECT_TRUE(kit->trustedSigner);
  EXPECT_EQ(kit->manifest.images.size(), 3u);
  ASSERT_EQ(kit->members.size(), 2u);
  const VerifiedKitMember* images = kit->FindMember("images.tar.gz");
  ASSERT_NE(images, nullptr);
  const std::string file = kittest::ReadBytes(path);
  EXPECT_EQ(file.substr(images->offset, images->size), kittest::ReadBytes(dir / "images.tar.gz"));
  EXPECT_EQ(images->sha256, Sha256Hex(kittest::ReadBytes(dir / "images.tar.gz")));
  const VerifiedKitMember* deb = kit->FindMember("varo-node-activator.deb");
  ASSERT_NE(deb, nullptr);
  EXPECT_EQ(file.substr(deb->offset, deb->size), std::string(700, 'd'));
  // The layout the documentation gives.
  std::vector<std::string> names;
  for (const auto& e : EntriesOf(path)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "manifest.json.sig", "images.tar.gz",
                                             "varo-node-activator.deb"}));
}

// One byte changed anywhere in a signed kit is refused, each with its code.
TEST(VerifyKit, OneChangedByteInEachMemberIsRefused) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  const std::uint64_t manifest = OffsetOf(path, "manifest.json");
  const std::uint64_t sig = OffsetOf(path, "manifest.json.sig");
  const std::uint64_t images = OffsetOf(path, "images.tar.gz");
  const std::uint64_t deb = OffsetOf(path, "varo-node-activator.deb");
  const std::uint64_t end = kittest::ReadBytes(path).size();
  struct Case {
    std::string name;
    std::uint64_t offset;
    std::string want;  // the code
  };
  const std::vector<Case> cases = {
      {"manifest, first byte", manifest, "[E3021] "},
      {"manifest, a digest", manifest + kittest::ReadBytes(path).substr(manifest).find("sha256\": \"") + 12,
       "[E3021] "},
      {"signature's key", sig + 3, "[E3022] "},
      {"signature itself", sig + 40, "[E3021] "},
      {"images, first byte", images, "[E3024] "},
      {"images, last byte", images + 3000 + 12, "[E3024] "},
      {"package", deb + 350, "[E3024] "},
      {"images header name", images - 512 + 1, "[E3020] "},
      {"images header size", images - 512 + 130, "[E3020] "},
      {"end marker", end - 1, "[E3020] "},
  };
  for (const auto& c : cases) {
    kittest::FlipByte(path, c.offset);
    auto kit = VerifyKit(path, kTrustDev, false, "amd64");
    kittest::FlipByte(path, c.offset);
    ASSERT_FALSE(kit.ok()) << c.name;
    EXPECT_THAT(kit.error().message(), StartsWith(c.want)) << c.name;
  }
  // Every change undone, the kit verifies again.
  EXPECT_TRUE(VerifyKit(path, kTrustDev, false, "amd64").ok());
}

TEST(VerifyKit, MemberErrorsNameTheMemberAndWhatDiffers) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  kittest::FlipByte(path, OffsetOf(path, "varo-node-activator.deb"));
  auto kit = VerifyKit(path, kTrustDev, false, "amd64");
  ASSERT_FALSE(kit.ok());
  EXPECT_THAT(kit.error().message(),
              StartsWith("[E3024] A member of the install kit differs from its manifest. Copy the kit again: member "
                         "varo-node-activator.deb has SHA-256 "));
  EXPECT_THAT(kit.error().message(), HasSubstr(", the manifest says " + Sha256Hex(std::string(700, 'd'))));
}

// Who signed against whom the build trusts and what the install file allows.
TEST(VerifyKit, TrustDecidesSignedAndUnsignedKits) {
  struct Case {
    std::string name;
    std::string key;  // signing key; empty: unsigned
    std::vector<std::string> trusted;
    bool allowUnsigned;
    std::string want;  // error start; empty: accepted
    bool trustedSigner;
  };
  const std::string untrustedId = KeyIdOf(UntrustedKey());
  const std::vector<Case> cases = {
      {"signed by the trusted key", DevelopmentKey(), kTrustDev, false, "", true},
      {"signed by another key", UntrustedKey(), kTrustDev, false,
       "[E3022] The install kit is signed by a key this build does not trust: key " + untrustedId, false},
      {"another key, unsigned allowed", UntrustedKey(), kTrustDev, true, "[E3022] ", false},
      {"unsigned, a key trusted", "", kTrustDev, false,
       "[E3023] The install kit is unsigned and this build accepts only signed kits. Use a signed kit, or set "
       "\"AllowUnsignedKit\": true in the install file",
       false},
      {"unsigned, allowed", "", kTrustDev, true, "", false},
      {"unsigned, no key trusted", "", {}, false, "", false},
      {"signed, no key trusted", UntrustedKey(), {}, false, "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = MakeKit(dir, c.key);
    auto kit = VerifyKit(path, c.trusted, c.allowUnsigned, "amd64");
    if (c.want.empty()) {
      ASSERT_TRUE(kit.ok()) << c.name << ": " << kit.error().message();
      EXPECT_EQ(kit->trustedSigner, c.trustedSigner) << c.name;
      EXPECT_EQ(kit->signerKeyId, c.key.empty() ? "" : KeyIdOf(c.key)) << c.name;
    } else {
      ASSERT_FALSE(kit.ok()) << c.name;
      EXPECT_THAT(kit.error().message(), StartsWith(c.want)) << c.name;
    }
  }
  // A build that trusts no key still refuses a signature that does not
  // match the key it carries.
  TempDir dir;
  const std::string path = MakeKit(dir, UntrustedKey());
  kittest::FlipByte(path, OffsetOf(path, "manifest.json") + 2);
  EXPECT_EQ(CodeOf(VerifyKit(path, {}, true, "amd64").error()), "[E3021]");
}

TEST(VerifyKit, SignatureOfOtherBytesIsRefused) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> members = {{"images.tar.gz", "imgs"}};
  const std::string manifest = ManifestFor(members);
  const std::string sig = SignKitManifest(DevelopmentKey(), manifest + " ").value();
  std::vector<std::pair<std::string, std::string>> all = {{"manifest.json", manifest}, {"manifest.json.sig", sig}};
  all.insert(all.end(), members.begin(), members.end());
  kittest::WriteBytes(dir / "kit.tar", TarOf(all));
  auto kit = VerifyKit(dir / "kit.tar", kTrustDev, false, "amd64");
  ASSERT_FALSE(kit.ok());
  EXPECT_THAT(kit.error().message(),
              HasSubstr("[E3021] The install kit's signature does not match its manifest. The kit was changed after it "
                        "was signed: manifest.json of "));
  EXPECT_THAT(kit.error().message(), HasSubstr("signed by key " + KeyIdOf(DevelopmentKey())));
}

TEST(VerifyKit, KitForAnotherArchitectureIsRefused) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey(), false, "arm64");
  auto kit = VerifyKit(path, kTrustDev, false, "amd64");
  ASSERT_FALSE(kit.ok());
  EXPECT_EQ(kit.error().message(), "[E3026] The install kit is for another architecture: " + QuoteText(path) +
                                       " is for arm64, this device is amd64");
  EXPECT_TRUE(VerifyKit(path, kTrustDev, false, "arm64").ok());
}

// Kits whose layout is wrong, made by hand (unsigned, with unsigned kits
// allowed, so that only the layout decides).
TEST(VerifyKit, WrongLayoutIsRefused) {
  const std::string imgs = "image bytes";
  const std::string deb = "package bytes";
  const std::vector<std::pair<std::string, std::string>> both = {{"images.tar.gz", imgs},
                                                                 {"varo-node-activator.deb", deb}};
  const std::string manifest = ManifestFor(both);
  const std::string imagesOnly = ManifestFor({{"images.tar.gz", imgs}});
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"member missing", TarOf({{"manifest.json", manifest}, {"images.tar.gz", imgs}}),
       "[E3025] A member of the install kit is missing or not listed in its manifest: member varo-node-activator.deb "
       "is missing from "},
      {"member not listed", TarOf({{"manifest.json", imagesOnly}, {"images.tar.gz", imgs}, {"extra.sh", "x"}}),
       "[E3025] A member of the install kit is missing or not listed in its manifest: member extra.sh of "},
      {"member shorter than listed",
       TarOf({{"manifest.json", manifest}, {"images.tar.gz", imgs.substr(1)}, {"varo-node-activator.deb", deb}}),
       "[E3024] A member of the install kit differs from its manifest. Copy the kit again: member images.tar.gz is "
       "10 bytes, the manifest says 11"},
      {"member twice", TarOf({{"manifest.json", imagesOnly}, {"images.tar.gz", imgs}, {"images.tar.gz", imgs}}),
       "[E3020] The install kit is malformed or could not be read: "},
      {"manifest not first", TarOf({{"images.tar.gz", imgs}, {"manifest.json", imagesOnly}}),
       "[E3020] The install kit is malformed or could not be read: "},
      {"manifest not JSON", TarOf({{"manifest.json", "{"}, {"images.tar.gz", imgs}}), "[E3020] "},
      {"traversal name", TarOf({{"manifest.json", imagesOnly}, {"../images.tar.gz", imgs}}), "[E3020] "},
      {"signature of the wrong size", TarOf({{"manifest.json", imagesOnly}, {"manifest.json.sig", "short"}}),
       "[E3020] "},
      {"empty file", "", "[E3020] "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    kittest::WriteBytes(dir / "kit.tar", c.archive);
    auto kit = VerifyKit(dir / "kit.tar", {}, true, "amd64");
    ASSERT_FALSE(kit.ok()) << c.name;
    EXPECT_THAT(kit.error().message(), StartsWith(c.want)) << c.name;
  }
  EXPECT_THAT(VerifyKit(dir / "kit.tar", {}, true, "amd64").error().message(), HasSubstr("ends early"));
  kittest::WriteBytes(dir / "kit.tar",
                      TarOf({{"manifest.json", manifest}, {"images.tar.gz", imgs}, {"varo-node-activator.deb", deb}}));
  EXPECT_TRUE(VerifyKit(dir / "kit.tar", {}, true, "amd64").ok());
}

// A kit unpacked and packed again with GNU tar in ustar form (as an
// operator might to look inside) still verifies: its headers differ in
// every field the writer fills but keep names, sizes and data.
TEST(VerifyKit, KitRepackedByGnuTarVerifies) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  ASSERT_EQ(::mkdir((dir / "unpacked").c_str(), 0755), 0);
  const std::string unpack = "tar -xf " + path + " -C " + (dir / "unpacked");
  const std::string repack = "tar --format=ustar -cf " + (dir / "repacked.tar") + " -C " + (dir / "unpacked") +
                             " manifest.json manifest.json.sig images.tar.gz varo-node-activator.deb";
  ASSERT_EQ(std::system(unpack.c_str()), 0);
  ASSERT_EQ(std::system(repack.c_str()), 0);
  auto kit = VerifyKit(dir / "repacked.tar", kTrustDev, false, "amd64");
  ASSERT_TRUE(kit.ok()) << kit.error().message();
  EXPECT_EQ(kit->members.size(), 2u);
  // Packed in another order, the signature no longer follows the manifest.
  const std::string reordered = "tar --format=ustar -cf " + (dir / "reordered.tar") + " -C " + (dir / "unpacked") +
                                " manifest.json images.tar.gz manifest.json.sig varo-node-activator.deb";
  ASSERT_EQ(std::system(reordered.c_str()), 0);
  EXPECT_EQ(CodeOf(VerifyKit(dir / "reordered.tar", kTrustDev, false, "amd64").error()), "[E3023]");
}

// A member whose header claims far more than the manifest lists is refused
// from the header: the kit is a sparse file of 8 GiB whose member data is a
// hole, and the refusal names the header's size, not a digest.
TEST(VerifyKit, OversizedMemberIsRefusedUnread) {
  TempDir dir;
  const std::string manifest = ManifestFor({{"images.tar.gz", "small"}});
  const std::uint64_t claimed = 077777777777ull;
  const std::string head = RawHeader("manifest.json", '0', manifest.size()) + Padded(manifest) +
                           RawHeader("images.tar.gz", '0', claimed);
  const std::string path = dir / "kit.tar";
  kittest::WriteBytes(path, head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + claimed + 1 + 1024 + 511)), 0);
  auto kit = VerifyKit(path, {}, true, "amd64");
  ASSERT_FALSE(kit.ok());
  EXPECT_EQ(
      kit.error().message(),
      "[E3024] A member of the install kit differs from its manifest. Copy the kit again: member images.tar.gz is "
      "8589934591 bytes, the manifest says 5");
}

TEST(VerifyKit, KitThatIsNotARegularFileIsRefused) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link.tar").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.tar").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : {Case{dir / "link.tar", "is a symbolic link"}, Case{dir / "fifo.tar", "not a regular file"},
                        Case{dir.path(), "not a regular file"}, Case{dir / "none.tar", "no such file"}}) {
    auto kit = VerifyKit(c.path, kTrustDev, false, "amd64");
    ASSERT_FALSE(kit.ok()) << c.path;
    EXPECT_THAT(kit.error().message(), StartsWith("[E3020] ")) << c.path;
    EXPECT_THAT(kit.error().message(), HasSubstr(c.want)) << c.path;
  }
}

TEST(StreamKitMember, GivesTheVerifiedBytesAndNoticesLaterChanges) {
  TempDir dir;
  const std::string path = MakeKit(dir, DevelopmentKey());
  auto kit = VerifyKit(path, kTrustDev, false, "amd64");
  ASSERT_TRUE(kit.ok()) << kit.error().message();
  auto collect = [&](std::string& out) {
    return StreamKitMember(*kit, "images.tar.gz", [&](std::string_view piece) {
      out.append(piece);
      return Error();
    });
  };
  std::string streamed;
  EXPECT_FALSE(collect(streamed));
  EXPECT_EQ(streamed, kittest::ReadBytes(dir / "images.tar.gz"));

  // The kit changed after it was verified: the stream ends in a refusal.
  kittest::FlipByte(path, kit->FindMember("images.tar.gz")->offset + 100);
  std::string changed;
  Error err = collect(changed);
  EXPECT_THAT(err.message(), StartsWith("[E3024] "));
  EXPECT_THAT(err.message(), HasSubstr("member images.tar.gz changed after it was verified"));
  EXPECT_EQ(changed.size(), streamed.size());

  // A sink's own failure ends the stream with that failure.
  Error stop = StreamKitMember(*kit, "images.tar.gz", [](std::string_view) { return Error("pipe closed"); });
  EXPECT_EQ(stop.message(), "pipe closed");
  EXPECT_THAT(StreamKitMember(*kit, "other", [](std::string_view) { return Error(); }).message(),
              StartsWith("[E3025] "));
  // Cut short, the kit ends before the member does.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kit->FindMember("images.tar.gz")->offset + 10)), 0);
  EXPECT_THAT(StreamKitMember(*kit, "images.tar.gz", [](std::string_view) { return Error(); }).message(),
              HasSubstr("no longer fits"));
}

TEST(CheckLoadedImageIds, EveryImageWithItsIdAndNothingElse) {
  const KitManifest m = BaseManifest();
  const std::vector<KitImage> exact = m.images;
  struct Case {
    std::string name;
    std::vector<KitImage> loaded;
    std::string want;  // empty: accepted
  };
  std::vector<KitImage> otherId = exact;
  otherId[1].id = "sha256:" + std::string(64, 'd');
  std::vector<KitImage> missing(exact.begin(), exact.end() - 1);
  std::vector<KitImage> extra = exact;
  extra.push_back({"evil/image:latest", "sha256:" + std::string(64, 'e')});
  std::vector<KitImage> reordered = {exact[2], exact[0], exact[1]};
  const std::vector<Case> cases = {
      {"all as listed", exact, ""},
      {"in another order", reordered, ""},
      {"an ID differs", otherId,
       "[E3027] A loaded Docker image differs from the install kit's manifest: image "
       "\"registry.varo.example/system-agent:3.4.1\" has ID sha256:" +
           std::string(64, 'd') + ", the manifest says sha256:" + std::string(64, 'b')},
      {"one not loaded", missing,
       "[E3027] A loaded Docker image differs from the install kit's manifest: image "
       "\"containrrr/watchtower:1.7.1\" was not loaded"},
      {"one more loaded", extra,
       "[E3027] A loaded Docker image differs from the install kit's manifest: image "
       "\"evil/image:latest\" was loaded but is not in the manifest"},
  };
  for (const auto& c : cases) {
    Error e = CheckLoadedImageIds(m, c.loaded);
    EXPECT_EQ(e.message(), c.want) << c.name;
    EXPECT_EQ(static_cast<bool>(e), !c.want.empty()) << c.name;
  }
}

}  // namespace
}  // namespace varo
