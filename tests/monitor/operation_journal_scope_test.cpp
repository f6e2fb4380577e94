/*
 * Tests the scope object that turns one operation on the node into a journal entry. Constructing
 * it takes the credential's fingerprint as it is before the operation; Finish takes it again, adds
 * the result and the duration and appends the entry. The order of calls in each test therefore
 * matters: what is written before Scope() is the old state, and what is written between it and
 * Finish is the new one. A scope that dies unfinished still leaves an entry, with a failure code.
 */
#include "node/operation_journal_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/error_catalog.h"
#include "core/install_layout.h"
#include "device/fixture.h"
#include "monitor/credential_fingerprint.h"
#include "node/metadata.h"
#include "node/credential_in_use.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testing_support::ReadAll;
using testing_support::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

// Creates the missing parents and replaces an earlier file, so a test can call it again on the
// same path to change a credential.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link would show its own mode and not its target's. A path that cannot be read
// gives 0, which no test expects.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Fingerprint(const std::string& bytes) { return *CredentialFingerprintOf(bytes); }

// A node root in a temp dir, its journal beside it and no systemd journal.
class JournalScopeTest : public ::testing::Test {
 protected:
  // The paths the scope reads, under a root of the temp dir.
  JournalScopeTest() {
    layout_.InstallRoot = dir_ / "root";
    layout_.ComposeFilePath = layout_.InstallRoot + "/docker-compose.yml";
    layout_.InstallationMetadataPath = layout_.InstallRoot + "/installation.json";
    layout_.MasterKeyPath = layout_.InstallRoot + "/res/master.key";
    layout_.AuthInfoPath = layout_.InstallRoot + "/res/auth_info.bin";
  }

  // The node installed with `method`'s credential file holding `bytes`.
  void Install(const AuthMethod& method, const std::string& bytes) {
    Write(layout_.ComposeFilePath, "services: {}\n");
    InstallationMetadata meta;
    meta.authMethod = method;
    Write(layout_.InstallationMetadataPath, MarshalInstallationMetadata(meta));
    // Writes just the file that belongs to the method. A file left for the other method stays,
    // which the test of the credential in use builds on.
    Write(method == AuthMethod(AuthMethod::kAuthInfoFile) ? layout_.AuthInfoPath : layout_.MasterKeyPath, bytes);
  }

  OperationJournalScope Scope(JournalOperation op, std::string_view label = {}) {
    // The last argument names a socket that does not exist, so no entry reaches the systemd
    // journal of the machine running the tests.
    return OperationJournalScope(layout_, op, label, journal_, dir_ / "no-journal-socket");
  }

  // Up to ten entries, oldest first. The result is dereferenced unchecked, so the journal has to
  // be readable.
  std::vector<OperationEntry> Recorded() { return *ReadLastOperations(10, journal_.path); }

  // Declared first because the initializer of journal_ uses it, and members are initialized in the
  // order of declaration.
  TempDir dir_;
  InstallLayout layout_;
  JournalFile journal_{dir_ / "log/operations.jsonl"};
  // Fixes the actor for every test, whoever runs it.
  ScopedEnv sudo_{"SUDO_USER", "alice"};
};

TEST_F(JournalScopeTest, AnInstallRecordsNoCredentialBeforeAndTheNewOneAfter) {
  // Built before Install, while there is no credential, which is why the entry's first fingerprint
  // is empty. The newline in the label is dropped, giving "ansible bob, play rollout".
  auto scope = Scope(JournalOperation::kInstall, "ansible bob\n, play rollout");
  Install(AuthMethod::kAuthInfoFile, "auth-info bytes");
  std::this_thread::sleep_for(20ms);  // a lower bound on the duration, not a race
  EXPECT_FALSE(scope.Finish({}));

  auto entries = Recorded();
  ASSERT_EQ(entries.size(), 1u);
  const OperationEntry& e = entries[0];
  EXPECT_EQ(e.operation, JournalOperation::kInstall);
  EXPECT_EQ(e.actor, "alice");
  EXPECT_EQ(e.actorLabel, "ansible bob, play rollout");
  EXPECT_EQ(e.result, "ok");
  EXPECT_EQ(e.credentialFingerprintBefore, "");
  EXPECT_EQ(e.credentialFingerprintAfter, Fingerprint("auth-info bytes"));
  EXPECT_GE(e.duration, 20ms);
  EXPECT_EQ(Mode(journal_.path), 0600);
}

TEST_F(JournalScopeTest, ACredentialUpdateRecordsBothFingerprintsAndOnlyTheCode) {
  Install(AuthMethod::kAutoProvision, "old master key");
  auto scope = Scope(JournalOperation::kCredentialUpdate);
  // Changes the key while the scope is open and leaves the metadata alone, so the two fingerprints
  // differ only by this write.
  Write(layout_.MasterKeyPath, "new master key");
  const std::string secretText = "agent said token=s3cr3t";
  // The error carries a secret in its text, and only E5004 may reach the journal. The value Finish
  // returns is about writing the journal, so it is no error here even though the operation failed.
  EXPECT_FALSE(scope.Finish(CodedError("E5004", secretText)));

  auto entries = Recorded();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].operation, JournalOperation::kCredentialUpdate);
  EXPECT_EQ(entries[0].result, "E5004");
  EXPECT_EQ(entries[0].actorLabel, "");
  EXPECT_EQ(entries[0].credentialFingerprintBefore, Fingerprint("old master key"));
  EXPECT_EQ(entries[0].credentialFingerprintAfter, Fingerprint("new master key"));
  EXPECT_EQ(ReadAll(journal_.path).find("s3cr3t"), std::string::npos);
}

