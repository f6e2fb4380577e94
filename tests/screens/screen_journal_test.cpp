// The operations journal as the screens leave it: the wizard's install, the
// panel's restart, the credential update (with its rollback) and unlink,
// and the removal each add their entry, run on the screen's worker as the
// program runs it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/operations_journal.h"
#include "screens/node/management_panel.h"
#include "screens/node/remove_node.h"
#include "screens/node/update_credentials.h"
#include "screens/wizard/install_wizard_run.h"
#include "support/screen_fixture.h"
#include "support/sealed_key.h"

namespace varo::screens {
namespace {

using testing::WriteText;

// One journal entry as the test expects it. The operation and result are the texts stored in the
// journal, and before and after are credential fingerprints, where an empty string means that no
// credential was in place on that side.
struct Expected {
  const char* operation;
  const char* result;
  std::string before;
  std::string after;
};

// The entries added since `seen`, compared with `added`.
void ExpectAdded(const testing::Sandbox& sb, std::size_t& seen, const std::vector<Expected>& added) {
  // The limit of 100 has to stay above the number of entries the whole test writes, since the size
  // check below compares the full count with seen plus added.
  auto entries = ReadLastOperations(100, sb.env().operationsJournal);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // A failed assertion returns from this helper only and leaves seen where it was. It also keeps
  // the indexing below within range.
  ASSERT_EQ(entries->size(), seen + added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    const OperationEntry& e = (*entries)[seen + i];
    EXPECT_EQ(JournalOperationName(e.operation), added[i].operation);
    EXPECT_EQ(e.result, added[i].result);
    EXPECT_EQ(e.credentialFingerprintBefore, added[i].before);
    EXPECT_EQ(e.credentialFingerprintAfter, added[i].after);
    EXPECT_TRUE(e.actorLabel.empty());
  }
  seen = entries->size();
}

TEST(ScreenJournal, EachScreenOperationLeavesItsEntry) {
  testing::RunningNode sb;
  auto env = sb.shared_env();
  // The journal grows through all blocks, so each block continues from the count the one before it
  // left. Their order matters.
  std::size_t seen = 0;

  const std::string key = sb.dir() + "/masterkey.bin";
  // The returned string is what the journal entries are compared with as this key's fingerprint.
  const std::string first = testing::WriteSealedMasterKey(key, "https://one.example");
  InstallConfig config;
  config.authMethod = AuthMethod::kAutoProvision;
  config.MasterKeyFile = key;
  config.AutoStart = true;
  WizardTimings timings;
  timings.afterInstall = std::chrono::milliseconds(0);
  {
    SCOPED_TRACE("the wizard's install");
    tui::Msg done = performInstallation(std::make_shared<InstallProgressQueue>(), env,
                                        std::make_shared<InstallRun>(key), installRequestFor(config), false, timings)
                        .Execute();
    ASSERT_NE(done.As<installCompleteMsg>(), nullptr);
    EXPECT_EQ(done.As<installCompleteMsg>()->err, "");
    // Nothing was installed before, so the fingerprint goes from empty to the first key's.
    ExpectAdded(sb, seen, {{"install", "ok", "", first}});
  }
  {
    SCOPED_TRACE("the panel's restart");
    auto panel = std::move(NewManagementPanelCmd(env, testing::InstalledNode("AUTO_PROVISION")).panel);
    tui::Msg done = panel->restartService().Execute();
    ASSERT_NE(done.As<ManagementPanel::restartCompleteMsg>(), nullptr);
    EXPECT_FALSE(done.As<ManagementPanel::restartCompleteMsg>()->err);
    // A restart leaves the credential alone, so both sides carry the same fingerprint.
    ExpectAdded(sb, seen, {{"restart", "ok", first, first}});
  }
  auto update = NewUpdateCredentials(env, testing::InstalledNode("AUTO_PROVISION"));
  {
    SCOPED_TRACE("a credential update the agent never connects with");
    const std::string second = testing::WriteSealedMasterKey(sb.dir() + "/second.bin", "https://two.example");
    update->authMethodCursor = 0;
    update->selectedFile = sb.dir() + "/second.bin";
    tui::Msg done = update->performUpdate().Execute();
    ASSERT_NE(done.As<UpdateCredentials::updateCompleteMsg>(), nullptr);
    EXPECT_EQ(done.As<UpdateCredentials::updateCompleteMsg>()->err.message().substr(0, 7), "[E5005]");
    // One failed update leaves two entries: the update with the first key on both sides, because
    // that key is in place again at the end, and then the rollback, which goes from the second key
    // to the first.
    ExpectAdded(sb, seen, {{"credential_update", "E5005", first, first}, {"credential_rollback", "ok", second, first}});
  }
  {
    SCOPED_TRACE("unlink");
    tui::Msg done = update->performUnlink().Execute();
    ASSERT_NE(done.As<UpdateCredentials::updateCompleteMsg>(), nullptr);
    const Error& err = done.As<UpdateCredentials::updateCompleteMsg>()->err;
    EXPECT_FALSE(err) << err.message();
    // The first key on both sides also shows that the rollback above really held.
    ExpectAdded(sb, seen, {{"unlink", "ok", first, first}});
  }
  {
    SCOPED_TRACE("the removal, its containers gone");
    sb.SetContainers("");
    auto removal = NewRemoveNode(env, testing::InstalledNode());
    tui::Msg done = removal->performRemoval().Execute();
    ASSERT_NE(done.As<RemoveNode::removalCompleteMsg>(), nullptr);
    EXPECT_FALSE(done.As<RemoveNode::removalCompleteMsg>()->err);
    // Removal is the mirror of the install: the fingerprint goes from the first key to empty.
    ExpectAdded(sb, seen, {{"remove", "ok", first, ""}});
  }
}

}  // namespace
}  // namespace varo::screens
