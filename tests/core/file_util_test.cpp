/*
 * Exercises the file helpers against a real file system: writing by replacement, the bounded
 * readers, creating directories and splitting paths. Tests built on the fixture each work in a
 * fresh directory under /tmp, so they don't see each other's files. Some hand files to user 12345
 * and therefore have to run as root. The last one forks writer processes and kills them to show
 * that a reader finds whole contents.
 */
#include "core/file_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

namespace varo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and removes it with everything inside afterwards, including
// whatever a killed writer may have left there.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/varo-fileutil-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Uses stat, so for a link it reports the mode of the file behind it. The mask keeps the
  // permission bits together with setuid, setgid and sticky.
  static mode_t ModeOf(const std::string& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string dir_;
};

// The mode argument counts only when the file is created: the second write asks for 0644, yet the
// file keeps the 0600 set in between.
TEST_F(FileUtilTest, WriteCreatesWithModeAndKeepsExistingMode) {
  const std::string p = Path("a.json");
  ASSERT_TRUE(WriteFileWithSync(p, "one", 0644).ok());
  EXPECT_EQ(*ReadFile(p), "one");
  EXPECT_EQ(
      ModeOf(p), 0644 & ~[] {
        // The umask can be read only by setting it, so it is put back at once. With a umask of 022
        // the expected mode is 0644, with 077 it is 0600.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());

  ::chmod(p.c_str(), 0600);
  ASSERT_TRUE(WriteFileWithSync(p, "two", 0644).ok());
  EXPECT_EQ(*ReadFile(p), "two");
  EXPECT_EQ(ModeOf(p), 0600u);

  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FileUtilTest, WriteFollowsSymlinkOnlyWhenAskedAndKeepsOwner) {
  const std::string target = Path("target");
  const std::string link = Path("link");
  ASSERT_TRUE(WriteFileWithSync(target, "old", 0644).ok());
  // The owner must differ from the user running the test: a replacement file would otherwise
  // belong to the right user by itself, and the checks below would prove nothing.
  ASSERT_EQ(::chown(target.c_str(), 12345, 12345), 0) << "tests run as root";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileWithSync(link, "new", 0600, {.follow_link = true}).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*ReadFile(target), "new");
  struct stat st;
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12345u);
}

// Whatever someone else placed at the path is replaced by a new file of the
// writer's mode; nothing is written through it and what a link names stays.
TEST_F(FileUtilTest, WriteReplacesWhatIsNotARegularFile) {
  const mode_t umask_now = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  const std::string outside = Path("outside");
  // Each plant function puts one kind of obstacle at the path. An ASSERT inside it leaves only
  // that function, not the test.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link to a file", [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
      {"dangling link", [&](const std::string& p) { ASSERT_EQ(::symlink(Path("nowhere").c_str(), p.c_str()), 0); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  for (const auto& c : cases) {
    // Restored for each case, so damage from an earlier one can't hide or repeat itself in the
    // next.
    ASSERT_TRUE(WriteFileWithSync(outside, "operator's", 0640).ok());
    ASSERT_EQ(::chown(outside.c_str(), 12345, 12345), 0);
    const std::string p = Path("planted");
    // Removes a link itself and not the file it names, and does nothing in the first round, when
    // the path is still free.
    fs::remove(p);
    c.plant(p);
    ASSERT_TRUE(WriteFileWithSync(p, "record", 0644).ok()) << c.name;
    struct stat st;
    // lstat looks at the path itself; stat would follow a link that was left in place and report
    // its target as a regular file.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~umask_now) << c.name;
    // The new file belongs to the writer; the 12345 of the link's target must not be carried over.
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
    EXPECT_EQ(*ReadFile(p), "record") << c.name;
    EXPECT_EQ(*ReadFile(outside), "operator's") << c.name;
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(PathExists(Path("nowhere"))) << c.name;
  }
}

// exact_mode: the file never holds the content with another mode, not even
// the temporary file while it is being filled.
TEST_F(FileUtilTest, ExactModeAppliesFromTheStart) {
  const std::string p = Path("key.bin");
  ASSERT_TRUE(WriteFileWithSync(p, "old", 0644).ok());
  // Set explicitly because the umask may have narrowed the mode at creation. The old file has to
  // be more open than 0600 for the test to show anything.
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  // Starts at 0, so the check below also fails if the callback never ran.
  mode_t while_filling = 0;
  // Without exact_mode the 0644 of the existing file would be kept, as the first test shows. The
  // callback receives the descriptor being filled and reads its mode before writing a byte; a
  // default Error reports success.
  ASSERT_TRUE(WriteFileWithSyncFrom(p, 0600,
                                    [&](int fd) {
                                      struct stat st;
                                      ::fstat(fd, &st);
                                      while_filling = st.st_mode & 07777;
                                      return ::write(fd, "new", 3) == 3 ? Error() : Error("short write");
                                    },
                                    {.exact_mode = true})
                  .ok());
  EXPECT_EQ(while_filling, 0600u);
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(*ReadFile(p), "new");
}

// The reader for the node's files: regular files only, never through a
// link, never waiting on a FIFO, bounded.
TEST_F(FileUtilTest, NodeFileReaderRefusesAnythingButASmallRegularFile) {
  ASSERT_TRUE(WriteFileWithSync(Path("secret"), "root:x:0:0", 0600).ok());
  ASSERT_TRUE(WriteFileWithSync(Path("state"), "{}", 0644).ok());
  // The link leads to a regular file that the test can read, so a refusal can only come from its
  // being a link.
  ASSERT_EQ(::symlink(Path("secret").c_str(), Path("link").c_str()), 0);
  // Nothing ever opens the other end, so a reader that waited for a writer would hang the test
  // here.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("dir"));
  struct Case {
    const char* name;
    // The file "state" holds two bytes, so a limit of 16 lets it through and a limit of 1 gives
    // "file too large".
    std::size_t max;
    const char* error;  // empty: reads "{}"
  } cases[] = {
      {"state", 16, ""},
      {"link", 16, "open {}: is a symbolic link"},
      {"fifo", 16, "read {}: not a regular file"},
      {"dir", 16, "read {}: is a directory"},
      {"state", 1, "read {}: file too large"},
  };
  for (const auto& c : cases) {
    const std::string p = Path(c.name);
    auto r = ReadNodeFile(p, c.max);
    std::string want = c.error;
    if (want.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, "{}");
      continue;
    }
    // Fills in the full path, which is known only at run time because the directory is random.
    want.replace(want.find("{}"), 2, p);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), want) << c.name;
  }
  // An operator-named file may be a link.
  EXPECT_EQ(*ReadRegularFile(Path("link"), 16), "root:x:0:0");
}

