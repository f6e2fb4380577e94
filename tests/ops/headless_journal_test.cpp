// The operations journal as the headless operations leave it: one entry for
// each operation that acted, with its result code, the caller's -actor and
// the credential fingerprints before and after; a dry run, a refusal and a
// run with nothing to do leave none.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/operations_journal.h"
#include "node/credential_update.h"
#include "node/rollback_record.h"
#include "ops/headless_ops.h"
#include "ops/status_report.h"
#include "support/sandbox.h"
#include "support/sealed_key.h"

namespace varo {
namespace {

using testing::Sandbox;
using testing::WriteText;

// Returns the entries oldest first, which lets callers find new ones by index. The limit of 100 is
// well above the eight entries the longest test writes. An unreadable journal is recorded as a
// failure and given as empty, so the caller's count check fails too.
std::vector<OperationEntry> Journal(const Sandbox& sb) {
  auto entries = ReadLastOperations(100, sb.env().operationsJournal);
  EXPECT_TRUE(entries.ok()) << entries.error().message();
  return entries.ok() ? *entries : std::vector<OperationEntry>{};
}

// An empty fingerprint means that no credential was installed at that moment: before the first
// install and after a removal.
struct Expected {
  const char* operation;
  const char* result;
  std::string before;
  std::string after;
};

// The label is the caller's own text and must come back unchanged. The actor is a separate field
// that is filled in even though the request does not set it, so only its presence is checked.
void ExpectEntry(const OperationEntry& e, const Expected& x, const std::string& label) {
  EXPECT_EQ(JournalOperationName(e.operation), x.operation);
  EXPECT_EQ(e.result, x.result);
  EXPECT_EQ(e.credentialFingerprintBefore, x.before);
  EXPECT_EQ(e.credentialFingerprintAfter, x.after);
  EXPECT_EQ(e.actorLabel, label);
  EXPECT_FALSE(e.actor.empty());
}

// One node's story, each step with the entries it adds.
TEST(HeadlessJournal, EachOperationThatActsLeavesItsEntry) {
  Sandbox sb;
  sb.SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n");
  const std::string key = sb.dir() + "/masterkey.bin";
  const std::string first = testing::WriteSealedMasterKey(key, "https://one.example");
  const std::string secondKey = sb.dir() + "/second.bin";
  const std::string second = testing::WriteSealedMasterKey(secondKey, "https://two.example");
  const std::string config = sb.dir() + "/install.json";
  WriteText(config, R"({"AuthMethod":"AUTO_PROVISION","AutoStart":true,"MasterKeyFile":")" + key + R"("})");
  const std::string update = sb.dir() + "/update.json";
  WriteText(update, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + secondKey + R"("})");
  const std::string label = "ci-runner/roll out";

  // Number of entries already checked. The steps share one sandbox and journal, so each depends on
  // the node as the step before left it and none can be moved alone.
  std::size_t seen = 0;
  // Runs one operation and checks exactly the entries it adds. The request is a copy, so setting
  // the actor leaves the shared requests as they were. A failed ASSERT leaves only this lambda:
  // later steps still run, but against the old count.
  auto run = [&](const char* what, OperationRequest request, int status, const std::vector<Expected>& added) {
    SCOPED_TRACE(what);
    request.actor = label;
    EXPECT_EQ(RunHeadlessOperation(sb.env(), request), status);
    const auto entries = Journal(sb);
    ASSERT_EQ(entries.size(), seen + added.size());
    for (std::size_t i = 0; i < added.size(); ++i) ExpectEntry(entries[seen + i], added[i], label);
    seen = entries.size();
  };
  OperationRequest install;
  install.installConfig = config;
  OperationRequest restart;
  restart.restart = true;
  OperationRequest dryRestart = restart;
  dryRestart.dryRun = true;
  OperationRequest updating;
  updating.updateCredentials = update;
  OperationRequest recover;
  recover.recover = true;
  OperationRequest remove;
  remove.remove = true;

