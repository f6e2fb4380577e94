/*
 * Checks how operation entries reach the systemd journal, by sending them to a local datagram
 * socket and taking the received bytes apart. Entry builds a sample operation, SendToSystemJournal
 * or RecordOperation delivers it to a FakeJournal in a temporary directory, and Fields turns the
 * received datagram into a map to compare. The tests bind the socket before sending, because a
 * missing or closed journal counts as success and would hide a lost entry. The last test also
 * reads the entry back from the JSON lines file that is written beside the journal.
 */
#include "monitor/system_journal.h"

#include "monitor/operation_record.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace varo {
namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;

// A datagram socket bound in a temporary directory, standing in for the
// journal's.
class FakeJournal {
 public:
  // A failed bind is kept in bound_ instead of being thrown, so a test asserts bound() before it
  // sends. The zeroed address and the copy of at most size - 1 bytes keep the path terminated.
  explicit FakeJournal(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    timeval tv{10, 0};  // a generous deadline, never reached when a datagram came
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~FakeJournal() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Takes one datagram per call, in the order sent. A timeout or error gives an empty string,
  // which Fields turns into an empty map, so the comparison fails instead of the test hanging.
  std::string Receive() {
    std::array<char, 65536> buf{};
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
  }
  // Closes the receiving end; the path stays, with no one listening.
  void Close() {
    ::close(fd_);
    // Keeps the destructor from closing this descriptor number again after something else may have
    // been given it.
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Splits at the first '=', so a value may contain more of them. The checks do not stop the parse:
// a line without '=' is reported and then stored with the whole line as both key and value, since
// npos + 1 wraps to 0.
std::map<std::string, std::string> Fields(const std::string& datagram) {
  std::map<std::string, std::string> out;
  std::istringstream in(datagram);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    EXPECT_EQ(out.count(line.substr(0, eq)), 0u) << line;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The time and duration are fixed so that expected texts can be written out. The actor label and
// the later fingerprint stay unset, which lets a test check that their fields are absent.
OperationEntry Entry(JournalOperation op, std::string result) {
  OperationEntry e;
  e.time = std::chrono::system_clock::time_point(1767442628s);
  e.operation = op;
  e.actor = "alice";
  e.result = std::move(result);
  e.credentialFingerprintBefore = "0123456789abcdef";
  e.duration = 2500ms;
  return e;
}

TEST(SystemJournal, EachOperationAndOutcomeHasItsOwnMessageId) {
  std::set<std::string> seen;
  // Relies on the operations being numbered from 0 with kRecover last; one added after it would
  // not be visited.
  for (int i = 0; i <= static_cast<int>(JournalOperation::kRecover); ++i) {
    for (bool ok : {true, false}) {
      std::string id(SystemJournalMessageId(static_cast<JournalOperation>(i), ok));
      EXPECT_EQ(id.size(), 32u) << id;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      seen.insert(id);
    }
  }
  // The set drops duplicates, so an id shared by two cases brings the size below 16, which is 8
  // operations times 2 outcomes.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(SystemJournal, SendsTheEntryAsNativeFields) {
  TempDir dir;
  FakeJournal journal(dir / "socket");
  ASSERT_TRUE(journal.bound());
  struct Case {
    OperationEntry entry;
    std::map<std::string, std::string> fields;
  };
  OperationEntry labelled = Entry(JournalOperation::kCredentialUpdate, "E5005");
  // The line break must be gone from the sent label, because a newline ends a field in this
  // format.
  labelled.actorLabel = "ansible bob\n, play rollout";
  labelled.credentialFingerprintAfter = "fedcba9876543210";
  const std::vector<Case> cases = {
      {Entry(JournalOperation::kRestart, "ok"),
       {{"MESSAGE", "VARO Node restart: ok (by alice, 2500 ms)"},
        {"MESSAGE_ID", "a9ef80cf98bd4e1b94a6c807716e7ac6"},
        {"PRIORITY", "6"},
        {"SYSLOG_IDENTIFIER", "varo-node-activator"},
        {"VARO_OPERATION", "restart"},
        {"VARO_RESULT", "ok"},
        {"VARO_ACTOR", "alice"},
        {"VARO_CREDENTIAL_FINGERPRINT_BEFORE", "0123456789abcdef"},
        {"VARO_DURATION_MS", "2500"}}},
      {labelled,
       {{"MESSAGE", "VARO Node credential_update: failed with E5005 (by alice (ansible bob, play rollout), 2500 ms)"},
        {"MESSAGE_ID", "519db320808841a0a4a0ca4243a249c1"},
        {"PRIORITY", "3"},
        {"SYSLOG_IDENTIFIER", "varo-node-activator"},
        {"VARO_OPERATION", "credential_update"},
        {"VARO_RESULT", "E5005"},
        {"VARO_ACTOR", "alice"},
        {"VARO_ACTOR_LABEL", "ansible bob, play rollout"},
        {"VARO_CREDENTIAL_FINGERPRINT_BEFORE", "0123456789abcdef"},
        {"VARO_CREDENTIAL_FINGERPRINT_AFTER", "fedcba9876543210"},
        {"VARO_DURATION_MS", "2500"}}},
  };
  for (const Case& c : cases) {
    Error err = SendToSystemJournal(c.entry, dir / "socket");
    ASSERT_FALSE(err) << err.message();
    // Comparing whole maps also catches an unexpected extra field, such as an empty label in the
    // first case.
    EXPECT_EQ(Fields(journal.Receive()), c.fields);
  }
}

TEST(SystemJournal, NoSecretEvenInAMalformedEntry) {
  // The result is free text instead of a bare code, so E9001 is expected in its place.
  OperationEntry e = Entry(JournalOperation::kInstall, "[E3001] Installation failed: password=hunter2");
  e.credentialFingerprintAfter = "token=hunter2";
  auto fields = Fields(SystemJournalDatagram(e));
  EXPECT_EQ(fields["VARO_RESULT"], "E9001");
  EXPECT_EQ(fields["MESSAGE_ID"], "b28b1cde320043b896ed73e5af2390b7");
  EXPECT_EQ(fields.count("VARO_CREDENTIAL_FINGERPRINT_AFTER"), 0u);
  // Searches the raw datagram, so a leak in any field is found, MESSAGE included.
  EXPECT_EQ(SystemJournalDatagram(e).find("hunter2"), std::string::npos);
}

TEST(SystemJournal, NoJournalIsNoError) {
  TempDir dir;
  EXPECT_FALSE(SendToSystemJournal(Entry(JournalOperation::kRemove, "ok"), dir / "absent"));
  FakeJournal gone(dir / "socket");
  ASSERT_TRUE(gone.bound());
  gone.Close();
  EXPECT_FALSE(SendToSystemJournal(Entry(JournalOperation::kRemove, "ok"), dir / "socket"));
}

TEST(SystemJournal, AFullQueueRefusesInsteadOfWaiting) {
  TempDir dir;
  FakeJournal journal(dir / "socket");  // never read
  ASSERT_TRUE(journal.bound());
  Error refused;
  // Stops at the first refusal; the count just bounds the loop if the queue never fills.
  for (int i = 0; i < 100000 && !refused; ++i)
    refused = SendToSystemJournal(Entry(JournalOperation::kRestart, "ok"), dir / "socket");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.message().find("[E1003]"), std::string::npos) << refused.message();
}

TEST(OperationRecord, GoesToBothJournalsEvenWhenOneFails) {
  TempDir dir;
  FakeJournal journal(dir / "socket");
  ASSERT_TRUE(journal.bound());
  const OperationEntry entry = Entry(JournalOperation::kUnlink, "ok");
  ASSERT_FALSE(RecordOperation(entry, JournalFile{dir / "log/operations.jsonl"}, dir / "socket"));
  auto back = ReadLastOperations(5, dir / "log/operations.jsonl");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(OperationEntryLine((*back)[0]), OperationEntryLine(entry));
  // This read also empties the queue, so the Receive at the end gets the second entry and not this
  // one.
  EXPECT_EQ(Fields(journal.Receive())["MESSAGE_ID"], "ad8793063f2645719e4b56c392f612e5");

  // A journal file that cannot be written is reported, and the systemd
  // journal still has the entry.
  std::filesystem::create_directory(dir / "dir.jsonl");
  Error err = RecordOperation(entry, JournalFile{dir / "dir.jsonl"}, dir / "socket");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("not a regular file"), std::string::npos) << err.message();
  EXPECT_EQ(Fields(journal.Receive())["VARO_OPERATION"], "unlink");
}

}  // namespace
}  // namespace varo
