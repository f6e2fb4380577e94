/*
 * Exercises the screen that replaces a node's credentials or unlinks it: an option list, a file
 * picker, a confirmation for unlinking, a running state and a result. Most tests set the screen's
 * fields to stand at one of these stages, send a key and compare command kinds, navigation and
 * text. Work is asynchronous: a command is executed by hand and its message is given back to
 * Update, both for picker listings and for finished updates. A completion message must carry the
 * id of the screen it belongs to, and leaving the result hands the installation, with its current
 * method, to the panel.
 */
#include "screens/node/update_credentials.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "core/install_layout.h"
#include "support/sandbox.h"
#include "screens/kit/file_picker_view.h"
#include "screens/node/management_panel.h"
#include "support/screen_fixture.h"
#include "support/temp_dir.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using testing::ExpectFitsShowing;
using testing::HasLine;
using testing::PlainLines;
using Kind = tui::Cmd::Kind;
using testing::CmdKinds;

// The method is what the installation already uses. It appears in the current configuration but
// does not choose the option the cursor starts on.
std::unique_ptr<UpdateCredentials> MakeScreen(const std::shared_ptr<NodeEnv>& env,
                                              const std::string& method = "AUTH_INFO_FILE") {
  return NewUpdateCredentials(env, testing::InstalledNode(method));
}

