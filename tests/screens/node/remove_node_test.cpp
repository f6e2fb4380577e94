/*
 * Drives the removal screen through messages instead of a terminal and checks its step, the kinds
 * of command it returns and its rendered text. Most tests either type through the confirmation or
 * assign step and removing directly to stand at a later stage, and they look at a returned command
 * without executing it. The sandbox test takes the full path: enter returns a command, executing
 * it yields a completion message, and handing that message back to Update brings up the result. A
 * screen moves on only through Update, so a result that is not handed back leaves it in progress.
 */
#include "screens/node/remove_node.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "core/install_layout.h"
#include "support/sandbox.h"
#include "screens/home/main_menu.h"
#include "screens/node/management_panel.h"
#include "support/screen_fixture.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using testing::ExpectFitsShowing;
using testing::HasLine;
using testing::PlainLines;
using Kind = tui::Cmd::Kind;
using testing::CmdKinds;

std::unique_ptr<RemoveNode> MakeScreen(const std::shared_ptr<NodeEnv>& env) {
  return NewRemoveNode(env, testing::InstalledNode());
}

// Sends one key message per byte, so the text has to be ASCII, and a space arrives as the space
// key rather than as input. The returned steps are dropped, so keys whose command or navigation
// matters must be sent directly.
void Type(RemoveNode& s, const std::string& text) {
  for (char c : text) s.Update(tui::KeyMsg{std::string(1, c)});
}

