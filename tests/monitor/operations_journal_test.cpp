/*
 * Tests the operations journal, a file with one JSON object per line, from formatting an entry to
 * reading the last ones back. Entries made by Entry pass through OperationEntryLine and
 * AppendOperation, and return through ParseOperationEntry or ReadLastOperations. The rules under
 * test are that free text stays out of the coded fields, that the file is root-only and bounded
 * with one old file beside it, that links are refused, and that lines stay whole under concurrent
 * writers. The rotation tests count in lines, so they depend on entries of equal length.
 */
#include "monitor/operations_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_util.h"
#include "device/fixture.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testing_support::ReadAll;
using testing_support::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

// Renders as 2026-01-03T12:17:08.123Z, the time in the expected line below.
const std::chrono::system_clock::time_point kAt{1767442628123ms};

// A last piece without a newline counts as a line too, so a torn entry would show up in the
// counts.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadAll(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// `n` moves the time by seconds and the duration by milliseconds, so that entries can be told
// apart. With n from 0 to 8999 the duration keeps four digits, from 1000 to 9999, and the line
// keeps its length, which the rotation tests need.
OperationEntry Entry(JournalOperation op, std::string result, int n = 0) {
  OperationEntry e;
  e.time = kAt + std::chrono::seconds(n);
  e.operation = op;
  e.actor = "alice";
  e.result = std::move(result);
  e.credentialFingerprintBefore = "0123456789abcdef";
  e.credentialFingerprintAfter = "fedcba9876543210";
  e.duration = std::chrono::milliseconds(1000 + n);
  return e;
}

TEST(OperationsJournal, AnEntryIsOneLineOfTheListedFieldsOnly) {
  OperationEntry e = Entry(JournalOperation::kCredentialUpdate, "E5005");
  // The newline and the escape byte are dropped, but the printable "[31m" after the escape byte
  // stays, harmless without it.
  e.actorLabel = "ansible bob\n, play \x1b[31mrollout";
  const std::string line = OperationEntryLine(e);
  EXPECT_EQ(line,
            "{\"time\":\"2026-01-03T12:17:08.123Z\",\"operation\":\"credential_update\",\"actor\":\"alice\","
            "\"actor_label\":\"ansible bob, play [31mrollout\",\"result\":\"E5005\","
            "\"credential_fingerprint_before\":\"0123456789abcdef\","
            "\"credential_fingerprint_after\":\"fedcba9876543210\",\"duration_ms\":1000}\n");
  // Fields not of their shape never carry what they were given.
  OperationEntry odd = Entry(JournalOperation::kInstall, "[E3001] failed: password=hunter2");
  // A fingerprint that is not of the expected form is written as null, and a result that is
  // neither "ok" nor a bare code becomes E9001, even though E3001 stands inside it. The label was
  // left empty here, and its field is then omitted altogether.
  odd.credentialFingerprintAfter = "password=hunter2";
  const std::string oddLine = OperationEntryLine(odd);
  EXPECT_EQ(oddLine.find("hunter2"), std::string::npos) << oddLine;
  EXPECT_NE(oddLine.find("\"result\":\"E9001\""), std::string::npos) << oddLine;
  EXPECT_NE(oddLine.find("\"credential_fingerprint_after\":null"), std::string::npos) << oddLine;
  EXPECT_EQ(oddLine.find("actor_label"), std::string::npos) << oddLine;

  // The parser is given the line without its newline, as a reader splitting the file would pass
  // it.
  auto back = ParseOperationEntry(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time, e.time);
  EXPECT_EQ(back->operation, JournalOperation::kCredentialUpdate);
  EXPECT_EQ(back->actorLabel, "ansible bob, play [31mrollout");
  EXPECT_EQ(back->result, "E5005");
  EXPECT_EQ(back->credentialFingerprintAfter, "fedcba9876543210");
  EXPECT_EQ(back->duration, 1000ms);
}

TEST(OperationsJournal, EveryOperationNameReadsBackAsItself) {
  std::set<std::string_view> names;
  // Walks the enum by number, which needs its values to run without gaps from 0 to kRecover as the
  // last. An operation added after kRecover needs this bound and the count of 8 below changed, or
  // it goes untested.
  for (int i = 0; i <= static_cast<int>(JournalOperation::kRecover); ++i) {
    auto op = static_cast<JournalOperation>(i);
    std::string_view name = JournalOperationName(op);
    EXPECT_EQ(JournalOperationFromName(name), op) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << name;
    names.insert(name);
  }
  // Counting distinct names catches two operations that share one.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_FALSE(JournalOperationFromName("Install"));
}

TEST(OperationsJournal, ResultIsTheOutermostCodeOnly) {
  // A code is E and four digits in brackets, and the first such one counts. The nested E4003
  // therefore loses to E5005, [E12] is passed over for E3008, and an error without a code gives
  // E9001.
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error(), "ok"},
      {Error("[E5005] The new credentials did not establish a connection: [E4003] Failed"), "E5005"},
      {Error("docker said [E12] and [E3008] Failed to load"), "E3008"},
      {Error("no code at all: password=hunter2"), "E9001"},
  };
  for (const auto& [error, result] : cases) EXPECT_EQ(OperationResult(error), result) << error.message();
}

