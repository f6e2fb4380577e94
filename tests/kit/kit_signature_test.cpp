/*
 * Checks how manifest bytes are signed and verified, and how public keys are named and parsed from
 * hex, using the key files kept beside the tests. A signature carries the public key that made it,
 * so validity and trust are separate questions here: one test verifies signatures against the key
 * inside them, another compares the build's own key list. The tests share no state.
 */
#include "kit/kit_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.h"
#include "varo/build_config.h"

namespace varo {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

TEST(KitSignature, SignedMessageChecksAndAnyChangeDoesNot) {
  const std::string message = "{\"formatVersion\": 1}\n";
  auto sig = SignKitManifest(kittest::DevelopmentKey(), message);
  ASSERT_TRUE(sig.ok()) << sig.error().message();
  ASSERT_EQ(sig->size(), kKitSignatureSize);
  EXPECT_EQ(KitSignaturePublicKey(*sig), kittest::DevelopmentPublicKey());
  EXPECT_EQ(CheckKitSignature(message, *sig).value(), KitSignatureCheck::kValid);
  // Ed25519 is deterministic: the same bytes give the same signature.
  EXPECT_EQ(SignKitManifest(kittest::DevelopmentKey(), message).value(), *sig);

  std::string changed = message;
  // Turns the "m" of "formatVersion" into "l", a one-bit change that keeps the length.
  changed[5] ^= 1;
  EXPECT_EQ(CheckKitSignature(changed, *sig).value(), KitSignatureCheck::kInvalid);
  // The 96 bytes divide into 32 for a key and 64 for the rest; these offsets are the first and
  // last byte of each part.
  for (std::size_t at : {std::size_t(0), std::size_t(31), std::size_t(32), std::size_t(95)}) {
    std::string bad = *sig;
    bad[at] ^= 0x40;
    EXPECT_EQ(CheckKitSignature(message, bad).value(), KitSignatureCheck::kInvalid) << at;
  }
  // Another key's signature of the same bytes names that key.
  auto other = SignKitManifest(kittest::UntrustedKey(), message);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(KitSignaturePublicKey(*other), kittest::DevelopmentPublicKey());
  // Valid means only that the signature fits the key it carries. A caller must still compare that
  // key with its trusted ones.
  EXPECT_EQ(CheckKitSignature(message, *other).value(), KitSignatureCheck::kValid);
  // A wrong length is an error, not kInvalid, so callers have two outcomes to handle.
  EXPECT_THAT(CheckKitSignature(message, sig->substr(0, 64)).error().message(), HasSubstr("64 bytes, not 96"));
}

TEST(KitSignature, RefusesKeysThatAreNotEd25519) {
  TempDir dir;
  kittest::WriteBytes(dir / "garbage.pem", "not a key\n");
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c :
       {Case{kittest::KeyPath("x25519_key.pem"), "is not a PEM Ed25519 private key"},
        Case{dir / "garbage.pem", "is not a PEM Ed25519 private key"}, Case{dir / "missing.pem", "no such file"}}) {
    auto sig = SignKitManifest(c.path, "x");
    ASSERT_FALSE(sig.ok()) << c.path;
    EXPECT_THAT(sig.error().message(), HasSubstr(c.want)) << c.path;
  }
}

TEST(KitSignature, KeyIdIsTheStartOfTheKeysDigest) {
  // sha256 of 32 zero bytes starts 66687aadf862bd77.
  EXPECT_EQ(KitKeyId(std::string(32, '\0')).value(), "66687aadf862bd77");
  // Sixteen hex digits cover the first 8 bytes of the digest.
  EXPECT_EQ(KitKeyId(kittest::DevelopmentPublicKey()).value().size(), 16u);
}

TEST(KitSignature, TrustedKeysComeFromHexAndTheBuildTrustsTheDevelopmentKey) {
  const std::string hex(64, 'a');
  auto two = ParseTrustedKitKeys(hex + ";" + std::string(64, '0'));
  ASSERT_TRUE(two.ok()) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], std::string(32, '\xaa'));
  EXPECT_EQ((*two)[1], std::string(32, '\0'));
  EXPECT_TRUE(ParseTrustedKitKeys("").value().empty());
  // In order: 63 digits, 65 digits, a non-hex digit at the right length, and a separator with
  // nothing after it.
  for (const std::string& bad : {hex.substr(1), hex + "a", std::string(63, 'a') + "g", hex + ";"}) {
    EXPECT_FALSE(ParseTrustedKitKeys(bad).ok()) << bad;
  }
  if (build::kKitTrustedKeys != "501e39096f8850ae69f412d1d78626f3837c9a9597450539a5bfff7884fa4e60") {
    GTEST_SKIP() << "built with other trusted kit keys";
  }
  auto built = BuiltInTrustedKitKeys();
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(*built, std::vector<std::string>{kittest::DevelopmentPublicKey()});
}

}  // namespace
}  // namespace varo
