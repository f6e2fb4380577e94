// The plain line mode in a real terminal on the real engine: the whole road
// from the main menu to a running node, a restart, the logs, a new master key
// and the removal, answered by numbers (and the word REMOVE) only, with every byte the program writes
// recorded and searched for an escape sequence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "support/plain_answers.h"
#include "support/tmux_session.h"

namespace varo::engine_test {
namespace {

using namespace std::chrono_literals;
using testsupport::Session;

// Runs one long scenario twice, once per Mode, so that plain output is reached both through TERM
// and through an option. Each step waits for text in the recorded output, then answers a menu by
// its label. That record only grows, so a heading seen before is awaited again by passing the
// count taken before the answer that brings it back. The steps build on each other: the restart,
// logs, new key and removal all need the node that the wizard steps set up.
struct Mode {
  const char* name;
  const char* term;  // TERM for the program
  const char* args;  // its options
};

// GoogleTest finds this overload by argument-dependent lookup and prints the mode's name in its
// messages; without it the struct would appear as raw bytes.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class PlainTerminalTest : public EngineTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    home = scratch + "/home";
    // Creates home and Downloads in one call and throws on failure. The picker is expected to open
    // in Downloads.
    std::filesystem::create_directories(home + "/Downloads");
    // Needed before the test body stages the image archive, which happens before the program has
    // started.
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  }

  // `seen` is how many occurrences the caller already knows of: 0 accepts the first one, 1 asks
  // for a second.
  bool WaitWritten(const std::string& text, size_t seen = 0, std::chrono::seconds limit = 10s) const {
    return testsupport::WaitWritten(*s, text, seen, limit);
  }
  void Choose(const std::string& label) const { testsupport::Choose(*s, label); }
  // Counts over everything written since the start, not over what the screen shows now.
  size_t Count(const std::string& text) const { return testsupport::CountOf(s->RawOutput(), text); }

  std::string home;
  // Stays null until the test body starts the program, so the helpers above must not be called
  // earlier.
  std::unique_ptr<Session> s;
};