  run("first install", install, kRunDone, {{"install", "ok", "", first}});
  run("the same install again: nothing to do", install, kRunDone, {});
  run("a dry run", dryRestart, kRunWouldChange, {});
  // A restart leaves the credential alone, so both fingerprints are the same. The rejected update
  // that follows adds two entries: the update ends where it began, and the rollback goes from the
  // second key back to the first.
  run("restart", restart, kRunDone, {{"restart", "ok", first, first}});
  // The agent never connects with the new key (no state file written).
  run("an update the agent rejects", updating, kRunFailed,
      {{"credential_update", "E5005", first, first}, {"credential_rollback", "ok", second, first}});
  // With this file gone the same install request has work to do again, and is recorded as converge
  // instead of install.
  std::filesystem::remove(sb.env().layout.EnvFilePath);
  run("a file of the node gone: the install converges", install, kRunDone, {{"converge", "ok", first, first}});

  // What a killed update leaves: its record, the new key in place.
  auto snap = SnapshotCredentials(sb.env());
  ASSERT_TRUE(snap.ok());
  // The snapshot and its record must be taken while the first key is still installed. Overwriting
  // the key earlier would make recovery restore the second one.
  ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap));
  WriteText(sb.env().layout.MasterKeyPath, testing::ReadText(secondKey), 0600);
  run("recovery of the update cut off", recover, kRunDone, {{"recover", "ok", second, first}});
  run("recovery with nothing cut off", recover, kRunDone, {});

  // The containers do not go: the failure is recorded with its code.
  run("removal that fails", remove, kRunFailed, {{"remove", "E6004", first, first}});
  // Once the listing is empty the same request succeeds, and the fingerprint afterwards is empty
  // because the credential went with the node.
  sb.SetContainers("");
  run("removal", remove, kRunDone, {{"remove", "ok", first, ""}});
  run("a restart with nothing installed is refused before it acts", restart, kRunFailed, {});
  run("a removal with nothing installed has nothing to do", remove, kRunDone, {});
}

// -status -json: the installed credential's fingerprint and the journal's
// newest entry, null when there is none.
TEST(HeadlessJournal, StatusNamesTheCredentialAndTheLastOperation) {
  Sandbox sb;
  auto status = [&] { return nlohmann::json::parse(StatusJson(CollectStatus(sb.env()))); };
  nlohmann::json none = status();
  // Presence is checked before the value, because indexing a missing key of a non-const JSON
  // object inserts null and would make the null check pass on its own.
  EXPECT_TRUE(none.contains("credential_fingerprint"));
  EXPECT_TRUE(none["credential_fingerprint"].is_null());
  EXPECT_TRUE(none.contains("last_operation"));
  EXPECT_TRUE(none["last_operation"].is_null());

  // The node is put together by hand, not installed, so the two restarts are the only entries in
  // the journal.
  WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
  WriteText(sb.env().layout.InstallationMetadataPath, R"({"auth_method": "AUTO_PROVISION"})");
  const std::string fingerprint = testing::WriteSealedMasterKey(sb.env().layout.MasterKeyPath, "https://one.example");
  sb.SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n");
  OperationRequest restart;
  restart.restart = true;
  restart.actor = "ops";
  ASSERT_EQ(RunHeadlessOperation(sb.env(), restart), kRunDone);
  // Differs from the first restart only in its actor, which is how the check below can tell the
  // newest entry from the older one.
  OperationRequest again = restart;
  again.actor = "ops again";
  ASSERT_EQ(RunHeadlessOperation(sb.env(), again), kRunDone);

  nlohmann::json j = status();
  EXPECT_EQ(j["credential_fingerprint"], fingerprint);
  ASSERT_TRUE(j["last_operation"].is_object()) << j.dump();
  EXPECT_EQ(j["last_operation"]["operation"], "restart");
  EXPECT_EQ(j["last_operation"]["actor_label"], "ops again");
  EXPECT_EQ(j["last_operation"]["result"], "ok");
  EXPECT_EQ(j["last_operation"]["credential_fingerprint_before"], fingerprint);
}

}  // namespace
}  // namespace varo
