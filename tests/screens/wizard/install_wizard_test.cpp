/*
 * Exercises the install wizard as a state machine: a key, a window size or a background result
 * goes into Update, and the tests check the resulting step, the fields, the drawn view and the
 * command returned. Nothing runs by itself, so a test decides when background work is executed and
 * when its message is delivered, which lets it play late, stale or cancelled results. Each fixture
 * has its own install root, home folder and environment, so the file picker and temporary keys
 * work on real files. The later tests check drawing: every step must fit small windows, and text
 * from outside must not reach the terminal with its control characters intact.
 */
#include "screens/wizard/install_wizard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "content/embedded.h"
#include "core/error_catalog.h"
#include "core/install_layout.h"
#include "screens/kit/file_picker_view.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "support/screen_fixture.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using testing::HasLine;
using testing::PlainLines;
using testing::ScopedEnv;
using testing::TempInstallRoot;
using Kind = tui::Cmd::Kind;
namespace fs = std::filesystem;

// A home folder with a Downloads folder holding the files a test needs.
class Home {
 public:
  // The template's last six characters are replaced with unique ones, so several homes can exist
  // side by side in one test.
  Home() {
    char tmpl[] = "/tmp/varo-wizard-home-XXXXXX";
    dir = ::mkdtemp(tmpl);
    downloads = dir + "/Downloads";
    fs::create_directories(downloads);
  }
  // Removing a folder that a test has already deleted is not an error here.
  ~Home() { fs::remove_all(dir); }
  // Writes the bytes unchanged, replacing a file of the same name, and returns the full path. The
  // stream is a temporary, so the file is complete and closed before the path is returned.
  std::string Put(const std::string& name, std::string_view bytes) const {
    const std::string path = downloads + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
  std::string downloads;
};

Step Press(InstallWizard& w, const std::string& key) { return w.Update(tui::KeyMsg{key}); }

// Runs the background leaves of a command on this thread and hands their
// messages to the wizard (timers are left alone); returns the last step.
Step RunBackground(InstallWizard& w, const tui::Cmd& cmd) {
  Step last;
  for (const tui::Cmd& leaf : cmd.Leaves()) {
    // Timers are skipped so that no delay is waited for. A test that needs a timer's message
    // executes that leaf itself.
    if (leaf.kind() != Kind::kRun) continue;
    tui::Msg msg = leaf.Execute();
    // An empty message means that the work has nothing to report, so the wizard is not called.
    // Commands returned by these updates are not run in turn.
    if (!msg.empty()) last = w.Update(msg);
  }
  // This is a default Step when no leaf delivered a message, so callers that look at its command
  // must know that one did.
  return last;
}

// Member order matters. The home folder exists before HOME points to it, and the environment is
// set before the wizard is built. Destruction goes the other way, so the wizard goes first. With
// SUDO_USER unset the picker starts from HOME, and with VARO_DEBUG unset the debug-only choices
// are hidden.
struct Fixture {
  TempInstallRoot root;
  Home home;
  ScopedEnv homeEnv{"HOME", home.dir};
  ScopedEnv sudoEnv{"SUDO_USER", std::nullopt};
  ScopedEnv debugEnv{"VARO_DEBUG", std::nullopt};
  std::unique_ptr<InstallWizard> w = NewInstallWizard(root.shared_env());
};

// ---- transitions and keys ----

TEST(InstallWizardTest, KeysAndTransitions) {
  // One key pressed in one state, with everything that may follow from it. The step is the
  // wizard's own position, while leaving for the menu or quitting shows only in the returned Step.
  struct Case {
    const char* name;
    InstallStep start;
    // Runs after the start step is set and may be null when that step needs nothing more.
    std::function<void(InstallWizard&)> setup;
    std::string key;
    InstallStep step;
    // Whether the returned command asks for a cleared screen, which goes with a change of page.
    // Closing the picker or pressing a key without effect does not ask for it.
    bool clears;
    // Going to the main menu leaves the wizard's step unchanged, so these rows expect the start
    // step again.
    bool toMenu;
    bool quits;
  } cases[] = {
      {"enter without acceptance", StepLicense, nullptr, "enter", StepLicense, false, false, false},
      {"enter after acceptance", StepLicense, [](InstallWizard& w) { w.licenseAccepted = true; }, "enter",
       StepCredentialSource, true, false, false},
      {"esc on licence", StepLicense, nullptr, "esc", StepLicense, true, true, false},
      {"q on licence", StepLicense, nullptr, "q", StepLicense, true, true, false},
      {"esc on source", StepCredentialSource, nullptr, "esc", StepLicense, true, false, false},
      {"local file", StepCredentialSource, [](InstallWizard& w) { w.credentialSource = SourceLocalFile; }, "enter",
       StepAuth, true, false, false},
      {"esc on auth", StepAuth, nullptr, "esc", StepCredentialSource, true, false, false},
      {"esc closes picker", StepAuth, [](InstallWizard& w) { w.inFilePicker = true; }, "esc", StepAuth, false, false,
       false},
      {"q in picker is the picker's", StepAuth, [](InstallWizard& w) { w.inFilePicker = true; }, "q", StepAuth, false,
       false, false},
      {"n without file", StepAuth, nullptr, "n", StepAuth, false, false, false},
      {"n with file", StepAuth, [](InstallWizard& w) { w.selectedFile = "/k.bin"; }, "n", StepConfirmation, true, false,
       false},
      {"esc on confirmation", StepConfirmation, [](InstallWizard& w) { w.confirmReturnStep = StepAuth; }, "esc",
       StepAuth, true, false, false},
      {"q on confirmation", StepConfirmation, [](InstallWizard& w) { w.confirmReturnStep = StepCredentialSource; }, "q",
       StepCredentialSource, true, false, false},
      {"esc while installing", StepInstalling, nullptr, "esc", StepInstalling, false, false, false},
      {"enter while installing", StepInstalling, nullptr, "enter", StepInstalling, false, false, false},
      {"esc after failure", StepComplete, [](InstallWizard& w) { w.installError = "[E3008] x"; }, "esc",
       StepCredentialSource, true, false, false},
      {"enter after failure", StepComplete, [](InstallWizard& w) { w.installError = "[E3008] x"; }, "enter",
       StepComplete, true, true, false},
      {"ctrl+c on licence", StepLicense, nullptr, "ctrl+c", StepLicense, false, false, true},
      {"ctrl+c in picker", StepAuth, [](InstallWizard& w) { w.inFilePicker = true; }, "ctrl+c", StepAuth, false, false,
       true},
      {"ctrl+c while installing", StepInstalling, nullptr, "ctrl+c", StepInstalling, false, false, true},
      {"unknown key", StepCredentialSource, nullptr, "x", StepCredentialSource, false, false, false},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each row keeps one case's state out of the next. The row with ctrl+c
    // while installing quits at once because only the step is set and no install is really
    // running.
    Fixture f;
    f.w->step = c.start;
    if (c.setup) c.setup(*f.w);
    Step s = Press(*f.w, c.key);
    EXPECT_EQ(f.w->step, c.step) << c.name;
    EXPECT_EQ(s.cmd.Contains(Kind::kClearScreen), c.clears) << c.name;
    EXPECT_EQ(testing::GoesTo<ToMainMenu>(s) != nullptr, c.toMenu) << c.name;
    EXPECT_EQ(s.cmd.Contains(Kind::kQuit), c.quits) << c.name;
  }
}

// Leaving during the install (ctrl+c, twice, or SIGHUP/SIGTERM): the install
// is cancelled and the wizard stays, saying so, until the install has
// stopped and recorded why; its result then ends the program.
TEST(InstallWizardTest, LeavingDuringTheInstallWaitsForItsRecord) {
  // Zero stands for ctrl+c and the other two for real signals. All three must behave alike.
  for (int signal : {0, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    Fixture f;
    f.w->Update(tui::WindowSizeMsg{80, 24});
    f.w->step = StepInstalling;
    f.w->installing = true;
    f.w->installRun = std::make_shared<InstallRun>();
    // Asking twice must not force an exit either, as the install would then end without its
    // record.
    for (int time = 0; time < 2; ++time) {
      tui::Cmd cmd = signal == 0 ? Press(*f.w, "ctrl+c").cmd : f.w->Interrupt(signal);
      EXPECT_FALSE(cmd.Contains(Kind::kQuit));
    }
    EXPECT_TRUE(f.w->installRun->ctx().Done());
    // Progress that was still on its way must not replace the notice that the install is stopping.
    f.w->Update(installProgressMsg{0.5, "Loading images..."});
    EXPECT_TRUE(HasLine(f.w->View(), "Stopping the installation…"));
    // The result that would otherwise lead to the failure page ends the program here, because
    // leaving was asked for earlier.
    Step done = f.w->Update(installCompleteMsg{"[E3001] Installation failed: context canceled"});
    EXPECT_TRUE(done.cmd.Contains(Kind::kQuit));
    // No worker runs in this test, so the run is marked as finished by hand.
    f.w->installRun->Finish();
  }
}

TEST(InstallWizardTest, FailureBackClearsErrorAndPickerEscKeepsStep) {
  Fixture f;
  f.w->step = StepComplete;
  f.w->installError = "[E3008] Failed to load Docker images from tarball";
  Press(*f.w, "esc");
  // Going back must clear the old error, or a new attempt would start with the previous failure
  // still recorded.
  EXPECT_TRUE(f.w->installError.empty());
  f.w->step = StepAuth;
  f.w->inFilePicker = true;
  Press(*f.w, "esc");
  // Within the picker Esc closes only the picker. A second Esc would be needed to leave the step.
  EXPECT_FALSE(f.w->inFilePicker);
  EXPECT_EQ(f.w->step, StepAuth);
}

TEST(InstallWizardTest, CredentialSourceCursorStopsAtLastOffered) {
  for (bool debug : {false, true}) {
    Fixture f;
    ScopedEnv env("VARO_DEBUG", debug ? std::optional<std::string>("1") : std::nullopt);
    f.w->step = StepCredentialSource;
    // Moving up from the first choice stays there.
    Press(*f.w, "k");
    EXPECT_EQ(f.w->credentialSource, SourcePublicSite);
    EXPECT_TRUE(Press(*f.w, "j").cmd.Contains(Kind::kClearScreen));
    Press(*f.w, "down");
    Press(*f.w, "down");
    // Three moves down go past the end of either list, so the cursor rests on the last choice
    // offered: the local file normally, and the cloud source in debug mode. The hidden choice must
    // not be reachable by key.
    EXPECT_EQ(f.w->credentialSource, debug ? SourceVAROCore : SourceLocalFile) << debug;
    const std::string view = f.w->View();
    EXPECT_EQ(HasLine(view, "Download from VARO Core (Recommended)"), debug);
    EXPECT_TRUE(HasLine(view, "○ Register & Connect device to VARO site"));
    if (debug) {
      EXPECT_TRUE(Press(*f.w, "enter").cmd.Contains(Kind::kClearScreen));
      EXPECT_EQ(f.w->step, StepLoginMethodSelection);
    }
  }
}

TEST(InstallWizardTest, LicenceSpacePagesDownThenTicks) {
  Fixture f;
  f.w->Update(tui::WindowSizeMsg{100, 30});
  // The rest depends on a licence taller than its viewport. If it fitted, the loop below would not
  // press a key.
  ASSERT_GT(f.w->licenseViewport.TotalLineCount(), f.w->licenseViewport.height());
  EXPECT_TRUE(HasLine(f.w->View(), "# 0%"));
  EXPECT_TRUE(HasLine(f.w->View(), "Scroll to read • Space: Accept/Page Down"));
  int pages = 0;
  // The bound of 1000 pages ends the loop if the space key should stop scrolling.
  while (!f.w->licenseViewport.AtBottom() && pages < 1000) {
    Press(*f.w, " ");
    ++pages;
    // This holds even for the press that reaches the end: it only scrolls, and acceptance takes
    // another one.
    EXPECT_FALSE(f.w->licenseAccepted);
  }
  EXPECT_GT(pages, 0);
  EXPECT_TRUE(HasLine(f.w->View(), "# 100%"));
  Press(*f.w, " ");
  EXPECT_TRUE(f.w->licenseAccepted);
  EXPECT_TRUE(HasLine(f.w->View(), "☑ I have read and accept the terms and conditions"));
  EXPECT_TRUE(HasLine(f.w->View(), "     Ready to proceed with setup"));
  // At the end of the text the space key is a toggle, so it also withdraws the acceptance.
  Press(*f.w, " ");
  EXPECT_FALSE(f.w->licenseAccepted);
  // Scrolling keys.
  Press(*f.w, "g");
  EXPECT_TRUE(f.w->licenseViewport.AtTop());
  Press(*f.w, "j");
  // After the jump to the top, one "j" moves the view by exactly one line.
  EXPECT_EQ(f.w->licenseViewport.YOffset(), 1);
  Press(*f.w, "G");
  EXPECT_TRUE(f.w->licenseViewport.AtBottom());

  // A licence that fits: no scroll line, the short help, space ticks at once.
  f.w->licenseViewport.SetContent("short licence");
  EXPECT_FALSE(HasLine(f.w->View(), "Scroll:"));
  EXPECT_TRUE(HasLine(f.w->View(), "Space: Accept/Decline • Enter: Continue (if accepted) • Esc: Cancel"));
  Press(*f.w, " ");
  EXPECT_TRUE(f.w->licenseAccepted);
}

// ---- file picker and validation ----

struct PickerCase : Fixture {
  // Opens the picker on the auth step and delivers its listing.
  void Open() {
    // Enter on the auth step only asks for the listing, and the picker is filled once that command
    // has run. Files must therefore be in place before this call, and the assertions also confirm
    // that the picker starts in the Downloads folder.
    w->step = StepAuth;
    RunBackground(*w, Press(*w, "enter").cmd);
    ASSERT_TRUE(w->inFilePicker);
    ASSERT_EQ(w->filePicker.current_directory(), home.downloads);
  }
  // Moves to the entry `index` of the listing and presses Enter; runs the
  // check of a chosen file.
  Step Choose(int index) {
    // Starting from the top makes the index absolute, wherever the cursor was. The returned Step
    // is the one from Enter, while the Step that follows from the check is dropped.
    Press(*w, "home");
    for (int i = 0; i < index; ++i) Press(*w, "down");
    Step s = Press(*w, "enter");
    RunBackground(*w, s.cmd);
    return s;
  }
};

// Follows one picker through a wrong type, an empty file and a valid key. The prefixes a, b and c
// fix the order of the listing, so the indices 0, 1 and 2 name the files.
TEST(InstallWizardTest, PickerRejectsOtherTypesAndBadFilesAndTakesValidOne) {
  PickerCase f;
  f.home.Put("a-empty.bin", "");
  f.home.Put("b-key.bin", content::PublicMasterKey());
  const std::string notes = f.home.Put("c-notes.txt", "hello");
  f.Open();

  // Another type: E1009 with the path, cleared after 3 seconds.
  Step s = f.Choose(2);
  EXPECT_EQ(f.w->filePickerErr, FormatError("E1009", notes));
  EXPECT_TRUE(f.w->inFilePicker);
  // The message of the first error's timer is kept back and delivered later, when a newer error is
  // on display.
  tui::Msg typeErrorCleared;
  for (const auto& leaf : s.cmd.Leaves()) {
    // The delay of 3000 milliseconds tells this timer from any other leaf in the command.
    if (leaf.kind() == Kind::kTick && leaf.delay().count() == 3000) typeErrorCleared = leaf.Execute();
  }
  ASSERT_TRUE(typeErrorCleared.Is<clearErrorMsg>());
  EXPECT_TRUE(HasLine(f.w->View(), "[E1009] Invalid file type selected: " + notes));

  // An empty .bin: E1007 for 10 seconds, the picker stays open, nothing
  // selected; the earlier error's timer leaves it.
  Press(*f.w, "home");
  // The returned Step comes from handling the check's result, which is where the timer for the new
  // error is started.
  Step last = RunBackground(*f.w, Press(*f.w, "enter").cmd);
  EXPECT_NE(f.w->filePickerErr.find("[E1007]"), std::string::npos) << f.w->filePickerErr;
  EXPECT_TRUE(f.w->inFilePicker);
  EXPECT_TRUE(f.w->selectedFile.empty());
  // The old timer fires late here. It may clear only its own error, otherwise the newer message
  // would vanish before its ten seconds are over.
  f.w->Update(typeErrorCleared);
  EXPECT_NE(f.w->filePickerErr.find("[E1007]"), std::string::npos) << f.w->filePickerErr;
  ASSERT_EQ(last.cmd.kind(), Kind::kTick);
  EXPECT_EQ(last.cmd.delay(), std::chrono::seconds(10));
  // The error's own timer does clear it.
  f.w->Update(last.cmd.Execute());
  EXPECT_TRUE(f.w->filePickerErr.empty());

  // A valid master key: taken, the picker closes.
  f.Choose(1);
  EXPECT_EQ(f.w->selectedFile, f.home.downloads + "/b-key.bin");
  EXPECT_FALSE(f.w->inFilePicker);
  const std::string view = f.w->View();
  EXPECT_TRUE(HasLine(view, "Authentication file selected"));
  EXPECT_TRUE(HasLine(view, "     Selected: " + f.w->selectedFile));
  EXPECT_TRUE(HasLine(view, "↑/↓: Change Method • Enter: Change File • n: Next Step • Esc: Go Back"));

  // Switching the method keeps the file and shows it under the second option.
  s = Press(*f.w, "down");
  EXPECT_EQ(f.w->authMethod.value, "AUTH_INFO_FILE");
  // A file chosen under one method is kept for the other, so the user need not pick it again.
  EXPECT_EQ(f.w->selectedFile, f.home.downloads + "/b-key.bin");
  // The rebuilt picker reads the directory the old one showed.
  const tui::Msg listing = s.cmd.Execute();
  ASSERT_TRUE(listing.Is<tui::FilePickerListingMsg>());
  // The listing has to carry the new picker's id, because one addressed to the old picker would
  // not belong to the one now on display.
  EXPECT_EQ(listing.As<tui::FilePickerListingMsg>()->id, f.w->filePicker.id());
  EXPECT_EQ(listing.As<tui::FilePickerListingMsg>()->directory, f.home.downloads);
  EXPECT_TRUE(HasLine(f.w->View(), "⦿ Device Credentials Setup (Advanced)"));
  Press(*f.w, "n");
  EXPECT_EQ(f.w->step, StepConfirmation);
  // The config field follows the method: the same file now counts as device credentials, so the
  // confirmation names it under that label only.
  EXPECT_EQ(f.w->config.AuthInfoFile, f.home.downloads + "/b-key.bin");
  EXPECT_TRUE(HasLine(f.w->View(), "Auth Info:"));
  EXPECT_FALSE(HasLine(f.w->View(), "Master Key:"));
  Press(*f.w, "esc");
  EXPECT_EQ(f.w->step, StepAuth);
}

TEST(InstallWizardTest, ValidationResultForClosedPickerIsDropped) {
  PickerCase f;
  f.home.Put("key.bin", content::PublicMasterKey());
  f.Open();
  // The check's command is held back and run only after Esc, which plays a check that finishes
  // once the picker is gone.
  Step check = Press(*f.w, "enter");
  Press(*f.w, "esc");
  RunBackground(*f.w, check.cmd);
  // The file is a valid key, so it would have been selected if the late result still counted.
  EXPECT_TRUE(f.w->selectedFile.empty());
  EXPECT_FALSE(f.w->inFilePicker);
}

// Only the check of the latest choice, for the kind chosen now, counts:
// a slow check of an earlier file, or one made for the other kind, never
// overwrites it. While a check runs the picker says so.
TEST(InstallWizardTest, StaleFileChecksAreDropped) {
  {
    SCOPED_TRACE("an earlier file's check arrives last");
    PickerCase f;
    const std::string key = f.home.Put("a-key.bin", content::PublicMasterKey());
    const std::string empty = f.home.Put("b-empty.bin", "");
    f.Open();
    Press(*f.w, "home");
    // This command is kept unexecuted, so that the check of the valid key can finish after the
    // later one.
    Step first = Press(*f.w, "enter");
    EXPECT_TRUE(HasLine(f.w->View(), "Checking " + key + "...")) << tui::StripAnsi(f.w->View());
    Press(*f.w, "down");
    Step second = Press(*f.w, "enter");
    EXPECT_TRUE(HasLine(f.w->View(), "Checking " + empty + "..."));
    RunBackground(*f.w, second.cmd);
    EXPECT_NE(f.w->filePickerErr.find("[E1007]"), std::string::npos) << f.w->filePickerErr;
    EXPECT_FALSE(HasLine(f.w->View(), "Checking "));
    // The late result is a success, yet it must neither select the file nor close the picker nor
    // replace the error of the latest choice.
    RunBackground(*f.w, first.cmd);
    EXPECT_TRUE(f.w->selectedFile.empty());
    EXPECT_TRUE(f.w->inFilePicker);
    EXPECT_NE(f.w->filePickerErr.find("[E1007]"), std::string::npos) << f.w->filePickerErr;
  }
  {
    SCOPED_TRACE("a check made for the other kind");
    PickerCase f;
    f.home.Put("key.bin", content::PublicMasterKey());
    f.Open();
    Step asMasterKey = Press(*f.w, "enter");
    Press(*f.w, "esc");
    // Switches the method while the first check is still outstanding.
    Press(*f.w, "down");
    ASSERT_EQ(f.w->authMethod.value, "AUTH_INFO_FILE");
    RunBackground(*f.w, Press(*f.w, "enter").cmd);  // the picker again
    ASSERT_TRUE(f.w->inFilePicker);
    // The file passed as a master key, which says nothing about its use as device credentials. The
    // picker is open again, so its state alone cannot rule the result out; the method has to be
    // compared too.
    RunBackground(*f.w, asMasterKey.cmd);
    EXPECT_TRUE(f.w->selectedFile.empty());
    EXPECT_TRUE(f.w->inFilePicker);
  }
}

TEST(InstallWizardTest, PickerShowsHostileNamesHarmlessly) {
  PickerCase f;
  f.home.Put("evil\x1b[2Jname.bin", "");
  // These two bytes are not valid UTF-8. The name only has to get through listing and drawing
  // without upsetting the view.
  f.home.Put(std::string("bad\xff\xfe.bin"), "");
  f.Open();
  const std::string view = f.w->View();
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(HasLine(view, "evil^[[2Jname.bin"));
  // A failing check names the file; its text is drawn harmlessly too.
  f.w->fileCheckRequest = 7;
  f.w->Update(fileValidatedMsg{f.w->id, 7, f.w->authMethod, "x", "[E1007] File is empty: /tmp/\x1b]0;title\x07.bin"});
  EXPECT_TRUE(HasLine(f.w->View(), "[E1007] File is empty: /tmp/^[]0;title^G.bin"));
  EXPECT_EQ(f.w->View().find("\x1b]0;"), std::string::npos);
}

TEST(InstallWizardTest, DirectoryVanishingOrUnreadableNeverEndsTheScreen) {
  PickerCase f;
  const std::string sub = f.home.downloads + "/gone";
  fs::create_directories(sub);
  f.Open();
  // Open "gone", then remove it before its listing arrives.
  Press(*f.w, "home");
  // The command that reads the folder is created here but run only after the folder is gone.
  Step s = Press(*f.w, "enter");
  fs::remove_all(sub);
  RunBackground(*f.w, s.cmd);
  const std::string view = f.w->View();
  EXPECT_TRUE(HasLine(view, "Press Backspace or h to go back.")) << view;
  Press(*f.w, "h");
  // The way back stays open: the user is still in the picker and not thrown out of the step.
  EXPECT_TRUE(f.w->inFilePicker);
}

// The search goes from the Downloads folder to the home folder and ends at the root directory,
// which is also the answer when HOME is unset or names a missing folder.
TEST(InstallWizardTest, StartDirectory) {
  TempInstallRoot root;
  Home home;
  Home bare;
  // This home lacks a Downloads folder, so the second row has to fall back to the home itself.
  fs::remove_all(bare.downloads);
  struct Case {
    std::optional<std::string> sudo;
    std::optional<std::string> homeDir;
    std::string want;
  } cases[] = {
      {std::nullopt, home.dir, home.downloads},
      {std::nullopt, bare.dir, bare.dir},
      {std::nullopt, std::nullopt, "/"},
      {std::nullopt, bare.dir + "/missing", "/"},
      {"root", home.dir, home.downloads},              // root's own home is not looked up
      {"no-such-user-xyz", home.dir, home.downloads},  // a failed lookup falls back to HOME
  };
  for (const Case& c : cases) {
    // An empty optional unsets the variable for the length of one row, and the guard puts the
    // earlier value back afterwards.
    ScopedEnv sudo("SUDO_USER", c.sudo);
    ScopedEnv h("HOME", c.homeDir);
    EXPECT_EQ(defaultPickerDir(), c.want) << c.sudo.value_or("-") << " " << c.homeDir.value_or("-");
  }
}

// ---- public-site credential ----

TEST(InstallWizardTest, PublicSiteWritesPrivateTemporaryFileAndGoesToConfirmation) {
  Fixture f;
  char tmpl[] = "/tmp/varo-wizard-tmp-XXXXXX";
  // Pointing TMPDIR at a folder of its own shows where the key file is written and keeps it apart
  // from other files.
  const std::string tmp = ::mkdtemp(tmpl);
  ScopedEnv tmpEnv("TMPDIR", tmp);
  f.w->step = StepCredentialSource;
  f.w->credentialSource = SourcePublicSite;
  EXPECT_TRUE(Press(*f.w, "enter").cmd.Contains(Kind::kClearScreen));
  ASSERT_EQ(f.w->step, StepConfirmation);
  const std::string path = f.w->config.MasterKeyFile;
  EXPECT_EQ(fs::path(path).parent_path(), tmp);
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("varo-public-masterKey-"));
  EXPECT_TRUE(path.ends_with(".bin"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask takes in the special bits as well, so the mode must be exactly read and write for the
  // owner. The file holds a credential that other users should not be able to read.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, content::PublicMasterKey());
  EXPECT_TRUE(HasLine(f.w->View(), "Master Key:          " + path));
  Press(*f.w, "esc");
  // The way back leads to the credential source, as this path did not pass through the auth step.
  EXPECT_EQ(f.w->step, StepCredentialSource);

  // Two writes never share a file; an unwritable directory leaves the step
  // as it is.
  Press(*f.w, "enter");
  EXPECT_NE(f.w->config.MasterKeyFile, path);
  Press(*f.w, "esc");
  // The new guard hides the earlier one until the test ends. They are undone in reverse order, so
  // the original value comes back last.
  ScopedEnv badTmp("TMPDIR", tmp + "/missing");
  const std::string before = f.w->config.MasterKeyFile;
  // Removing the parent as well makes sure that the missing folder cannot be written to, and
  // cleans up the keys made above.
  fs::remove_all(tmp);
  Press(*f.w, "enter");
  EXPECT_EQ(f.w->step, StepCredentialSource);
  // A failed write must not put a half-made path into the config. The old path remains, even
  // though this test has just deleted its file.
  EXPECT_EQ(f.w->config.MasterKeyFile, before);
}

// ---- install run ----

TEST(InstallWizardTest, ProgressNeverMovesBackAndIsIgnoredWhenNotInstalling) {
  Fixture f;
  f.w->step = StepConfirmation;
  f.w->installing = true;
  f.w->step = StepInstalling;
  // The handler answers each event with a command that waits on this queue for the next one, so
  // the queue must exist. That command is not executed here.
  f.w->installProgressCh = std::make_shared<InstallProgressQueue>();
  struct Case {
    double percent;
    std::string message;
    double want;
    std::string status;
  } cases[] = {
      {0.2, "Installing VARO Node files...", 0.2, "Installing VARO Node files..."},
      {0.5, "", 0.5, "Installing VARO Node files..."},
      {0.3, "Loading images...", 0.5, "Loading images..."},
      {0.9, "Starting containers...", 0.9, "Starting containers..."},
  };
  // The percentage and the text are handled apart. An empty text keeps the old one, and the drop
  // from 0.5 to 0.3 leaves the bar at 0.5 while still taking the new text.
  for (const Case& c : cases) {
    Step s = f.w->Update(installProgressMsg{c.percent, c.message});
    EXPECT_EQ(f.w->progressPercent, c.want) << c.percent;
    EXPECT_EQ(f.w->statusMessage, c.status) << c.percent;
    EXPECT_EQ(s.cmd.kind(), Kind::kRun);  // waits for the next event
  }
  f.w->installing = false;
  // Without a running install the event is dropped and no further wait is asked for, which ends
  // the chain.
  EXPECT_FALSE(f.w->Update(installProgressMsg{1.0, "late"}).cmd);
  EXPECT_EQ(f.w->statusMessage, "Starting containers...");
}

TEST(InstallWizardTest, ProgressQueueDropsWhenFullAndEndsWhenClosed) {
  InstallProgressQueue q;
  int accepted = 0;
  // Adding the boolean result counts the accepted pushes. The queue takes 128 and refuses the
  // other 72 at once, so the sender is not held up by a slow screen.
  for (int i = 0; i < 200; ++i) accepted += q.TryPush({i / 200.0, "m"});
  EXPECT_EQ(accepted, 128);
  // The first event comes out first with 0/200, so a full queue drops the newest events and not
  // the oldest.
  EXPECT_EQ(q.Pop()->percent, 0.0);
  // The pop made room for exactly one more, which brings the queue back to 128.
  EXPECT_TRUE(q.TryPush({0.9, "room again"}));
  q.Close();
  EXPECT_FALSE(q.TryPush({1, "closed"}));
  int left = 0;
  while (q.Pop()) ++left;
  // Closing refuses new events but keeps those already queued: all 128 can still be read before
  // Pop reports the end.
  EXPECT_EQ(left, 128);
  // The waiting command delivers the next event, and nothing once the queue
  // is closed and empty.
  auto one = std::make_shared<InstallProgressQueue>();
  ASSERT_TRUE(one->TryPush({0.4, "Loading images..."}));
  const tui::Msg next = waitForInstallProgress(one).Execute();
  ASSERT_TRUE(next.Is<installProgressMsg>());
  EXPECT_EQ(next.As<installProgressMsg>()->percent, 0.4);
  EXPECT_EQ(next.As<installProgressMsg>()->message, "Loading images...");
  auto closed = std::make_shared<InstallProgressQueue>();
  closed->Close();
  // An empty message is what stops the waiting: the wizard gets no event and so does not ask for
  // another.
  EXPECT_TRUE(waitForInstallProgress(closed).Execute().empty());
}

// The install asked for reads the file of the kind chosen last; a file of
// the other kind chosen before is only named (the install records both, as
// they were chosen). The model, start and location are the wizard's.
TEST(InstallWizardTest, InstallRequestNamesTheChosenKindsFile) {
  // Both file fields are filled on purpose, so that the method alone can decide which one is read.
  Fixture f;
  f.w->config.MasterKeyFile = "/root/master.bin";
  f.w->config.AuthInfoFile = "/root/device.bin";
  f.w->config.DeviceModel = "QRT-K4410";
  f.w->config.AutoStart = true;
  const struct {
    std::string_view method;
    const char* file;
    const char* other;
  } cases[] = {{AuthMethod::kAutoProvision, "/root/master.bin", "/root/device.bin"},
               {AuthMethod::kAuthInfoFile, "/root/device.bin", "/root/master.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    f.w->config.authMethod = AuthMethod(c.method);
    const InstallRequest request = installRequestFor(f.w->config);
    EXPECT_EQ(request.method.value, c.method);
    EXPECT_EQ(request.credentialFile, c.file);
    // The file that was not chosen is passed along in its own field, so the two must swap places
    // when the method changes.
    EXPECT_EQ(request.otherCredentialFile, c.other);
    // The request carries only the path, with no credential set in it.
    EXPECT_FALSE(request.credential);
    EXPECT_EQ(request.deviceModel, "QRT-K4410");
    EXPECT_TRUE(request.autoStart);
    EXPECT_EQ(request.installLocation, f.root.layout().InstallRoot);
  }
}

TEST(InstallWizardTest, InstallWithUnusableCredentialFailsWithE5002AndCanBeRetried) {
  Fixture f;
  f.w->step = StepConfirmation;
  f.w->authMethod = AuthMethod::kAutoProvision;
  f.w->config.authMethod = f.w->authMethod;
  // An empty file fails the credential check, which stops the install early, before it needs
  // containers.
  f.w->config.MasterKeyFile = f.home.Put("empty.bin", "");
  // Enter on the confirmation starts the install at once. The checks that follow see the state
  // before any background work has been executed.
  Step s = Press(*f.w, "enter");
  EXPECT_EQ(f.w->step, StepInstalling);
  EXPECT_TRUE(f.w->installing);
  EXPECT_EQ(f.w->statusMessage, "Preparing setup...");
  EXPECT_TRUE(s.cmd.Contains(Kind::kClearScreen));
  EXPECT_TRUE(s.cmd.Contains(Kind::kTick));
  EXPECT_TRUE(HasLine(f.w->View(), "Setting up... Please wait"));
  EXPECT_TRUE(HasLine(f.w->View(), "Elapsed 0:00  •  Please keep this window open"));
  // Runs the install (it stops at the credential check) and the progress wait.
  RunBackground(*f.w, s.cmd);
  EXPECT_EQ(f.w->step, StepComplete);
  EXPECT_FALSE(f.w->installing);
  // The outer code names the stage that failed and the inner one the cause, so both must survive
  // in the text.
  EXPECT_TRUE(f.w->installError.starts_with("[E5002] Credential validation failed: [E1007]")) << f.w->installError;
  f.w->Update(tui::WindowSizeMsg{100, 50});
  const std::string view = f.w->View();
  EXPECT_TRUE(HasLine(view, "Step 9 of 9"));
  EXPECT_TRUE(HasLine(view, "Setup Failed"));
  EXPECT_TRUE(HasLine(view, "[E5002] Credential validation failed"));
  EXPECT_TRUE(HasLine(view, "Esc: Device Credential Setup"));
  // Back for a new attempt.
  Press(*f.w, "esc");
  // A failure leads back to the credential source rather than to the confirmation, because the
  // credential may be what has to change.
  EXPECT_EQ(f.w->step, StepCredentialSource);
  f.w->credentialSource = SourceLocalFile;
  Press(*f.w, "enter");
  EXPECT_EQ(f.w->step, StepAuth);
}

// The install's success is not the end: the wizard stays on the installing step, starts a second
// wait for the connection, and opens the panel only when that check reports back.
TEST(InstallWizardTest, SuccessfulInstallChecksProvisionThenHandsOver) {
  Fixture f;
  f.w->step = StepInstalling;
  f.w->installing = true;
  // An empty error text means success.
  Step s = f.w->Update(installCompleteMsg{});
  EXPECT_TRUE(f.w->checkingProvision);
  EXPECT_EQ(f.w->progressPercent, 1.0);
  EXPECT_EQ(f.w->statusMessage, "Verifying connection to server...");
  EXPECT_TRUE(s.cmd.Contains(Kind::kTick));
  EXPECT_TRUE(HasLine(f.w->View(), "Verifying Connection"));
  EXPECT_TRUE(HasLine(f.w->View(), "Waiting for container to start..."));
  // The animation rises by 0.03 a tick of this wait and starts over past 1;
  // a tick the install asked for earlier ends that chain.
  EXPECT_FALSE(f.w->Update(tickMsg{{}, f.w->waitId - 1}).cmd);
  EXPECT_EQ(f.w->provisionProgress, 0.0);
  // Twenty ticks of 0.03 give 0.6, and the status line changes along with the progress.
  for (int i = 0; i < 20; ++i) f.w->Update(tickMsg{{}, f.w->waitId});
  EXPECT_NEAR(f.w->provisionProgress, 0.6, 1e-9);
  EXPECT_TRUE(HasLine(f.w->View(), "Validating server connection..."));
  // With these 14 there are 34 ticks. They would add up to 1.02, so the bar has started over and
  // is close to zero again.
  for (int i = 0; i < 14; ++i) f.w->Update(tickMsg{{}, f.w->waitId});
  EXPECT_LT(f.w->provisionProgress, 0.1);
  // Set only to show that the path chosen in the wizard is handed on to the panel.
  f.w->config.MasterKeyFile = "/k.bin";
  Step done = f.w->Update(provisionCheckCompleteMsg{});
  EXPECT_FALSE(f.w->checkingProvision);
  auto* panel = testing::GoesTo<ToPanel>(done);
  ASSERT_NE(panel, nullptr);
  // The panel gets its picture of the installation from the wizard's own data, so it can open
  // without a fresh look at the system.
  EXPECT_TRUE(panel->installation.Installed);
  EXPECT_EQ(panel->installation.Status, "Running");
  EXPECT_EQ(panel->installation.authMethod.value, "AUTO_PROVISION");
  EXPECT_EQ(panel->installation.MasterKeyFile, "/k.bin");
  EXPECT_TRUE(done.cmd.Contains(Kind::kClearScreen));
}

TEST(InstallWizardTest, TicksAnimateOnlyWhileSomethingRuns) {
  Fixture f;
  // An idle wizard answers a tick with no command, so a leftover timer does not keep the screen
  // busy.
  EXPECT_FALSE(f.w->Update(tickMsg{}).cmd);
  f.w->installing = true;
  EXPECT_EQ(f.w->Update(tickMsg{}).cmd.kind(), Kind::kTick);
  // The count is 1 after two ticks, because the idle one did not move the spinner.
  EXPECT_EQ(f.w->spinnerFrame, 1);
}

// A wait ticks once a second at first (its first tick was asked for when it
// started), then every five seconds.
TEST(InstallWizardTest, WaitBeatSlowsDown) {
  Fixture f;
  f.w->installing = true;
  std::vector<long> delays;
  for (int i = 0; i < 8; ++i) {
    // Each returned delay is how long the wizard wants to wait for the following tick.
    auto cmd = f.w->Update(tickMsg{{}, f.w->waitId}).cmd;
    ASSERT_EQ(cmd.kind(), Kind::kTick);
    delays.push_back(static_cast<long>(cmd.delay().count()));
  }
  // Together with the tick asked for at the start, the two short delays make three beats a second
  // apart. A long wait then redraws less often.
  EXPECT_EQ(delays, (std::vector<long>{1000, 1000, 5000, 5000, 5000, 5000, 5000, 5000}));
  EXPECT_EQ(f.w->spinnerFrame, 8);
}

// ---- views ----

TEST(InstallWizardTest, Checklist) {
  // Each row of the checklist is finished, active or pending, and progress alone decides which. At
  // 0.5 the first is ticked and the second spins, with its hint line below. At 0.96 only the last
  // is still active, and at 1.0 nothing spins.
  Fixture f;
  struct Case {
    double p;
    std::vector<std::string> lines;
  } cases[] = {
      {0.0, {"  ⠋ Prepare and copy files", "  ○ Download container images", "  ○ Start services", "  ○ Verify setup"}},
      {0.5,
       {"  ✓ Prepare and copy files", "  ⠋ Download container images",
        "    First-time setup downloads several images — this can take a few minutes.", "  ○ Start services",
        "  ○ Verify setup"}},
      {0.96, {"  ✓ Prepare and copy files", "  ✓ Download container images", "  ✓ Start services", "  ⠋ Verify setup"}},
      {1.0, {"  ✓ Prepare and copy files", "  ✓ Download container images", "  ✓ Start services", "  ✓ Verify setup"}},
  };
  for (const Case& c : cases) {
    // The progress is set directly, without going through messages, so the rows may come in any
    // order.
    f.w->progressPercent = c.p;
    auto lines = PlainLines(f.w->renderInstallChecklist());
    lines.pop_back();  // the final line break
    EXPECT_EQ(lines, c.lines) << c.p;
  }
  f.w->progressPercent = 0;
  // A high frame count must still give a spinner glyph. The active row now shows a different one
  // from the glyph at frame zero.
  f.w->spinnerFrame = 13;
  EXPECT_TRUE(HasLine(f.w->renderInstallChecklist(), "⠸ Prepare and copy files"));
}

// Minutes are not turned into hours, so 3600 seconds are "60:00". Seconds are padded to two
// digits, as in 65 giving "1:05", and a negative time, which a clock set back could cause, is
// shown as zero.
TEST(InstallWizardTest, Durations) {
  struct Case {
    long long s;
    const char* want;
  } cases[] = {{0, "0:00"}, {65, "1:05"}, {3600, "60:00"}, {-3, "0:00"}};
  for (const Case& c : cases) EXPECT_EQ(fmtDuration(std::chrono::seconds(c.s)), c.want);
}

TEST(InstallWizardTest, ConfirmationShowsSettings) {
  Fixture f;
  f.w->step = StepConfirmation;
  f.w->config.MasterKeyFile = "/root/Downloads/key.bin";
  f.w->config.DeviceModel = "QRT-K4410";
  // The window is large enough for every line of this page, so a missing text means it was not
  // drawn at all, not that it gave way.
  f.w->Update(tui::WindowSizeMsg{120, 60});
  const std::string view = f.w->View();
  // The strings are built explicitly because all elements of a braced list in a range loop must
  // have one type.
  for (const std::string& text :
       {std::string("Ready to Set Up"), std::string("Review your setup configuration:"),
        std::string("Authentication:      Auto Provision"), std::string("Master Key:          /root/Downloads/key.bin"),
        std::string("Device Model:        QRT-K4410"), "Location:            " + f.root.layout().InstallRoot,
        "Compose File:        " + f.root.layout().ComposeFilePath, std::string("Disk Space:          ~500MB"),
        std::string("  • Device Mgmt. Agent"), std::string("  • System Agent"),
        std::string("Services will start automatically after setup"), std::string("Enter: Begin Setup • Esc: Go Back"),
        std::string("Step 7 of 9")}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  EXPECT_EQ(static_cast<int>(PlainLines(view).size()), 60);  // padded to the window
}

TEST(InstallWizardTest, BeforeWindowSizeNothingIsPaddedAndTitleBarIs80Wide) {
  Fixture f;
  f.w->step = StepComplete;
  // The failure page is used because its error is framed once the window size is known.
  f.w->installError = "[E3003] boom";
  const auto lines = PlainLines(f.w->View());
  // Until a size arrives the title bar falls back to a width of 80 columns.
  EXPECT_EQ(tui::StringWidth(lines[0]), 80);
  EXPECT_NE(lines[0].find("VARO NODE SETUP WIZARD"), std::string::npos);
  EXPECT_TRUE(HasLine(f.w->View(), "[E3003] boom"));
  EXPECT_FALSE(HasLine(f.w->View(), "╭"));  // the failure text is not framed yet
  EXPECT_TRUE(HasLine(f.w->View(), "Device: "));
}

// Every step fits small windows: nothing wider than the window, the title,
// the step's choices, its error and the help line visible; decoration goes
// first. On a tall window nothing gives way.
TEST(InstallWizardTest, EveryStepFitsTheWindow) {
  // One step with the texts that must stay visible at every window size. The texts are kept short
  // enough to be found on one line, even when the sentence around them is wrapped.
  struct StepCase {
    const char* name;
    std::function<void(InstallWizard&)> setup;
    std::vector<std::string> musts;
    // Compared only on the tallest window, since small ones may give up boxes to make room.
    int boxes = -1;  // boxes drawn on a tall window
  } steps[] = {
      {"licence",
       nullptr,
       {"License Agreement", "☐ I have read and accept", "# 0%", "Enter: Continue (if accepted)"},
       1},
      {"source",
       [](InstallWizard& w) { w.step = StepCredentialSource; },
       {"Device Credential Setup", "⦿ Register & Connect", "○ Use Local Credential File",
        "↑/↓: Select Option • Enter: Continue • Esc: Go Back"},
       1},
      {"auth",
       [](InstallWizard& w) {
         w.step = StepAuth;
         w.selectedFile = "/root/Downloads/key.bin";
       },
       {"Authentication Configuration", "⦿ Auto Provision (Recommended)", "○ Device Credentials Setup",
        "Selected: /root/Downloads/key.bin", "n: Next Step • Esc: Go Back"},
       1},
      {"picker",
       [](InstallWizard& w) {
         w.step = StepAuth;
         w.inFilePicker = true;
         // A run of 150 characters without a blank is wider than two of the three windows, so the
         // error has to be broken up or shortened to fit.
         w.filePickerErr = FormatError("E1011", std::string(150, 'x'));
       },
       {"Select Authentication File", "[E1011]", "Esc: Go Back"},
       0},
      {"confirmation",
       [](InstallWizard& w) {
         w.step = StepConfirmation;
         w.config.MasterKeyFile = "/k.bin";
       },
       {"Ready to Set Up", "Master Key:", "Enter: Begin Setup • Esc: Go Back"},
       2},
      {"installing",
       [](InstallWizard& w) {
         w.step = StepInstalling;
         w.installing = true;
         w.progressPercent = 0.5;
         w.statusMessage = "Loading images...";
       },
       {"Setting Up VARO Node", "Download container images", "Loading images...", "Elapsed",
        "Setting up... Please wait"},
       0},
      {"provision",
       [](InstallWizard& w) {
         w.step = StepInstalling;
         w.checkingProvision = true;
       },
       {"Verifying Connection", "Please wait...", "Setting up... Please wait"},
       1},
      {"failure",
       [](InstallWizard& w) {
         w.step = StepComplete;
         w.installError = "[E3008] Failed to load";
       },
       {"Setup Failed", "[E3008] Failed to load", "Esc: Device Credential Setup"},
       1},
      {"login method",
       [](InstallWizard& w) { w.step = StepLoginMethodSelection; },
       {"VARO Core Login Method", "⦿ Login with Username and Password", "○ Login via External Browser",
        "↑/↓: Select Method • Enter: Continue • Esc: Go Back"},
       1},
      {"password login with error",
       [](InstallWizard& w) {
         w.step = StepVAROCoreLogin;
         // Setting the step directly bypasses the transition that creates the inputs, so they are
         // made here. The token steps below need the same.
         w.initializePasswordLoginInputs();
         w.varoCoreError = "[Step 2/4] Login Failed\n\n[E8012] VARO Core login failed. Please verify the API URL";
       },
       {"VARO Core Login", "VARO Core Domain:", "Username:", "Password:", "[ ] Trust Self-Signed Certificates",
        "[Step 2/4] Login Failed", "Press Enter to retry or Esc to skip", "Tab: Next Field • Enter: Login"},
       4},
      {"token setup",
       [](InstallWizard& w) {
         w.step = StepVAROCoreSetup;
         w.initializeTokenLoginInputs();
       },
       {"VARO Core Registration", "VARO Core Domain:", "Access Token:", "Tab: Next Field • Enter: Connect"},
       3},
      {"cloud path running",
       [](InstallWizard& w) {
         w.step = StepVAROCoreSetup;
         w.initializeTokenLoginInputs();
         w.varoCoreProcessing = true;
       },
       {"Connecting to VARO Core", "Retrieving organizations...", "Please wait..."},
       1},
  };
  for (const auto& c : steps) {
    // The sizes are a classic small terminal, a slightly larger one and a tall one on which
    // nothing has to be left out.
    for (auto [width, height] : {std::pair{80, 24}, std::pair{100, 30}, std::pair{200, 60}}) {
      Fixture f;
      if (c.setup) c.setup(*f.w);
      // The size arrives after the setup, so the layout is worked out for the step under test.
      f.w->Update(tui::WindowSizeMsg{width, height});
      const std::string view = f.w->View();
      const auto lines = PlainLines(view);
      // The page must fill the window exactly. A line too many would push the title off the
      // screen.
      EXPECT_EQ(static_cast<int>(lines.size()), height) << c.name << " " << width << "x" << height << "\n" << view;
      for (const auto& l : lines) {
        // Width is measured in terminal columns and not in bytes, as the box characters and
        // symbols take several bytes each.
        EXPECT_LE(tui::StringWidth(l), width) << c.name << " " << width << ": " << l;
      }
      EXPECT_TRUE(HasLine(view, "VARO NODE SETUP WIZARD")) << c.name;
      for (const auto& must : c.musts)
        EXPECT_TRUE(HasLine(view, must)) << c.name << " " << width << ": " << must << "\n" << tui::StripAnsi(view);
      // Boxes keep all four corners; on the tall window every box of the
      // step is drawn.
      const auto corners = [&](std::string_view corner) {
        int n = 0;
        for (const auto& l : lines) {
          // Searching on from the last hit counts several boxes that share a line. Moving on by
          // one byte is enough, because the corner's byte sequence cannot overlap itself.
          for (auto at = l.find(corner); at != std::string::npos; at = l.find(corner, at + 1)) ++n;
        }
        return n;
      };
      // Equal counts for all four corners show that no box was cut through when lines were
      // dropped.
      const int boxes = corners("╭");
      EXPECT_EQ(corners("╮"), boxes) << c.name << " " << width;
      EXPECT_EQ(corners("╰"), boxes) << c.name << " " << width;
      EXPECT_EQ(corners("╯"), boxes) << c.name << " " << width;
      if (height == 60) {
        EXPECT_EQ(boxes, c.boxes) << c.name << "\n" << tui::StripAnsi(view);
        EXPECT_TRUE(HasLine(view, "Device: ")) << c.name;
      }
    }
  }
}

// On a tall window the licence viewport gives up lines before any
// decoration does; a window of more than 80 lines gets an 80-line page.
TEST(InstallWizardTest, TallWindowDrawsLicenceAsLaidOut) {
  Fixture f;
  f.w->Update(tui::WindowSizeMsg{200, 60});
  // The page must still be exactly as tall as the window, which is why the viewport shrinks below
  // its first layout.
  EXPECT_EQ(static_cast<int>(PlainLines(f.w->View()).size()), 60);
  const int viewport60 = f.w->licenseViewport.height();
  EXPECT_LT(viewport60, 48);  // the laid-out height - 12 would overflow
  EXPECT_TRUE(HasLine(f.w->View(), "Device: "));
  f.w->Update(tui::WindowSizeMsg{200, 200});
  // The page is limited to 80 lines, so growing from 60 leaves 20 more for the licence text.
  EXPECT_GE(f.w->licenseViewport.height(), viewport60 + 20);  // one more when the scroll line goes
  EXPECT_TRUE(HasLine(f.w->View(), "Space: Accept/Page Down"));
  const std::string view = f.w->View();
  EXPECT_TRUE(HasLine(view, "Please review the VARO Node license terms:"));
  // The rules and hints around the text are decoration that small windows may lose. Here all of it
  // must be present.
  EXPECT_TRUE(HasLine(view, "━━━━"));
  EXPECT_TRUE(HasLine(view, "     You must accept to continue"));
}

// Text from outside (server and install errors, file names, the device's
// identifiers) reaches the screen with its control characters in caret
// notation: none of it can steer the terminal.
TEST(InstallWizardTest, OutsideTextDrawnHarmlessly) {
  // One piece of outside text for each place where it can appear, with the sequence that must not
  // come through and the form expected in its place. In most places a control character turns into
  // caret notation, but the tab in the device footer is drawn as a blank.
  struct Case {
    const char* name;
    InstallStep step;
    std::function<void(InstallWizard&)> setup;
    std::string raw;    // must never reach the view
    std::string shown;  // what is drawn instead
  } cases[] = {
      {"cloud error", StepVAROCoreLogin, [](InstallWizard& w) { w.varoCoreError = "[E8012] failed: <\x1b]0;pwn\x07>"; },
       "\x1b]0;", "<^[]0;pwn^G>"},
      {"install error", StepComplete, [](InstallWizard& w) { w.installError = "[E3008] \x1b[2Jboom\r"; }, "\x1b[2J",
       "[E3008] ^[[2Jboom"},
      {"install status", StepInstalling, [](InstallWizard& w) { w.statusMessage = "Loading\n\x1b[Kimages"; }, "\x1b[K",
       "Loading^J^[[Kimages"},
      {"downloaded key path", StepConfirmation,
       [](InstallWizard& w) {
         w.authMethod = AuthMethod(AuthMethod::kAutoProvision);
         w.config.MasterKeyFile = "/tmp/k\x1b[2J.bin";
       },
       "\x1b[2J", "/tmp/k^[[2J.bin"},
      {"device footer", StepCredentialSource, [](InstallWizard& w) { w.deviceID = "dev\x1b[H\t1"; }, "\x1b[H",
       "Device: dev^[[H 1"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.w->Update(tui::WindowSizeMsg{120, 60});
    f.w->step = c.step;
    // The login form cannot be drawn without its inputs. They are made before the row's setup, so
    // that the error set there is still in place when the view is drawn.
    if (c.step == StepVAROCoreLogin) f.w->initializePasswordLoginInputs();
    c.setup(*f.w);
    const std::string view = f.w->View();
    // The search runs on the unstripped view, as the styling the wizard adds itself is allowed.
    // Only the foreign sequence must be absent.
    EXPECT_EQ(view.find(c.raw), std::string::npos) << c.name;
    EXPECT_TRUE(HasLine(view, c.shown)) << c.name << "\n" << view;
  }
}

}  // namespace
}  // namespace varo::screens