TEST(RemoveNodeTest, ConfirmationWord) {
  testing::TempInstallRoot root;
  struct Case {
    std::string typed;
    std::string value;  // what the input holds
    std::string line;   // the line under the input, empty for none
    bool starts;        // enter starts the removal
  };
  // The last row types 25 letters, the alphabet without the q that would leave the screen. The
  // input keeps the first 20, ending in U, and drops VWXYZ.
  const std::vector<Case> cases = {
      {"", "", "", false},
      {"remove", "remove", "Must type exactly: REMOVE", false},
      {"REMOV", "REMOV", "Must type exactly: REMOVE", false},
      {"REMOVEX", "REMOVEX", "Must type exactly: REMOVE", false},
      {"REMOVE", "REMOVE", "Confirmation received - Press Enter to proceed", true},
      {"RE MOVE", "REMOVE", "Confirmation received - Press Enter to proceed", true},  // space toggles instead
      {"ABCDEFGHIJKLMNOPRSTUVWXYZ", "ABCDEFGHIJKLMNOPRSTU", "Must type exactly: REMOVE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto s = MakeScreen(root.shared_env());
    EXPECT_TRUE(HasLine(s->View(), "Type REMOVE to confirm"));  // the placeholder
    Type(*s, c.typed);
    EXPECT_EQ(s->confirmationInput.Value(), c.value);
    const std::string view = s->View();
    // An empty expectation skips the check; it does not assert that the line is missing.
    if (!c.line.empty()) {
      EXPECT_TRUE(HasLine(view, c.line)) << c.line;
    }
    // The footer swaps one hint for the other: the proceed hint appears only with the exact word,
    // and the cancel hint only without it.
    EXPECT_EQ(HasLine(view, "Enter: PROCEED WITH REMOVAL"), c.starts);
    EXPECT_EQ(HasLine(view, "Esc: Cancel and Return to Management"), !c.starts);
    Step step = s->Update(tui::KeyMsg{"enter"});
    // A wrong word makes enter a no-op: same step, no command. With the right word the state
    // changes at once, before the returned kRun command has done anything; it is not executed
    // here, so nothing is removed.
    EXPECT_EQ(s->step, c.starts ? RemovalStepProgress : RemovalStepConfirm);
    EXPECT_EQ(s->removing, c.starts);
    EXPECT_EQ(CmdKinds(step.cmd), c.starts ? std::vector<Kind>{Kind::kRun} : std::vector<Kind>{});
  }
}

TEST(RemoveNodeTest, Keys) {
  testing::TempInstallRoot root;
  // These describe navigation only. Quitting is a command and not a target, so ctrl+c on the
  // confirmation counts as kStay although it returns kQuit.
  enum Next { kStay, kPanel, kMenu };
  struct Case {
    const char* name;
    RemovalStep step;
    bool removing;
    std::string key;
    std::vector<Kind> cmd;
    Next next;
  };
  const std::vector<Case> cases = {
      {"q leaves for the panel", RemovalStepConfirm, false, "q", {Kind::kClearScreen}, kPanel},
      {"esc leaves for the panel", RemovalStepConfirm, false, "esc", {Kind::kClearScreen}, kPanel},
      {"esc during the removal is ignored", RemovalStepProgress, true, "esc", {}, kStay},
      {"enter during the removal is ignored", RemovalStepProgress, true, "enter", {}, kStay},
      {"esc after the result opens the menu", RemovalStepComplete, false, "esc", {Kind::kClearScreen}, kMenu},
      {"q after the result opens the menu", RemovalStepComplete, false, "q", {Kind::kClearScreen}, kMenu},
      {"enter after the result opens the menu", RemovalStepComplete, false, "enter", {Kind::kClearScreen}, kMenu},
      {"ctrl+c during the removal stays until its result",
       RemovalStepProgress,
       true,
       "ctrl+c",
       {Kind::kClearScreen},
       kStay},
      {"ctrl+c on the confirmation quits", RemovalStepConfirm, false, "ctrl+c", {Kind::kQuit}, kStay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MakeScreen(root.shared_env());
    // Setting both fields jumps to the stage without typing the word or starting a removal. In
    // these cases removing is true only together with RemovalStepProgress.
    s->step = c.step;
    s->removing = c.removing;
    Step step = s->Update(tui::KeyMsg{c.key});
    EXPECT_EQ(CmdKinds(step.cmd), c.cmd);
    EXPECT_EQ(!step.go, c.next == kStay);
    if (c.next == kPanel) {
      // A fatal assertion, because the next line dereferences the pointer. It ends the whole test,
      // not just this case.
      ASSERT_NE(testing::GoesTo<ToPanel>(step), nullptr);
      // Cancelling removed nothing, so the panel must get the installation back still marked as
      // installed.
      EXPECT_TRUE(testing::GoesTo<ToPanel>(step)->installation.Installed);
    }
    if (c.next == kMenu) {
      EXPECT_NE(testing::GoesTo<ToMainMenu>(step), nullptr);
    }
  }
  // "q" is never typed into the input; space toggles only on the first step.
  auto s = MakeScreen(root.shared_env());
  // The box starts unticked: the first space ticks it and the second clears it again.
  s->Update(tui::KeyMsg{" "});
  EXPECT_TRUE(s->removeDataChecked);
  EXPECT_TRUE(HasLine(s->View(), "☑ Also remove VARO Node operation data"));
  s->Update(tui::KeyMsg{" "});
  EXPECT_TRUE(HasLine(s->View(), "☐ Also remove VARO Node operation data    (press Space to toggle)"));
  // The box is off at this point, so a space that still toggled after the first step would turn it
  // on and fail the check below.
  s->step = RemovalStepComplete;
  s->Update(tui::KeyMsg{" "});
  EXPECT_FALSE(s->removeDataChecked);
  EXPECT_TRUE(s->confirmationInput.Value().empty());
}

TEST(RemoveNodeTest, Views) {
  testing::TempInstallRoot root;
  const InstallLayout& p = root.layout();
  auto s = MakeScreen(root.shared_env());
  std::string view = s->View();
  // Paths are built from the layout of the temporary root, so the expected text follows it.
  // HasLine matches part of a line, which leaves borders and indentation free.
  for (const std::string& text :
       {std::string("REMOVE VARO NODE"), std::string("WARNING: This action cannot be undone"),
        std::string("You are about to permanently remove VARO Node from this device."),
        std::string("  • Disconnect this device from the platform"), std::string("Items to be removed:"),
        std::string("VARO Node Docker images and volumes"),
        "VARO Node configuration files and credentials (" + p.InstallRoot + ")",
        "VARO Node log files and runtime data (" + p.SystemAgentDir + ")", std::string("Optional data removal:"),
        std::string("Includes all historical sensor data and analytics"),
        "Kept unless ticked: " + p.DataDir + " and " + p.SystemAgentDir + "/varo-data",
        std::string("Type REMOVE to confirm (case sensitive):")}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // Changing the step alone is enough to render the progress view; removing is still false here.
  s->step = RemovalStepProgress;
  view = s->View();
  for (const char* text : {" Removing VARO Node", "Removal in progress...", "This may take a few moments.",
                           "Please wait... Removal in progress"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // Left during the removal (SIGHUP, SIGTERM, ctrl+c): it runs to its result,
  // which then ends the program.
  s->removing = true;
  EXPECT_FALSE(s->Interrupt(SIGHUP).Contains(Kind::kQuit));
  EXPECT_TRUE(HasLine(s->View(), "Stopping — the removal is being finished…"));
  // A default message carries no error and so means success. Because the interrupt came first, it
  // returns kQuit instead of the kClearScreen that leads to the result view.
  EXPECT_EQ(CmdKinds(s->Update(RemoveNode::removalCompleteMsg{}).cmd), std::vector<Kind>{Kind::kQuit});

  struct Result {
    bool ticked;
    Error err;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const std::vector<Result> results = {
      {false,
       Error(),
       {"Removal Complete", "VARO Node Successfully Removed", "  Service data cleared",
        "Kept: " + p.DataDir + " and " + p.SystemAgentDir + "/varo-data",
        "You can set up VARO Node again at any time from the Main Menu."},
       {"Collected data removed"}},
      {true, Error(), {"  Collected data removed"}, {"Kept: " + p.DataDir + " and " + p.SystemAgentDir + "/varo-data"}},
      {false,
       Error("[E6004] Failed to stop services before removal: nodekeeper still exists"),
       {"Removal Failed", "An error occurred during removal:", "[E6004] Failed to stop services before removal",
        "Some components may still be present on the system.", "Tip: Check Docker containers and volumes manually",
        "Enter: Return to Main Menu • Ctrl+C: Quit"},
       {"Removal Complete"}},
  };
  // The same completion message without an interrupt: the screen stays open, clears removing and
  // shows the result. The tick decides between the "Kept" and "Collected data removed" lines, and
  // an error replaces the success text.
  for (const auto& r : results) {
    auto done = MakeScreen(root.shared_env());
    done->removeDataChecked = r.ticked;
    done->step = RemovalStepProgress;
    done->removing = true;
    EXPECT_EQ(CmdKinds(done->Update(RemoveNode::removalCompleteMsg{r.err}).cmd), std::vector<Kind>{Kind::kClearScreen});
    EXPECT_EQ(done->step, RemovalStepComplete);
    EXPECT_FALSE(done->removing);
    view = done->View();
    for (const auto& text : r.shown) EXPECT_TRUE(HasLine(view, text)) << text;
    for (const auto& text : r.absent) EXPECT_FALSE(HasLine(view, text)) << text;
  }
}

// The whole road on the scripted docker: typed word, removal with the data
// box ticked or not, and a main menu that then offers the setup.
TEST(RemoveNodeTest, RemovesAndTheMenuOffersSetup) {
  // Each pass needs a sandbox of its own, since the removal deletes the files the pass starts
  // with.
  for (bool ticked : {false, true}) {
    SCOPED_TRACE(ticked);
    testing::Sandbox sb;
    // The files cover both outcomes. The compose file and agent.yaml must go in either pass, while
    // history.db and the database may go only when the box is ticked.
    testing::WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
    testing::WriteText(sb.env().layout.MasterKeyPath, "key");
    testing::WriteText(sb.env().layout.SystemAgentDataDir + "/history.db", "data");
    testing::WriteText(sb.env().layout.DatabasePath, "db");
    testing::WriteText(sb.env().layout.SystemAgentDir + "/agent.yaml", "config");
    auto s = MakeScreen(sb.shared_env());
    // The box has to be ticked before enter, because space toggles only on the confirmation step.
    if (ticked) s->Update(tui::KeyMsg{" "});
    Type(*s, "REMOVE");
    Step step = s->Update(tui::KeyMsg{"enter"});
    // Execute runs the removal and returns its completion message. Update must receive it, or the
    // screen would remain in progress and the checks below would fail.
    s->Update(step.cmd.Execute());
    EXPECT_TRUE(s->removalError.empty()) << s->removalError;
    EXPECT_TRUE(HasLine(s->View(), "Removal Complete"));
    EXPECT_FALSE(std::filesystem::exists(sb.env().layout.ComposeFilePath));
    EXPECT_FALSE(std::filesystem::exists(sb.env().layout.SystemAgentDir + "/agent.yaml"));
    EXPECT_EQ(std::filesystem::exists(sb.env().layout.SystemAgentDataDir + "/history.db"), !ticked);
    // What the screen said stays: the node's data directory too.
    EXPECT_EQ(std::filesystem::exists(sb.env().layout.DatabasePath), !ticked);
    step = s->Update(tui::KeyMsg{"enter"});
    ASSERT_NE(testing::GoesTo<ToMainMenu>(step), nullptr);
    // The menu is built anew on the same environment after the removal, so its second choice has
    // to reflect the node being gone.
    EXPECT_EQ(NewMainMenu(sb.shared_env())->choices[1], "Setup VARO Node");
  }
}

TEST(RemoveNodeTest, FitsTheWindow) {
  testing::TempInstallRoot root;
  struct Case {
    const char* name;
    // Brings a new screen to the state under test, by typing or by setting fields.
    std::function<void(RemoveNode&)> setup;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"confirmation, word typed",
       [](RemoveNode& s) { Type(s, "REMOVE"); },
       {"WARNING: This action cannot be undone", "Also remove VARO Node operation data", "Type REMOVE to confirm",
        "> REMOVE", "Confirmation received", "Enter: PROCEED WITH REMOVAL"}},
      {"confirmation, wrong word",
       [](RemoveNode& s) { Type(s, "nope"); },
       {"Must type exactly: REMOVE", "Esc: Cancel and Return to Management"}},
      {"progress", [](RemoveNode& s) { s.step = RemovalStepProgress; }, {" Removing VARO Node", "Please wait..."}},
      {"success with data",
       [](RemoveNode& s) {
         s.removeDataChecked = true;
         s.step = RemovalStepComplete;
       },
       {"Removal Complete", "Enter: Return to Main Menu"}},
      {"long failure",
       [](RemoveNode& s) {
         s.step = RemovalStepComplete;
         // 900 letters without a space offer no word boundary to wrap at. The code at the start
         // and the footer must both stay visible all the same.
         s.removalError = "[E6001] " + std::string(900, 'r');
       },
       {"Removal Failed", "[E6001]", "Enter: Return to Main Menu"}},
  };
  testing::ExpectEachCaseFits(cases, [&] { return MakeScreen(root.shared_env()); });
}

}  // namespace
}  // namespace varo::screens
