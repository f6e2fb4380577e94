/*
 * Checks that a credential's fingerprint is the first sixteen hex digits of its SHA-256, the same
 * for bytes in memory and for a file holding them, and that the file form refuses what is not a
 * regular file within the size limit.
 */
#include "monitor/credential_fingerprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/credential_file.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testsupport::TempDir;

TEST(CredentialFingerprint, FirstSixteenHexDigitsOfSha256) {
  // FIPS 180-2's examples and the empty message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "ba7816bf8f01cfea"},
      {"", "e3b0c44298fc1c14"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8"},
  };
  TempDir dir;
  for (const auto& [bytes, want] : cases) {
    auto got = CredentialFingerprintOf(bytes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
    // One path serves every round. The stream is a temporary, so it is flushed and closed before
    // the file is read, and truncation leaves nothing of "abc" for the empty case.
    const std::string path = dir / "masterkey.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto file = CredentialFingerprint(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(*file, want);
  }
}

TEST(CredentialFingerprint, OnlyARegularFileWithinTheLimit) {
  TempDir dir;
  const std::string target = dir / "elsewhere.bin";
  std::ofstream(target) << "abc";
  std::filesystem::create_symlink(target, dir / "link.bin");
  // With no writer a blocking open of a FIFO would hang, so this case also needs the call to
  // return.
  ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir.bin");
  { std::ofstream big(dir / "big.bin", std::ios::binary); }
  // One byte past the limit, set without writing any data.
  std::filesystem::resize_file(dir / "big.bin", kMaxCredentialFileSize + 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"link.bin", "is a symbolic link"}, {"fifo.bin", "not a regular file"}, {"dir.bin", "is a directory"},
      {"big.bin", "too large"},           {"missing.bin", "no such file"},
  };
  for (const auto& [name, says] : cases) {
    auto got = CredentialFingerprint(dir / name);
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().message().find(says), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace varo