TEST(UpdateCredentialsTest, OpensOnOptionZeroWhateverTheMethod) {
  testing::TempInstallRoot root;
  auto s = MakeScreen(root.shared_env(), "AUTH_INFO_FILE");
  EXPECT_EQ(s->authMethodCursor, 0);
  // Opening the picker lists the start directory for this screen's picker.
  const tui::Msg listing = s->Update(tui::KeyMsg{" "}).cmd.Execute();
  // Fatal, because the next lines dereference the message as a listing.
  ASSERT_TRUE(listing.Is<tui::FilePickerListingMsg>());
  // The listing carries the id of the picker that asked for it, which ties it to this screen's
  // picker.
  EXPECT_EQ(listing.As<tui::FilePickerListingMsg>()->id, s->filePicker.id());
  EXPECT_EQ(listing.As<tui::FilePickerListingMsg>()->directory, defaultPickerDir());
  // Closes the picker again so that the view taken next is the form. The listing was never handed
  // back, and the form does not need it.
  s->Update(tui::KeyMsg{"esc"});
  const std::string view = s->View();
  for (const char* text :
       {"UPDATE AUTHENTICATION", "Update Authentication Credentials", "Current Configuration",
        "Authentication Method: Device Auth Credentials File", "Select an option:", "⦿ Auto Provision (Recommended)",
        "○ Device Credentials Setup (Advanced)", "○ Unlink VARO Node",
        "     Reset this device's VARO registration (Device credentials and provision state)",
        "Tutorial for getting VARO Node Device Credential File & Key:", "/varo/docs/Introduction", "No file selected",
        "Press Enter or Space to browse and select an authentication file",
        "↑/↓: Select Option • Enter: Choose File • Esc: Back to Status Overview • Ctrl+C: Quit"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
}

TEST(UpdateCredentialsTest, Keys) {
  testing::TempInstallRoot root;
  // One key press on a prepared screen. A case that leaves toPanel at false also asserts that the
  // key causes no navigation.
  struct Case {
    const char* name;
    std::function<void(UpdateCredentials&)> setup;
    std::string key;
    std::vector<Kind> cmd;
    std::function<void(const UpdateCredentials&)> check;
    bool toPanel = false;
  };
  // The setups below write fields directly, so no file has to exist and no operation is really
  // running behind the updating flag.
  auto none = [](UpdateCredentials&) {};
  auto withFile = [](UpdateCredentials& s) { s.selectedFile = "/tmp/key.bin"; };
  auto onUnlink = [](UpdateCredentials& s) { s.authMethodCursor = 2; };
  auto picker = [](UpdateCredentials& s) { s.inFilePicker = true; };
  auto running = [](UpdateCredentials& s) { s.updating = true; };
  auto result = [](UpdateCredentials& s) { s.updateComplete = true; };
  auto confirming = [](UpdateCredentials& s) {
    s.authMethodCursor = 2;
    s.confirmingUnlink = true;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"down moves, drops the file, rebuilds the picker", withFile, "down", {Kind::kRun, Kind::kClearScreen},
       [](const UpdateCredentials& s) {
         // Moving from option 0 to 1 forgets the chosen file and returns kRun to list files for
         // the rebuilt picker. Moving from 1 to 2, as in the next case, returns only kClearScreen,
         // because unlinking takes no file.
         EXPECT_EQ(s.authMethodCursor, 1);
         EXPECT_TRUE(s.selectedFile.empty());
       }},
      {"j onto unlink only clears", [](UpdateCredentials& s) { s.authMethodCursor = 1; }, "j",
       {Kind::kClearScreen}, [](const UpdateCredentials& s) { EXPECT_EQ(s.authMethodCursor, 2); }},
      {"k at the top keeps the file", withFile, "k", {},
       [](const UpdateCredentials& s) { EXPECT_EQ(s.selectedFile, "/tmp/key.bin"); }},
      {"down at the bottom stays", onUnlink, "down", {},
       [](const UpdateCredentials& s) { EXPECT_EQ(s.authMethodCursor, 2); }},
      {"space opens the picker", none, " ", {Kind::kRun},
       [](const UpdateCredentials& s) { EXPECT_TRUE(s.inFilePicker); }},
      {"space on unlink does nothing", onUnlink, " ", {},
       [](const UpdateCredentials& s) { EXPECT_FALSE(s.inFilePicker); }},
      {"space never reaches the picker", picker, " ", {},
       [](const UpdateCredentials& s) { EXPECT_TRUE(s.inFilePicker); }},
      {"enter without a file opens the picker", none, "enter", {Kind::kRun},
       [](const UpdateCredentials& s) {
         // Without a file, enter acts like space and must not start an update.
         EXPECT_TRUE(s.inFilePicker);
         EXPECT_FALSE(s.updating);
       }},
      {"enter with a file starts the update", withFile, "enter", {Kind::kRun},
       [](const UpdateCredentials& s) {
         // Updates and unlinks share the updating flag; isUnlink is what tells them apart, so both
         // are checked.
         EXPECT_TRUE(s.updating);
         EXPECT_FALSE(s.isUnlink);
       }},
      {"enter on unlink only asks", onUnlink, "enter", {Kind::kClearScreen},
       [](const UpdateCredentials& s) {
         // Unlinking takes two presses of enter. The first only raises the confirmation, and no
         // work may start yet.
         EXPECT_TRUE(s.confirmingUnlink);
         EXPECT_FALSE(s.updating);
       }},
      {"enter on the confirmation unlinks", confirming, "enter", {Kind::kClearScreen, Kind::kRun},
       [](const UpdateCredentials& s) {
         // The second enter lowers the confirmation and marks the unlink as running in the same
         // step, before the returned kRun command is executed.
         EXPECT_FALSE(s.confirmingUnlink);
         EXPECT_TRUE(s.updating);
         EXPECT_TRUE(s.isUnlink);
       }},
      {"esc on the confirmation returns to the form", confirming, "esc", {Kind::kClearScreen},
       [](const UpdateCredentials& s) { EXPECT_FALSE(s.confirmingUnlink); }},
      {"esc in the picker closes only the picker and keeps the file",
       [](UpdateCredentials& s) {
         // A file picked earlier is set as well, to show that cancelling a new choice does not
         // lose the old one.
         s.inFilePicker = true;
         s.selectedFile = "/tmp/key.bin";
       },
       "esc", {},
       [](const UpdateCredentials& s) {
         EXPECT_FALSE(s.inFilePicker);
         EXPECT_EQ(s.selectedFile, "/tmp/key.bin");
       }},
      {"q in the picker closes it", picker, "q", {}, [](const UpdateCredentials& s) { EXPECT_FALSE(s.inFilePicker); }},
      {"esc on the form returns to the panel", none, "esc", {Kind::kClearScreen}, nullptr, true},
      {"q on the form returns to the panel", none, "q", {Kind::kClearScreen}, nullptr, true},
      {"esc while running does nothing", running, "esc", {}, nullptr},
      {"q while running does nothing", running, "q", {}, nullptr},
      {"enter while running does nothing", running, "enter", {}, nullptr},
      {"ctrl+c while running stays until the result", running, "ctrl+c", {Kind::kClearScreen},
       [](const UpdateCredentials& s) { EXPECT_TRUE(s.leaving); }},
      {"ctrl+c on the form quits", none, "ctrl+c", {Kind::kQuit}, nullptr},
      {"enter on the result returns to the panel", result, "enter", {Kind::kClearScreen}, nullptr, true},
      {"esc on the result returns to the panel", result, "esc", {Kind::kClearScreen}, nullptr, true},
      {"q on the result returns to the panel", result, "q", {Kind::kClearScreen}, nullptr, true},
      {"up on the result does nothing", [](UpdateCredentials& s) {
         // The cursor starts at 1 because at 0 an up key would change nothing anyway and the case
         // would prove nothing.
         s.updateComplete = true;
         s.authMethodCursor = 1;
       },
       "up", {}, [](const UpdateCredentials& s) { EXPECT_EQ(s.authMethodCursor, 1); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MakeScreen(root.shared_env());
    c.setup(*s);
    // The command is only compared by kind, so neither the update nor the unlink is carried out in
    // this test.
    Step step = s->Update(tui::KeyMsg{c.key});
    EXPECT_EQ(CmdKinds(step.cmd), c.cmd);
    // Cases without further checks pass nullptr, which gives an empty std::function; calling it
    // would throw.
    if (c.check) c.check(*s);
    if (c.toPanel) {
      EXPECT_NE(testing::GoesTo<ToPanel>(step), nullptr);
    } else {
      // This also covers the quit case, since quitting is a command and sets no navigation target.
      EXPECT_FALSE(step.go);
    }
  }
}

TEST(UpdateCredentialsTest, PickerChoosesOnlyBinFiles) {
  testing::TempInstallRoot root;
  testsupport::TempDir dir;
  testing::TempInstallRoot::Write(dir.path() + "/notes.txt", "x");
  testing::TempInstallRoot::Write(dir.path() + "/master.bin", "x");
  auto s = MakeScreen(root.shared_env());
  // The picker must be replaced before space opens it, because that key's command lists the
  // directory of the picker in place at the time.
  s->filePicker = tui::FilePicker([&] {
    tui::FilePickerOptions o;
    o.directory = dir.path();
    o.allowed_suffixes = {".bin"};
    return o;
  }());
  Step step = s->Update(tui::KeyMsg{" "});
  // Until this listing is handed back the picker has no entries to move through. Files with other
  // suffixes are listed too; they are refused only when chosen.
  s->Update(step.cmd.Execute());  // the listing: master.bin, notes.txt
  // One step down from master.bin, the first entry, to notes.txt.
  s->Update(tui::KeyMsg{"j"});
  step = s->Update(tui::KeyMsg{"enter"});
  // A refused file leaves the picker open and the selection empty, so the user can choose again.
  EXPECT_TRUE(s->inFilePicker);
  EXPECT_TRUE(s->selectedFile.empty());
  EXPECT_EQ(s->filePickerErr, "[E1009] Invalid file type selected: " + dir.path() + "/notes.txt");
  // Finds the timer among the leaves of a possibly combined command, checks its 3 second delay and
  // returns its message. Without a timer the message stays empty and the type check fails.
  auto clearTimer = [](const tui::Cmd& cmd) {
    tui::Msg msg;
    for (const auto& leaf : cmd.Leaves()) {
      if (leaf.kind() != Kind::kTick) continue;
      EXPECT_EQ(leaf.delay(), std::chrono::seconds(3));
      msg = leaf.Execute();
    }
    EXPECT_TRUE(msg.Is<UpdateCredentials::clearErrorMsg>());
    return msg;
  };
  // Taken now because step is overwritten by the next enter, and this first message is needed
  // again after that.
  const tui::Msg firstCleared = clearTimer(step.cmd);
  EXPECT_TRUE(HasLine(s->View(), "[E1009] Invalid file type selected"));
  EXPECT_TRUE(HasLine(s->View(), "Please select a Auto Provision Key File (.bin)"));
  // The same choice again: the line stays 3 seconds from now, whatever the
  // first timer says.
  step = s->Update(tui::KeyMsg{"enter"});
  // The first timer's message is out of date once the second refusal has started its own. It must
  // be ignored, or the newer error would vanish too early; only the second message clears the
  // line.
  s->Update(firstCleared);
  EXPECT_TRUE(HasLine(s->View(), "[E1009] Invalid file type selected"));
  s->Update(clearTimer(step.cmd));
  EXPECT_FALSE(HasLine(s->View(), "E1009"));

  // Back up to master.bin. Its suffix is allowed, so enter stores the full path and closes the
  // picker.
  s->Update(tui::KeyMsg{"k"});
  s->Update(tui::KeyMsg{"enter"});
  EXPECT_FALSE(s->inFilePicker);
  EXPECT_EQ(s->selectedFile, dir.path() + "/master.bin");
  const std::string view = s->View();
  EXPECT_TRUE(HasLine(view, "     Selected: " + dir.path() + "/master.bin"));
  EXPECT_TRUE(HasLine(view, "File selected and ready"));
  EXPECT_TRUE(HasLine(view, "Enter: Apply Update • Space: Change File"));
  // Moving away and back shows no file again.
  s->Update(tui::KeyMsg{"j"});
  // The j moved to option 1 and dropped the file; returning to option 0 does not bring it back.
  s->Update(tui::KeyMsg{"k"});
  EXPECT_TRUE(HasLine(s->View(), "No file selected"));
}

TEST(UpdateCredentialsTest, ResultsAndTheMethodHandedBack) {
  testing::TempInstallRoot root;
  const InstallLayout& p = root.layout();
  // Each case feeds a ready-made result to a screen that claims to be running, then follows the
  // method from the message to the installation and on to the panel.
  struct Case {
    const char* name;
    int cursor;
    bool unlink;
    UpdateCredentials::updateCompleteMsg msg;
    std::vector<std::string> shown;
    std::string method;     // the installation's method afterwards
    std::string panelLine;  // how the panel opened from here shows it
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"master key applied", 0, false, {Error(), "AUTO_PROVISION"},
       {"Update Complete", "Credentials Updated Successfully", "Authentication Method: Master Key (Auto-Provision)",
        "File Location: " + p.MasterKeyPath, "New credentials are now active"},
       "AUTO_PROVISION", "Auth Method:       Auto Provision"},
      {"auth-info file applied", 1, false, {Error(), "AUTH_INFO_FILE"},
       {"Authentication Method: Auth Info File", "File Location: " + p.AuthInfoPath}, "AUTH_INFO_FILE",
       "Auth Method:       Device Auth Credentials File"},
      {"update rolled back", 1, false, {Error("[E5005] The new credentials did not establish a connection"), ""},
       {"Update Failed", "Failed to update credentials:", "[E5005] The new credentials did not establish a connection",
        "Troubleshooting Tips:", "Enter/Esc: Back to Status Overview • Ctrl+C: Quit"},
       "SMART_CARD", "Auth Method:       SMART_CARD"},
      {"unlinked", 2, true, {Error(), ""},
       {"VARO Node Unlinked", "Edge-side registration reset", "Master key kept for re-provisioning"}, "",
       "Auth Method:       N/A"},
      {"unlink failed", 2, true, {Error("[E5004] restart failed"), ""}, {"Unlink Failed", "[E5004] restart failed"},
       "SMART_CARD", "Auth Method:       SMART_CARD"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No result in the table carries SMART_CARD, so it shows whether the method was kept or
    // replaced. A failure keeps it, a successful update overwrites it with the message's method,
    // and a successful unlink empties it, which the panel shows as N/A.
    auto s = MakeScreen(root.shared_env(), "SMART_CARD");
    s->authMethodCursor = c.cursor;
    s->updating = true;
    s->isUnlink = c.unlink;
    EXPECT_TRUE(HasLine(s->View(), c.unlink ? "Unlinking VARO Node" : "Updating Credentials"));
    // Copied because the table is const and the screen's id is known only now.
    UpdateCredentials::updateCompleteMsg msg = c.msg;
    // A result with a foreign id must change nothing: no command, and the operation still counts
    // as running. The same message with the right id then ends it.
    msg.screen = s->id + 1;  // another screen's result
    EXPECT_EQ(CmdKinds(s->Update(msg).cmd), std::vector<Kind>{});
    EXPECT_TRUE(s->updating);
    msg.screen = s->id;
    EXPECT_EQ(CmdKinds(s->Update(msg).cmd), std::vector<Kind>{Kind::kClearScreen});
    EXPECT_TRUE(s->updateComplete);
    EXPECT_FALSE(s->updating);
    for (const auto& text : c.shown) EXPECT_TRUE(HasLine(s->View(), text)) << text;
    EXPECT_EQ(s->installation.authMethod.value, c.method);
    // The panel opened from here shows that method.
    Step step = s->Update(tui::KeyMsg{"enter"});
    // The method has to travel inside the navigation target, since the panel below is built from
    // that installation alone.
    auto* to = testing::GoesTo<ToPanel>(step);
    ASSERT_NE(to, nullptr);
    // Takes only the panel out of the temporary result; anything else it holds is dropped.
    auto panel = std::move(NewManagementPanelCmd(root.shared_env(), to->installation).panel);
    ManagementPanel::statusDataMsg snapshot;
    // The snapshot needs the panel's own id, as results do on this screen. Its other fields stay
    // at their defaults, so the method shown must come from the installation.
    snapshot.screen = panel->id;
    panel->Update(snapshot);
    EXPECT_TRUE(HasLine(panel->View(), c.panelLine)) << tui::StripAnsi(panel->View());
  }
}

TEST(UpdateCredentialsTest, ConfirmationView) {
  testing::TempInstallRoot root;
  auto s = MakeScreen(root.shared_env());
  s->authMethodCursor = 2;
  EXPECT_TRUE(HasLine(s->View(), "Unlink selected"));
  EXPECT_TRUE(HasLine(s->View(), "Enter: Review Unlink"));
  // This enter only opens the confirmation; nothing is unlinked here.
  s->Update(tui::KeyMsg{"enter"});
  const std::string view = s->View();
  for (const char* text :
       {"Unlink VARO Node?", "The master key is KEPT for re-provisioning",
        "The device record on the VARO server is NOT removed", "Enter: Unlink Now • Esc: Cancel • Ctrl+C: Quit"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
}

// A file the node refuses: the coded error is shown and nothing on disk
// changes.
TEST(UpdateCredentialsTest, InvalidFileChangesNothing) {
  testing::Sandbox sb;
  // An existing key gives the test something to lose: a refused file must leave its content as it
  // was.
  testing::WriteText(sb.env().layout.MasterKeyPath, "old key", 0600);
  testing::WriteText(sb.dir() + "/bad.bin", "not a credential");
  auto s = MakeScreen(sb.shared_env());
  // Set directly, bypassing the picker. The name ends in .bin, so it is the content that gets
  // refused, not the suffix.
  s->selectedFile = sb.dir() + "/bad.bin";
  Step step = s->Update(tui::KeyMsg{"enter"});
  // Runs the update to its end and hands the result back, so the error below comes from real
  // validation and not from a prepared message.
  s->Update(step.cmd.Execute());
  // Searching backwards from position 0 makes this a prefix test; details may follow the fixed
  // text.
  EXPECT_EQ(s->updateError.rfind("[E5002] Credential validation failed", 0), 0u) << s->updateError;
  EXPECT_TRUE(HasLine(s->View(), "Update Failed"));
  EXPECT_EQ(testing::ReadText(sb.env().layout.MasterKeyPath), "old key");
  EXPECT_FALSE(std::filesystem::exists(sb.env().layout.AuthInfoPath));
  // An empty log means that docker was not called, so the refusal came before any service was
  // touched.
  EXPECT_EQ(sb.DockerLog(), "");
}

TEST(UpdateCredentialsTest, FitsTheWindow) {
  testing::TempInstallRoot root;
  struct Case {
    const char* name;
    std::function<void(UpdateCredentials&)> setup;
    std::vector<std::string> kept;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"form", [](UpdateCredentials&) {}, {"Update Authentication Credentials", "Unlink VARO Node", "Enter: Choose File"}},
      {"form with a long file name",
       [](UpdateCredentials& s) { s.selectedFile = "/home/operator/Downloads/" + std::string(120, 'k') + ".bin"; },
       {"Auto Provision (Recommended)", "Enter: Apply Update"}},
      {"picker with an error",
       [](UpdateCredentials& s) {
         s.inFilePicker = true;
         // The long names here and in the other cases contain no spaces, so they cannot be wrapped
         // between words. The error code and the key hints must remain visible.
         s.filePickerErr = "[E1009] Invalid file type selected: /a/very/long/" + std::string(100, 'n');
       },
       {"Select Authentication File", "[E1009]", "Esc: Cancel"}},
      {"confirmation", [](UpdateCredentials& s) { s.confirmingUnlink = true; }, {"Unlink VARO Node?", "Enter: Unlink Now"}},
      {"running", [](UpdateCredentials& s) { s.updating = true; }, {"Updating Credentials"}},
      {"long failure",
       [](UpdateCredentials& s) {
         s.updateComplete = true;
         s.updateError = "[E5006] " + std::string(900, 'z');
       },
       {"Update Failed", "[E5006]", "Enter/Esc: Back to Status Overview"}},
  };
  // clang-format on
  testing::ExpectEachCaseFits(cases, [&] { return MakeScreen(root.shared_env()); });
}

// Ctrl+C, SIGTERM or SIGHUP during an operation: the update is cancelled
// (and so rolled back), an unlink runs to its end; the screen says which and
// quits on the result, not before.
TEST(UpdateCredentialsTest, LeavingDuringAnOperationWaitsForItsEnd) {
  testing::TempInstallRoot root;
  struct Case {
    const char* name;
    bool unlink;
    int signal;  // 0: the ctrl+c key
    // Expected state of the operation after the request: true for an update, which is cancelled,
    // and false for an unlink, which runs on.
    bool cancels;
    std::string says;
  } cases[] = {
      {"ctrl+c during an update", false, 0, true, "Cancelling — restoring the previous credentials…"},
      {"SIGHUP during an update", false, SIGHUP, true, "Cancelling — restoring the previous credentials…"},
      {"ctrl+c during an unlink", true, 0, false, "Stopping — the node is being started again…"},
      {"SIGTERM during an unlink", true, SIGTERM, false, "Stopping — the node is being started again…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MakeScreen(root.shared_env());
    // Gives the screen its size first, because the view is later measured against the same 80 by
    // 24.
    s->Update(tui::WindowSizeMsg{80, 24});
    // Only the flags are set and no work is started; the result is supplied by hand below.
    s->updating = true;
    s->isUnlink = c.unlink;
    // The notice must be absent before the request, otherwise finding it afterwards would prove
    // nothing.
    EXPECT_FALSE(HasLine(s->View(), c.says));
    for (int time = 0; time < 2; ++time) {  // a second request changes nothing
      // The key goes through Update, which returns a Step, while a signal goes to Interrupt, which
      // returns the command itself. Both have to behave alike.
      tui::Cmd cmd = c.signal == 0 ? s->Update(tui::KeyMsg{"ctrl+c"}).cmd : s->Interrupt(c.signal);
      EXPECT_FALSE(cmd.Contains(Kind::kQuit));
    }
    EXPECT_EQ(s->operation.Done(), c.cancels);
    ExpectFitsShowing(s->View(), 80, 24, {c.says});
    // The result is an error, yet the screen quits instead of showing it, because leaving was
    // already requested. The screen's own id is needed for the message to count.
    Step done = s->Update(UpdateCredentials::updateCompleteMsg{Error("[E5005] rolled back"), AuthMethod(), s->id});
    EXPECT_EQ(CmdKinds(done.cmd), std::vector<Kind>{Kind::kQuit});
  }
  // Without an operation the screen quits at once.
  auto idle = MakeScreen(root.shared_env());
  // With nothing running there is no result to wait for, so the interrupt returns kQuit directly
  // and the operation is not cancelled.
  EXPECT_TRUE(idle->Interrupt(SIGTERM).Contains(Kind::kQuit));
  EXPECT_FALSE(idle->operation.Done());
}

}  // namespace
}  // namespace varo::screens