TEST(OperationsJournal, ActorIsTheSudoUserElseTheUser) {
  {
    ScopedEnv sudo("SUDO_USER", "carol\x07");
    EXPECT_EQ(OperationActor(), "carol");
  }
  // Unsets the variable, so the actor has to come from the user running the test. That name is
  // known in advance only for root.
  ScopedEnv sudo("SUDO_USER", std::nullopt);
  std::string actor = OperationActor();
  EXPECT_FALSE(actor.empty());
  if (::geteuid() == 0) {
    EXPECT_EQ(actor, "root");
  }
  EXPECT_EQ(CleanActorLabel(std::string(300, 'x')).size(), 128u);
  // 127 bytes and a two-byte character make 129. Cutting at 128 would split the character, so it
  // is dropped whole and 127 bytes remain.
  EXPECT_EQ(CleanActorLabel(std::string(127, 'x') + "\xc3\xa9"), std::string(127, 'x'));
}

TEST(OperationsJournal, AppendCreatesARootOnlyFileAndReadsBack) {
  TempDir dir;
  JournalFile file{dir / "log/varo-node/operations.jsonl"};
  // With no umask, any permission bits asked for at creation would appear in full. The 0700 and
  // 0600 below are then the journal's own doing.
  mode_t old = ::umask(0);
  for (int i = 0; i < 5; ++i) {
    Error err = AppendOperation(Entry(JournalOperation::kRestart, i == 3 ? "E4003" : "ok", i), file);
    ASSERT_FALSE(err) << err.message();
  }
  ::umask(old);
  EXPECT_EQ(Mode(dir / "log/varo-node"), 0700u);
  EXPECT_EQ(Mode(file.path), 0600u);
  EXPECT_EQ(Lines(file.path).size(), 5u);

  // Of the entries 0 to 4 the last three are returned, oldest first, so the E4003 of entry 3 is at
  // index 1.
  auto last = ReadLastOperations(3, file.path);
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_EQ(last->size(), 3u);
  EXPECT_EQ((*last)[0].time, kAt + 2s);
  EXPECT_EQ((*last)[1].result, "E4003");
  EXPECT_EQ((*last)[2].time, kAt + 4s);

  // An existing file too open for the journal is made root-only.
  ::chmod(file.path.c_str(), 0644);
  // The append both adds its line and takes the extra bits of 0644 away again.
  ASSERT_FALSE(AppendOperation(Entry(JournalOperation::kRestart, "ok"), file));
  EXPECT_EQ(Mode(file.path), 0600u);

  // A journal that does not exist yet reads as empty and not as an error.
  auto none = ReadLastOperations(3, dir / "nowhere/operations.jsonl");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST(OperationsJournal, RotatesAtTheBoundKeepingOneOldFile) {
  TempDir dir;
  const std::size_t lineSize = OperationEntryLine(Entry(JournalOperation::kInstall, "ok", 10)).size();
  // Room for exactly three entries a file.
  JournalFile file{dir / "operations.jsonl", lineSize * 3};
  // Two-digit numbers throughout, so all ten lines are as long as the one measured.
  for (int i = 10; i < 20; ++i) {
    ASSERT_FALSE(AppendOperation(Entry(JournalOperation::kInstall, "ok", i), file));
    // Checked after each append: the file is rotated before a line that would pass the bound, not
    // after it.
    EXPECT_LE(std::filesystem::file_size(file.path), file.limit);
  }
  // 10 entries, three a file: 19 alone in the file, 16..18 in the old one.
  EXPECT_EQ(Lines(file.path).size(), 1u);
  EXPECT_EQ(Lines(file.path + ".1").size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(file.path + ".2"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // Just the journal and its old file: no lock or temporary file stays in the directory.
  EXPECT_EQ(names.size(), 2u);

  auto last = ReadLastOperations(10, file.path);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 4u);
  // The read goes on into the old file for 16 to 18 and puts them before 19. Entries 10 to 15 went
  // with the earlier rotations.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*last)[i].time, kAt + std::chrono::seconds(16 + i));
}

TEST(OperationsJournal, ReadingSkipsATornLastLineAndWhatIsNoEntry) {
  TempDir dir;
  const std::string path = dir / "operations.jsonl";
  // Two good entries among three bad pieces: text that is no JSON, JSON whose time cannot be read,
  // and an entry cut after 40 bytes with no newline, as a write broken off would leave it.
  std::ofstream(path, std::ios::binary) << OperationEntryLine(Entry(JournalOperation::kUnlink, "ok", 1)) << "not json\n"
                                        << "{\"time\":\"yesterday\",\"operation\":\"unlink\",\"result\":\"ok\"}\n"
                                        << OperationEntryLine(Entry(JournalOperation::kRemove, "E6004", 2))
                                        << OperationEntryLine(Entry(JournalOperation::kRecover, "ok", 3)).substr(0, 40);
  auto last = ReadLastOperations(10, path);
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_EQ(last->size(), 2u);
  EXPECT_EQ((*last)[0].operation, JournalOperation::kUnlink);
  EXPECT_EQ((*last)[1].operation, JournalOperation::kRemove);

  // The next append after a torn line still starts a line of its own.
  ASSERT_FALSE(AppendOperation(Entry(JournalOperation::kRestart, "ok", 4), JournalFile{path}));
  last = ReadLastOperations(1, path);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].operation, JournalOperation::kRestart);
}

