#include "device/credential_crypto.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace varo {
namespace {

std::string Hex(const CredentialKey& key) {
  std::string out;
  // Two hex digits and the closing NUL fill this exactly.
  char buf[3];
  for (unsigned char b : key) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Expected keys computed independently (Python hashlib).
TEST(CredentialKeyTest, DerivationsMatchReferenceValues) {
  EXPECT_EQ(Hex(PassphraseKey("edge.passphrase").value()),
            "0c4c5749b76b832d651af41c82bb67611c0e6f75b653edcc86e2d90143fbc05d");
  // Bytes above 127 become two-byte UTF-8 characters before hashing.
  EXPECT_EQ(Hex(PassphraseKey("a\xE9\xFF").value()),
            "47859ccd7f065a75f6e73bc62680012c20a3a95ef417724f2852bd04d7fc1727");
  EXPECT_EQ(Hex(DeviceKey("dev-1", "secret", "QRT-K4410").value()),
            "373e07b036311470729cef683c995d1b405c5f930abc07952a8dbc82bc6ec328");
}

TEST(CredentialCipherTest, SealedFilesOpenWithTheSameKeyOnly) {
  const CredentialKey key = PassphraseKey("one").value();
  // The lengths sit around the 16-byte block border. Padding adds at least one byte, so 15 gives
  // 16 + 16 = 32 bytes, while 16 needs a whole extra block and gives 48.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    const std::string plain(len, 'x');
    auto sealed = SealCredential(key, plain);
    ASSERT_TRUE(sealed.ok());
    ASSERT_EQ(sealed->size(), 16 + (len / 16 + 1) * 16) << len;
    auto opened = AesCbcDecrypt(key, sealed->substr(0, 16), sealed->substr(16));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, Pkcs7Pad(plain));
    // Decryption does not check the padding, so a wrong key still succeeds and only the bytes
    // differ.
    auto wrong = AesCbcDecrypt(PassphraseKey("two").value(), sealed->substr(0, 16), sealed->substr(16));
    ASSERT_TRUE(wrong.ok());
    // Every block of it is garbage, not only the first: the key reaches
    // the whole chain.
    ASSERT_EQ(wrong->size(), opened->size());
    for (std::size_t at = 0; at < opened->size(); at += 16) {
      EXPECT_NE(wrong->substr(at, 16), opened->substr(at, 16)) << len << " block at " << at;
    }
  }
  auto a = SealCredential(key, "same");
  auto b = SealCredential(key, "same");
  EXPECT_NE(a->substr(0, 16), b->substr(0, 16)) << "every file gets its own IV";
}

TEST(CredentialCipherTest, PaddingAndBlockRules) {
  EXPECT_EQ(Pkcs7Pad("abc"), "abc" + std::string(13, '\x0d'));
  EXPECT_EQ(Pkcs7Pad(std::string(16, 'a')), std::string(16, 'a') + std::string(16, '\x10'));
  const CredentialKey key = PassphraseKey("k").value();
  // Without padding the text must fill whole blocks itself: 17 bytes fail, 32 pass.
  EXPECT_FALSE(SealCredential(key, "seventeen bytes!!", false).ok());
  EXPECT_TRUE(SealCredential(key, std::string(32, 'r'), false).ok());
  EXPECT_FALSE(AesCbcDecrypt(key, std::string(16, '\0'), std::string(20, '\0')).ok());
  EXPECT_FALSE(AesCbcDecrypt(key, std::string(8, '\0'), std::string(16, '\0')).ok());
}

}  // namespace
}  // namespace varo
