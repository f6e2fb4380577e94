#include "core/tar_gz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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
  // Names longer than the 100-byte field of a tar header.
  const std::string long_dir = "top/" + std::string(120, 'd');
  const std::string long_name = long_dir + "/" + std::string(130, 'f') + ".log";
  const std::pair<std::string, std::string> files[] = {{"top/small.txt", "hello\n"},
                                                       {"top/big.bin", big},
                                                       {"top/empty", ""},
                                                       {"top/sub/x", std::string(512, 'x')},
                                                       {"top/" + std::string(96, 'e'), "fits exactly"},
                                                       {long_name, "long\n"}};

  const std::string archive = (dir / "a.tar.gz").string();
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  TarGzWriter tar(fd, 1700000000);
  ASSERT_FALSE(tar.AddDirectory("top", 0700));
  ASSERT_FALSE(tar.AddDirectory("top/sub/"));
  ASSERT_FALSE(tar.AddDirectory(long_dir, 0700));
  for (const auto& [name, data] : files) ASSERT_FALSE(tar.AddFile(name, data, 0600)) << name;
  ASSERT_FALSE(tar.Finish());
  ::close(fd);

  ASSERT_EQ(std::system(("gzip -t " + archive).c_str()), 0);
  // The listing names every entry in full, and nothing else.
  const std::string listing = (dir / "listing").string();
  ASSERT_EQ(std::system(("tar -tvzf " + archive + " >" + listing).c_str()), 0);
  std::vector<std::string> names;
  std::istringstream lines(Slurp(listing));
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  std::vector<std::string> want = {"top/", "top/sub/", long_dir + "/"};
  for (const auto& f : files) want.push_back(f.first);
  EXPECT_EQ(names, want);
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

// A size the header's eleven octal digits cannot hold is refused before
// anything of the entry is written, not cut to its low digits.
TEST(TarGz, EntriesOf8GiBOrMoreAreRefused) {
  constexpr std::size_t k8GiB = std::size_t(1) << 33;
  // Address space only: the pages are never touched.
  void* mem = ::mmap(nullptr, k8GiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  TarGzWriter tar(fd, 1700000000);
  const std::string_view huge(static_cast<const char*>(mem), k8GiB);
  EXPECT_EQ(tar.AddFile("huge.bin", huge).message(), "tar entry too large: huge.bin");
  EXPECT_FALSE(tar.AddFile("almost.bin", huge.substr(0, 1000)));
  EXPECT_FALSE(tar.Finish());
  ::close(fd);
  ::munmap(mem, k8GiB);
}

}  // namespace
}  // namespace varo