TEST(OperationsJournal, AHugeLineBeforeTheEntriesIsSkipped) {
  TempDir dir;
  const std::string path = dir / "operations.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    // A megabyte of one endless line first, then two entries.
    out << std::string(1 << 20, 'x') << "\n";
    out << OperationEntryLine(Entry(JournalOperation::kInstall, "ok", 1));
    out << OperationEntryLine(Entry(JournalOperation::kRestart, "ok", 2));
  }
  auto last = ReadLastOperations(5, path);
  ASSERT_TRUE(last) << last.error().message();
  // Five were asked for and two exist. The line of 1048576 characters neither counts as an entry
  // nor hides those after it.
  ASSERT_EQ(last->size(), 2u);
  EXPECT_EQ((*last)[1].operation, JournalOperation::kRestart);
}

TEST(OperationsJournal, RefusesLinksAndWhatIsNoRegularFile) {
  TempDir dir;
  const std::string target = dir / "elsewhere";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  std::filesystem::create_directory(dir / "files");
  std::filesystem::create_symlink(target, dir / "files/link.jsonl");
  // Both the append and the read have to come back from a FIFO that has no other end open, instead
  // of waiting for one.
  ASSERT_EQ(::mkfifo((dir / "files/fifo.jsonl").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "files/dir.jsonl");
  struct Case {
    std::string path;
    std::string says;
  };
  // The links cover both places one can stand: at the journal file itself and at the directory
  // that holds it.
  const std::vector<Case> cases = {
      {dir / "files/link.jsonl", "is a symbolic link"},
      {dir / "linked/operations.jsonl", "is a symbolic link"},
      {dir / "files/fifo.jsonl", "not a regular file"},
      {dir / "files/dir.jsonl", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = AppendOperation(Entry(JournalOperation::kInstall, "ok"), JournalFile{c.path});
    ASSERT_TRUE(err);
    // Writing reports E1003 and reading E1002, each with the same reason.
    EXPECT_NE(err.message().find("[E1003]"), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(c.says), std::string::npos) << err.message();
    auto read = ReadLastOperations(3, c.path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("[E1002]"), std::string::npos) << read.error().message();
    EXPECT_NE(read.error().message().find(c.says), std::string::npos) << read.error().message();
  }
  // The targets behind both links are as they were, so nothing was written before the refusal.
  EXPECT_EQ(ReadAll(target), "keep\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(OperationsJournal, ConcurrentAppendsNeverSplitOrLoseALine) {
  TempDir dir;
  // The entries appended below are of kRestart, not kInstall. Their lines must be no longer than
  // this one, or forty would not fit in a file and the counts would be off.
  const std::size_t lineSize = OperationEntryLine(Entry(JournalOperation::kInstall, "ok", 100)).size();
  // Rotating often: the one old file must hold whole lines too.
  JournalFile file{dir / "operations.jsonl", lineSize * 40};
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The numbers run from 100 for the first thread to 100 + 7 * 50 + 49 = 499 for the last.
        // All have three digits, so the lines are equally long whatever order the threads write
        // in.
        if (Error e = AppendOperation(Entry(JournalOperation::kRestart, "ok", 100 + t * kEach + i), file)) {
          ADD_FAILURE() << e.message();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::size_t total = 0;
  for (const std::string& p : {file.path, file.path + ".1"}) {
    for (const std::string& l : Lines(p)) {
      // Two writers mixing their output would leave a line that does not parse.
      EXPECT_TRUE(ParseOperationEntry(l)) << l;
      ++total;
    }
    EXPECT_LE(std::filesystem::file_size(p), file.limit);
  }
  // 400 entries rotated every 40: the last 0..40 in the file, 40 before.
  const std::size_t inFile = Lines(file.path).size();
  EXPECT_EQ(Lines(file.path + ".1").size(), 40u);
  // 400 is a multiple of 40, so the current file is full: entry 361 caused the last rotation and
  // 361 to 400 are in it. The second branch serves other values of kThreads and kEach.
  EXPECT_EQ(inFile, (kThreads * kEach) % 40 == 0 ? 40u : (kThreads * kEach) % 40u);
  EXPECT_EQ(total, 40u + inFile);
}

}  // namespace
}  // namespace varo