TEST_F(FileUtilTest, FailuresNameTheOperationAndLeaveNothing) {
  // The message names the path the caller asked for, even though no file could be created there.
  Error e = WriteFileWithSync(Path("missing/dir/f"), "x", 0644);
  EXPECT_EQ(e.message(), "open " + Path("missing/dir/f") + ": no such file or directory");
  fs::create_directory(Path("d"));
  // A directory at the target is refused and stays, unlike the links and the FIFO, which are
  // replaced.
  EXPECT_FALSE(WriteFileWithSync(Path("d"), "x", 0644).ok());
  EXPECT_TRUE(fs::is_directory(Path("d")));

  auto r = ReadFile(Path("nope"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::kNotFound);
  EXPECT_FALSE(ReadFile(Path("d")).ok());
  ASSERT_TRUE(WriteFileWithSync(Path("big"), std::string(100, 'x'), 0644).ok());
  // The limit is inclusive: 100 bytes fail with a limit of 99 and pass with exactly 100.
  EXPECT_FALSE(ReadFile(Path("big"), 99).ok());
  EXPECT_TRUE(ReadFile(Path("big"), 100).ok());
}

TEST_F(FileUtilTest, MkdirAllCreatesParentsAndRejectsFiles) {
  ASSERT_TRUE(MkdirAll(Path("a/b/c")).ok());
  EXPECT_TRUE(IsDirectory(Path("a/b/c")));
  // A directory that already exists counts as success, so callers needn't check first. A regular
  // file fails both as the last part of the path and as a parent.
  EXPECT_TRUE(MkdirAll(Path("a/b")).ok());
  ASSERT_TRUE(WriteFileWithSync(Path("f"), "", 0644).ok());
  EXPECT_FALSE(MkdirAll(Path("f")).ok());
  EXPECT_FALSE(MkdirAll(Path("f/sub")).ok());
}

TEST(PathParts, DirNameAndBaseName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  // A trailing slash is treated differently by the two: for "/a/b/" DirName just drops it and
  // gives "/a/b", while BaseName ignores it and gives "b". Doubled slashes collapse, a bare name
  // has "." as its directory, and the root is both its own directory and its own base.
  const Case cases[] = {{"/a/b/c", "/a/b", "c"}, {"c", ".", "c"},        {"/c", "/", "c"},
                        {"/a//b", "/a", "b"},    {"/a/b/", "/a/b", "b"}, {"/", "/", "/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

// Kills a writer process at random moments, thousands of times: the target
// must always hold exactly the old or the new content, never a torn mix.
TEST_F(FileUtilTest, KilledWriterNeverLeavesATornFile) {
  const std::string p = Path("state.json");
  // The contents differ in letter and in length, 65536 against 49152 bytes, so a mixture, a
  // shortened file or a leftover tail equals neither.
  const std::string a(64 * 1024, 'a');
  const std::string b(48 * 1024, 'b');
  ASSERT_TRUE(WriteFileWithSync(p, a, 0644).ok());
  // The fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 1500);
  int killed_mid_run = 0;
  for (int i = 0; i < 2000; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child alternates between b and a until it is killed and must never return into the
      // test framework. On a write error it leaves with _exit, which skips destructors and exit
      // handlers that belong to the parent.
      for (int k = 0;; ++k) {
        if (WriteFileWithSync(p, (k % 2) ? a : b, 0644)) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    // Waiting comes before reading, so no writer is active when the content is checked. This
    // covers the death of a process, not a power loss, since data already handed to the kernel
    // survives the kill.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Separates writers ended by the signal from those that left with status 3 after a failed
    // write.
    if (WIFSIGNALED(status)) ++killed_mid_run;
    auto content = ReadFile(p);
    ASSERT_TRUE(content.ok());
    ASSERT_TRUE(*content == a || *content == b) << "torn file after " << i << " kills, size " << content->size();
  }
  // Guards against a test that passes without testing: if writers mostly failed by themselves, the
  // content would stay whole for the wrong reason.
  EXPECT_GT(killed_mid_run, 1900);
}

}  // namespace
}  // namespace varo