// An update that rolled back leaves the update's entry and the rollback's;
// any other ending only the update's.
TEST_F(JournalScopeTest, ACredentialUpdateThatRolledBackRecordsTheRollbackToo) {
  struct Case {
    const char* code;      // the update's result
    const char* rollback;  // the rollback's result, "" for none
  };
  // E5005 stands for an update whose rollback worked, E5006 for one whose rollback failed as well,
  // so that code appears in both entries. E5002 and success involve no rollback.
  for (const Case& c : {Case{"E5005", "ok"}, Case{"E5006", "E5006"}, Case{"E5002", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.code);
    // Each case counts entries from an empty journal.
    std::filesystem::remove(journal_.path);
    Install(AuthMethod::kAutoProvision, "old master key");
    auto scope = Scope(JournalOperation::kCredentialUpdate);
    // The key file keeps the old key throughout, as it would after a rollback. The new
    // credential's fingerprint cannot be read from disk at the end, so it has to be handed to the
    // scope for the rollback entry.
    scope.IncomingCredential(Fingerprint("new master key"));
    EXPECT_FALSE(scope.Finish(*c.code ? CodedError(c.code) : Error()));

    auto entries = Recorded();
    ASSERT_EQ(entries.size(), *c.rollback ? 2u : 1u);
    EXPECT_EQ(entries[0].operation, JournalOperation::kCredentialUpdate);
    EXPECT_EQ(entries[0].result, *c.code ? c.code : "ok");
    if (!*c.rollback) continue;
    EXPECT_EQ(entries[1].operation, JournalOperation::kCredentialRollback);
    EXPECT_EQ(entries[1].result, c.rollback);
    EXPECT_EQ(entries[1].credentialFingerprintBefore, Fingerprint("new master key"));
    EXPECT_EQ(entries[1].credentialFingerprintAfter, Fingerprint("old master key"));
    EXPECT_EQ(entries[1].duration, 0ms);
    // The rollback is not timed separately: it gets a duration of zero and is placed at the moment
    // the update ended.
    EXPECT_EQ(entries[1].time, entries[0].time + entries[0].duration);
  }
}

TEST_F(JournalScopeTest, OneEntryPerScopeAndNoneLeftAsSuccess) {
  Install(AuthMethod::kAuthInfoFile, "credential");
  {
    // The block ends the scope's life after Finish, which shows that the destructor adds no second
    // entry.
    auto finished = Scope(JournalOperation::kRestart);
    EXPECT_FALSE(finished.Finish({}));
    EXPECT_FALSE(finished.Finish(CodedError("E4003")));  // a second Finish records nothing
  }
  { auto abandoned = Scope(JournalOperation::kUnlink); }

  auto entries = Recorded();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].operation, JournalOperation::kRestart);
  EXPECT_EQ(entries[0].result, "ok");
  EXPECT_EQ(entries[1].operation, JournalOperation::kUnlink);
  // The unlink scope was destroyed without Finish, as on an early return. It is recorded as E9005,
  // so a forgotten Finish cannot look like a success.
  EXPECT_EQ(entries[1].result, "E9005");
}

TEST_F(JournalScopeTest, AJournalThatCannotBeWrittenIsTheCallersWarning) {
  // Makes the target directory exist, so the link to it resolves and the refusal is due to the
  // link.
  Write(dir_ / "elsewhere/keep", "");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "log");
  auto scope = Scope(JournalOperation::kRemove);
  Error err = scope.Finish({});
  EXPECT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere/operations.jsonl"));
}

// The credential the node uses: the recorded method's file, else what is
// there; a planted link is not read.
TEST_F(JournalScopeTest, TheFingerprintIsOfTheCredentialInUse) {
  EXPECT_EQ(InstalledCredentialFingerprint(layout_), "");  // not installed
  Install(AuthMethod::kAutoProvision, "master key");
  // Both credential files now exist, and the recorded method decides for the master key.
  Write(layout_.AuthInfoPath, "stale auth info");
  EXPECT_EQ(CredentialFileInUse(layout_), layout_.MasterKeyPath);
  EXPECT_EQ(InstalledCredentialFingerprint(layout_), Fingerprint("master key"));

  // Without metadata the method is unknown, and of the two files present the auth info is taken.
  std::filesystem::remove(layout_.InstallationMetadataPath);
  EXPECT_EQ(InstalledCredentialFingerprint(layout_), Fingerprint("stale auth info"));

  Write(dir_ / "outside", "not the node's");
  std::filesystem::remove(layout_.AuthInfoPath);
  std::filesystem::create_symlink(dir_ / "outside", layout_.AuthInfoPath);
  // The master key is still there, yet the result is empty: a link in the auth info's place does
  // not make the search move on to the other file.
  EXPECT_EQ(InstalledCredentialFingerprint(layout_), "");
}

}  // namespace
}  // namespace varo
