#include "core/tar_gz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varo {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TarGz, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
}

// The system's gzip and tar read what the writer produces: entries larger
// than one stored block, binary bytes, an empty file, a directory, modes.
TEST(TarGz, SystemToolsExtractWhatIsWritten) {
  const fs::path dir = fs::temp_directory_path() / ("targz-" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  const std::pair<std::string, std::string> files[] = {
      {"top/small.txt", "hello\n"}, {"top/big.bin", big}, {"top/empty", ""}, {"top/sub/x", std::string(512, 'x')}};

  const std::string archive = (dir / "a.tar.gz").string();
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  TarGzWriter tar(fd, 1700000000);
  ASSERT_FALSE(tar.AddDirectory("top", 0700));
  ASSERT_FALSE(tar.AddDirectory("top/sub/"));
  for (const auto& [name, data] : files) ASSERT_FALSE(tar.AddFile(name, data, 0600)) << name;
  EXPECT_TRUE(tar.AddFile(std::string(101, 'n'), "x"));  // name too long for ustar
  ASSERT_FALSE(tar.Finish());
  ::close(fd);

  ASSERT_EQ(std::system(("gzip -t " + archive).c_str()), 0);
  ASSERT_EQ(std::system(("tar -xzf " + archive + " -C " + (dir / "out").string()).c_str()), 0);
  for (const auto& [name, data] : files) {
    EXPECT_EQ(Slurp(dir / "out" / name), data) << name;
    EXPECT_EQ(fs::status(dir / "out" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "out/top/sub"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varo
