/*
 * Tests the kit archive writer and reader against each other, against the system's tar and against
 * headers built by hand. The usual path is to write an archive file, open it with OpenKitFile,
 * which also reports its size, and walk it with KitTarReader: Next yields a member, then its data
 * is read. The refusal tests match part of the error text, so that an archive turned away for the
 * wrong reason still fails. One test feeds the reader from a pipe instead, to show how much it has
 * consumed.
 */
#include "kit/kit_tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.h"

namespace varo {
namespace {

using kittest::EndMarker;
using kittest::Padded;
using kittest::RawHeader;
using ::testing::HasSubstr;
using testsupport::TempDir;

// An entry is stored before its data is read, so after a failed data read `entries` is one longer
// than `data`. An unset `error` means the walk reached the end of the archive.
struct Read {
  std::vector<KitTarEntry> entries;
  std::vector<std::string> data;
  Error error;
};

// Reads every member of an archive file whole, stopping at the first error.
Read ReadArchive(const std::string& path, std::uint64_t maxSize = 1 << 20) {
  Read r;
  std::uint64_t size = 0;
  auto fd = OpenKitFile(path, size);
  if (!fd) {
    r.error = fd.error();
    return r;
  }
  // The reader gets a bare descriptor, so `fd` has to stay in scope for the whole loop.
  KitTarReader tar(fd->get(), size);
  for (;;) {
    auto entry = tar.Next(maxSize);
    if (!entry) {
      r.error = entry.error();
      return r;
    }
    // Next has three outcomes: an error, an empty optional at the end of the archive, or a member.
    if (!*entry) return r;
    r.entries.push_back(**entry);
    auto data = tar.ReadAll();
    if (!data) {
      r.error = data.error();
      return r;
    }
    r.data.push_back(*data);
  }
}

TEST(KitTar, WrittenArchiveReadsBackWithOffsets) {
  TempDir dir;
  const std::string source = dir / "source";
  // 1553 bytes: three full blocks and 17 bytes of a fourth, so the writer has to add 495 bytes of
  // padding.
  const std::string big(3 * 512 + 17, 'x');
  kittest::WriteBytes(source, big);
  const std::string path = dir / "kit.tar";
  Error err = WriteFileWithSyncFrom(path, 0644, [&](int fd) -> Error {
    KitTarWriter tar(fd, 1800000000);
    if (Error e = tar.AddFile("a.json", "{}")) return e;
    if (Error e = tar.AddFile("empty", "")) return e;
    std::uint64_t size = 0;
    auto src = OpenKitFile(source, size);
    if (!src) return src.error();
    std::uint64_t observed = 0;
    // The callback sees the data in pieces as it is copied; their sizes must add up to the whole
    // file, without the padding.
    if (Error e = tar.AddFileFrom("big.bin", src->get(), size, [&](std::string_view p) {
          observed += p.size();
          return Error();
        })) {
      return e;
    }
    EXPECT_EQ(observed, big.size());
    // Has to come last: the reader refuses an archive that lacks the two zero blocks at its end.
    return tar.Finish();
  });
  ASSERT_FALSE(err) << err.message();

  Read r = ReadArchive(path);
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.data, (std::vector<std::string>{"{}", "", big}));
  EXPECT_EQ(r.entries[0].offset, 512u);
  EXPECT_EQ(r.entries[2].name, "big.bin");
  // The offset is where the bytes are in the file.
  const std::string file = kittest::ReadBytes(path);
  // a.json takes a header and one data block, 0 to 1023; the empty member is only a header at
  // 1024; the header of big.bin is at 1536, so its data starts at 2048.
  EXPECT_EQ(file.substr(r.entries[2].offset, big.size()), big);
  EXPECT_EQ(file.size() % 512, 0u);