TEST_P(PlainTerminalTest, WizardPanelLogsCredentialsAndRemovalByNumbers) {
  const std::string key = home + "/Downloads/masterKey.bin";
  WriteMasterKey(key, "plain device certificate");
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);

  // SUDO_USER is removed rather than set empty, and HOME leads the picker to the scratch
  // directory.
  s = std::make_unique<Session>(100, 50, std::string("-u SUDO_USER HOME=") + home + " TERM=" + GetParam().term, false,
                                GetParam().args, true);
  ASSERT_TRUE(WaitWritten("== VARO Node Activator: Main Menu =="));
  ASSERT_TRUE(WaitWritten("Choose 1-3, or q to quit: "));
  // tmux reports 1 here while a program holds the alternate screen, which a full-screen interface
  // would use.
  EXPECT_EQ(s->Format("#{alternate_on}"), "0");
  ASSERT_NO_FATAL_FAILURE(Choose("Setup VARO Node"));
  ASSERT_NO_FATAL_FAILURE(Choose("I have read and accept"));
  ASSERT_NO_FATAL_FAILURE(Choose("Use Local Credential File"));
  ASSERT_NO_FATAL_FAILURE(Choose("Auto Provision (Recommended)"));
  ASSERT_TRUE(WaitWritten("Folder: " + home + "/Downloads"));
  ASSERT_NO_FATAL_FAILURE(Choose("masterKey.bin"));
  ASSERT_TRUE(WaitWritten("Selected: " + key));
  ASSERT_NO_FATAL_FAILURE(Choose("Continue with the selected file"));
  ASSERT_TRUE(WaitWritten("Master Key: " + key));
  ASSERT_NO_FATAL_FAILURE(Choose("Begin setup"));

  // Progress: one line a phase as its state changes, never a redrawn bar.
  ASSERT_TRUE(WaitWritten("Prepare and copy files: in progress"));
  ASSERT_TRUE(WaitWritten("Prepare and copy files: done", 0, 120s));
  ASSERT_TRUE(WaitWritten("Verifying Connection ==", 0, 300s));
  ASSERT_TRUE(WaitWritten("== VARO Node Status Overview ==", 0, 120s));
  ASSERT_TRUE(WaitWritten("Service Status:    Running", 0, 60s));
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(key));
  // A phase line written again on each refresh would raise this count above 1.
  EXPECT_EQ(Count("Prepare and copy files: done"), 1u);

  // The panel's restart by its number.
  const std::string before = ContainerID("nodekeeper");
  ASSERT_NO_FATAL_FAILURE(Choose("Restart Service"));
  ASSERT_TRUE(WaitWritten("== Restart Complete ==", 0, 90s));
  EXPECT_NE(ContainerID("nodekeeper"), before);
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
  // Taken before leaving the restart result. The overview was already written after setup, so a
  // wait from 0 would succeed at once on the old text.
  const size_t overviews = Count("== VARO Node Status Overview ==");
  ASSERT_NO_FATAL_FAILURE(Choose("Back to the VARO Node Status Overview"));
  ASSERT_TRUE(WaitWritten("== VARO Node Status Overview ==", overviews));

  // The logs view: the last lines, then a new one as it comes; Enter ends it.
  ASSERT_NO_FATAL_FAILURE(Choose("View Logs"));
  ASSERT_TRUE(WaitWritten("== VARO Node Logs: all three =="));
  ASSERT_TRUE(WaitWritten("nodekeeper nodekeeper stub: started", 0, 30s));
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.DataDir + "/stub-say", "said in plain\n", 0644));
  ASSERT_TRUE(WaitWritten("nodekeeper said in plain", 0, 30s));
  // Catches a followed line that is printed a second time.
  EXPECT_EQ(Count("said in plain"), 1u);
  const size_t afterLogs = Count("== VARO Node Status Overview ==");
  // An empty answer sends just Enter.
  testsupport::Answer(*s, "");
  ASSERT_TRUE(WaitWritten("== VARO Node Status Overview ==", afterLogs));

  // A new master key through the credential screen's picker.
  const std::string newKey = home + "/Downloads/newKey.bin";
  // Its certificate differs from the first key's, so the comparison after the update fails if the
  // old file is still installed.
  WriteMasterKey(newKey, "plain new device certificate");
  ASSERT_NO_FATAL_FAILURE(Choose("Update Authentication Credentials"));
  ASSERT_NO_FATAL_FAILURE(Choose("Auto Provision (Recommended): choose a file"));
  ASSERT_TRUE(WaitWritten("== Select Authentication File =="));
  ASSERT_NO_FATAL_FAILURE(Choose("newKey.bin"));
  ASSERT_TRUE(WaitWritten("Selected: " + newKey));
  ASSERT_NO_FATAL_FAILURE(Choose("Apply the selected file"));
  ASSERT_TRUE(WaitWritten("== Credentials Updated ==", 0, 120s));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(newKey));
  const size_t afterUpdate = Count("== VARO Node Status Overview ==");
  ASSERT_NO_FATAL_FAILURE(Choose("Back to the status overview"));
  ASSERT_TRUE(WaitWritten("== VARO Node Status Overview ==", afterUpdate));

  // The removal: its number, then the word.
  ASSERT_NO_FATAL_FAILURE(Choose("Remove VARO Node"));
  ASSERT_TRUE(WaitWritten("Type REMOVE to remove the VARO Node"));
  // The word is case-sensitive: lower case gets a message, and the container must still exist
  // afterwards.
  testsupport::Answer(*s, "remove");
  ASSERT_TRUE(WaitWritten("Must type exactly: REMOVE"));
  EXPECT_NE(ContainerStatus("nodekeeper"), "");
  testsupport::Answer(*s, "REMOVE");
  ASSERT_TRUE(WaitWritten("== Removal Complete ==", 0, 120s));
  for (const char* name : {"nodekeeper", "system-agent", "watchtower"}) EXPECT_EQ(ContainerStatus(name), "") << name;
  const size_t menus = Count("== VARO Node Activator: Main Menu ==");
  ASSERT_NO_FATAL_FAILURE(Choose("Return to the main menu"));
  ASSERT_TRUE(WaitWritten("== VARO Node Activator: Main Menu ==", menus));
  ASSERT_NO_FATAL_FAILURE(Choose("Exit"));
  s->ExpectEndedAndRestored();

  // Read after the program has ended, so bytes written while quitting are searched too.
  const std::string raw = s->RawOutput();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << "an escape at byte " << raw.find('\x1b') << " of:\n" << raw;
}

// The lambda turns each mode's name into the test's suffix, such as TermDumb; GoogleTest requires
// these to be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Modes, PlainTerminalTest,
                         ::testing::Values(Mode{"TermDumb", "dumb", ""},
                                           Mode{"PlainOption", "xterm-256color", "-plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varo::engine_test