  // GNU tar reads it as the same three files.
  ASSERT_EQ(std::system(("tar -tvf " + path + " > " + (dir / "listing")).c_str()), 0);
  const std::string listing = kittest::ReadBytes(dir / "listing");
  EXPECT_THAT(listing, HasSubstr("-rw-r--r-- root/root"));
  // The spaces keep the size from matching inside a longer number.
  EXPECT_THAT(listing, HasSubstr(" 1553 "));
  EXPECT_THAT(listing, HasSubstr("big.bin"));
}

TEST(KitTar, WriterRefusesWhatTheReaderWould) {
  TempDir dir;
  Error err = WriteFileWithSyncFrom(dir / "kit.tar", 0644, [&](int fd) -> Error {
    KitTarWriter tar(fd, 0);
    for (const char* bad : {"../x", "a/b", "/abs", "", ".hidden"}) {
      Error e = tar.AddFile(bad, "x");
      EXPECT_THAT(e.message(), HasSubstr("not a plain file name")) << bad;
    }
    // The same writer accepts a good name after five refusals, so a refused name does not spoil
    // the archive.
    EXPECT_FALSE(tar.AddFile("once", "x"));
    EXPECT_THAT(tar.AddFile("once", "x").message(), HasSubstr("added twice"));
    // A source that holds more than it was said to.
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // Six bytes wait where three are announced. Closing the write end afterwards lets a reader
    // that drains the pipe meet end of file instead of blocking.
    EXPECT_EQ(::write(p[1], "abcdef", 6), 6);
    ::close(p[1]);
    EXPECT_THAT(tar.AddFileFrom("grown", p[0], 3).message(), HasSubstr("grew while the kit was written"));
    ::close(p[0]);
    return Error();
  });
  EXPECT_FALSE(err);
}

// Archives the writer never makes, each refused with a text naming why.
TEST(KitTar, ReaderRefusesHostileEntries) {
  const std::string body = Padded("data");
  // Adds one data block and the end marker. Members of size 0 get the block too, which does no
  // harm as they are refused at the header.
  auto one = [&](const std::string& header) { return header + body + EndMarker(); };
  std::string badSum = RawHeader("file", '0', 4);
  // Raises the byte sum by one while the stored checksum stays as it was.
  badSum[0] = 'g';
  std::string badSize = RawHeader("file", '0', 4);
  badSize[124] = '\x80';  // base-256
  // Without a fresh checksum the header would be refused as damaged before its size field was the
  // reason; the magic below needs the same care.
  badSize = kittest::WithChecksum(badSize);
  std::string notUstar = RawHeader("file", '0', 4);
  notUstar = kittest::WithChecksum(notUstar.replace(257, 5, "xxxxx"));
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  };
  // The "prefix" case shows that prefix and name are joined with a slash before the name is
  // judged. In "past the end" the header claims 4000 bytes, but only 1536 follow it: one data
  // block and the marker.
  const std::vector<Case> cases = {
      {"symbolic link", one(RawHeader("link", '2', 0, "", "/etc/shadow")), "is a symbolic link"},
      {"hard link", one(RawHeader("link", '1', 0, "", "images.tar.gz")), "is a hard link"},
      {"character device", one(RawHeader("dev", '3', 0)), "is a character device"},
      {"block device", one(RawHeader("dev", '4', 0)), "is a block device"},
      {"directory", one(RawHeader("dir", '5', 0)), "is a directory"},
      {"FIFO", one(RawHeader("fifo", '6', 0)), "is a FIFO"},
      {"pax header", one(RawHeader("././@PaxHeader", 'x', 4)), "pax extended header"},
      {"GNU long name", one(RawHeader("././@LongLink", 'L', 4)), "GNU long-name header"},
      {"parent name", one(RawHeader("../escape", '0', 4)), "\"../escape\" is not a plain file name"},
      {"dot-dot", one(RawHeader("..", '0', 4)), "\"..\" is not a plain file name"},
      {"absolute name", one(RawHeader("/etc/cron.d/x", '0', 4)), "\"/etc/cron.d/x\" is not a plain file name"},
      {"path", one(RawHeader("sub/file", '0', 4)), "\"sub/file\" is not a plain file name"},
      {"prefix", one(RawHeader("file", '0', 4, "..")), "\"../file\" is not a plain file name"},
      {"link target on a file", one(RawHeader("file", '0', 4, "", "x")), "names a link target"},
      {"duplicate", RawHeader("file", '0', 4) + body + RawHeader("file", '0', 4) + body + EndMarker(),
       "member file appears twice"},
      {"checksum", one(badSum), "damaged header (checksum)"},
      {"not ustar", one(notUstar), "not a ustar header"},
      {"base-256 size", one(badSize), "damaged header (numbers)"},
      {"no end marker", RawHeader("file", '0', 4) + body, "the archive ends early"},
      {"half end marker", RawHeader("file", '0', 4) + body + std::string(512, '\0'), "the archive ends early"},
      {"past the end", RawHeader("file", '0', 4000) + body + EndMarker(), "past the end of the archive"},
      {"truncated header", std::string(100, 'a'), "the archive ends early"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "kit.tar";
    kittest::WriteBytes(path, c.archive);
    Read r = ReadArchive(path);
    // Stops the test here if an archive was accepted, since there would be no message to compare.
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_THAT(r.error.message(), HasSubstr(c.want)) << c.name;
  }
  // The good form of the same archive reads.
  kittest::WriteBytes(dir / "kit.tar", one(RawHeader("file", '0', 4)));
  Read r = ReadArchive(dir / "kit.tar");
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.data, std::vector<std::string>{"data"});
}

// The header alone decides: a member over the bound is refused before any
// of its data is read. The data comes through a non-blocking pipe that
// holds the header only, so a read of the data would fail with EAGAIN
// instead of the size refusal.
TEST(KitTar, OversizedMemberIsRefusedFromItsHeaderUnread) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  // The largest size that eleven octal digits can hold: 8 to the power 11, less one, is
  // 8589934591.
  const std::string header = RawHeader("images.tar.gz", '0', 077777777777ull);
  ASSERT_EQ(::write(p[1], header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // No archive size is passed, as a pipe has none, so only the bound given to Next limits a
  // member.
  KitTarReader tar(p[0]);
  auto entry = tar.Next(1 << 20);
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error().message(), "member images.tar.gz is 8589934591 bytes, more than the 1048576 allowed");
  // Within the bound the reader goes on to the data, and the empty pipe says so.
  ASSERT_EQ(::write(p[1], header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // The first reader took exactly one 512-byte header from the pipe, so the second copy starts at
  // a clean block boundary for a new reader.
  KitTarReader again(p[0]);
  auto entry2 = again.Next(UINT64_MAX);
  ASSERT_TRUE(entry2.ok()) << entry2.error().message();
  Error read = again.ReadData([](std::string_view) { return Error(); }, 1 << 16);
  EXPECT_THAT(read.message(), HasSubstr("read: "));
  ::close(p[0]);
  ::close(p[1]);
}

TEST(KitTar, OpenRefusesLinksAndNonRegularFilesWithoutBlocking) {
  TempDir dir;
  kittest::WriteBytes(dir / "real.tar", EndMarker());
  ASSERT_EQ(::symlink((dir / "real.tar").c_str(), (dir / "link.tar").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.tar").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir.tar").c_str(), 0700), 0);
  // Shared by the calls below and checked only after an open that succeeded.
  std::uint64_t size = 0;
  EXPECT_THAT(OpenKitFile(dir / "link.tar", size).error().message(), HasSubstr("is a symbolic link"));
  // A FIFO with no writer: the open returns at once and is refused.
  EXPECT_THAT(OpenKitFile(dir / "fifo.tar", size).error().message(), HasSubstr("not a regular file"));
  EXPECT_THAT(OpenKitFile(dir / "dir.tar", size).error().message(), HasSubstr("not a regular file"));
  EXPECT_THAT(OpenKitFile(dir / "missing.tar", size).error().message(), HasSubstr("no such file"));
  ASSERT_TRUE(OpenKitFile(dir / "real.tar", size).ok());
  // The two zero blocks of the end marker, 512 bytes each.
  EXPECT_EQ(size, 1024u);
  // A kit's inputs on the making machine may be the operator's links.
  EXPECT_TRUE(OpenKitFile(dir / "link.tar", size, /*followLink=*/true).ok());
}

}  // namespace
}  // namespace varo
