/*
 * Drives the main menu without a terminal: each test builds a menu from the environment of a
 * temporary install root, feeds key and window size messages to Update, and inspects the menu's
 * fields, the returned step or the text of View. The menu reads the install state when it is
 * created, so tests that change files under the root build a new menu afterwards. Layout checks
 * work on plain lines, colour checks on the styled text. The colour profile is shared by the whole
 * process, so the test that changes it puts the old one back.
 */
#include "screens/home/main_menu.h"

#include <gtest/gtest.h>

#include "content/varo_info.h"
#include "core/build_info.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/metadata.h"
#include "support/screen_fixture.h"
#include "tui/color.h"

namespace varo::screens {
namespace {

using testing::HasLine;
using testing::PlainLines;
using testing::StyledLine;
using testing::TempInstallRoot;
using V = std::vector<std::string>;

// Cursor and selection change inside the menu itself; the returned step carries the rest, a
// command in `cmd` and a change of screen in `go`.
Step Press(MainMenu& m, const std::string& key) { return m.Update(tui::KeyMsg{key}); }

// Three menus are built over one root as it goes from empty to installed to installed with
// metadata, each showing the state at its own creation.
TEST(MainMenuTest, ItemsFollowInstallStateAtCreation) {
  TempInstallRoot root;
  auto fresh = NewMainMenu(root.shared_env());
  EXPECT_EQ(fresh->choices, (V{"What is VARO?", "Setup VARO Node", "Exit"}));
  EXPECT_FALSE(fresh->installation.Installed);
  EXPECT_TRUE(HasLine(fresh->View(), "      Begin setup wizard"));

  root.MarkInstalled();  // no metadata file yet: installed, auth fields empty
  auto installed = NewMainMenu(root.shared_env());
  EXPECT_EQ(installed->choices, (V{"What is VARO?", "Manage VARO Node", "Exit"}));
  EXPECT_TRUE(installed->installation.Installed);
  EXPECT_EQ(installed->installation.Version, LoadVaroInfo().VaroNodeVersion);  // the node this program installs
  // The comparison above would also hold if both sides were "Unknown"; this rules that out.
  EXPECT_NE(installed->installation.Version, "Unknown");
  EXPECT_TRUE(installed->installation.authMethod.value.empty());
  EXPECT_TRUE(HasLine(installed->View(), "      Configure, monitor, and control services"));
  EXPECT_EQ(fresh->choices[1], "Setup VARO Node");  // an existing menu keeps its state

  InstallationMetadata meta;
  meta.authMethod.value = std::string(AuthMethod::kAuthInfoFile);
  meta.AuthInfoFile = "/root/device.auth";
  // Written after `installed` was built, so a third menu is needed to see it.
  TempInstallRoot::Write(root.layout().InstallationMetadataPath, MarshalInstallationMetadata(meta));
  auto with_meta = NewMainMenu(root.shared_env());
  EXPECT_EQ(with_meta->installation.authMethod.value, "AUTH_INFO_FILE");
  EXPECT_EQ(with_meta->installation.AuthInfoFile, "/root/device.auth");
  EXPECT_TRUE(with_meta->installation.Status.empty());
}

// What the program does at start-up with a node installed outside the
// default root: the install record moves the layout, and the menu offers to
// manage that node.
TEST(MainMenuTest, NodeAtARecordedRootIsFound) {
  TempInstallRoot root;
  // A reference, not a copy: the changes made through it below must reach the menus built later
  // from the same environment.
  InstallLayout& layout = root.env().layout;
  // A sibling tree of the default root: with an install root of /tmp/x/node this would be
  // /tmp/x/data/node.
  const std::string custom = DirName(layout.InstallRoot) + "/data/node";
  layout.InstallRecordPath = DirName(layout.InstallRoot) + "/install-location";
  TempInstallRoot::Write(custom + "/docker-compose.yml", "services: {}\n");
  TempInstallRoot::Write(custom + "/res/authinfo.bin", "key");
  // The node's files already exist, but nothing points to them yet, so the menu still offers
  // setup. This shows that the record, not the files alone, makes the difference below.
  EXPECT_EQ(NewMainMenu(root.shared_env())->choices[1], "Setup VARO Node");

  // The two results read in opposite ways: the first is false on success, the second is true once
  // the record has been applied. Saving must come first, as applying reads what was saved.
  ASSERT_FALSE(SaveInstallRecord(layout, custom));
  ASSERT_TRUE(ApplyInstallRecord(layout));
  EXPECT_EQ(NewMainMenu(root.shared_env())->choices[1], "Manage VARO Node");
}

// The cursor stops at both ends instead of wrapping: "j" on 2 stays on 2 and "k" on 0 stays on 0.
// "q" quits only from the Exit row (2), while "ctrl+c" quits from any row. Unknown keys and "esc"
// change nothing.
TEST(MainMenuTest, Keys) {
  TempInstallRoot root;
  struct Case {
    int start;
    std::string key;
    int cursor;
    bool quits;
  } cases[] = {
      {0, "j", 1, false},     {1, "down", 2, false}, {2, "j", 2, false}, {2, "k", 1, false},   {1, "up", 0, false},
      {0, "k", 0, false},     {0, "q", 0, false},    {1, "q", 1, false}, {2, "q", 2, true},    {0, "ctrl+c", 0, true},
      {1, "ctrl+c", 1, true}, {2, "enter", 2, true}, {1, "x", 1, false}, {1, "esc", 1, false},
  };
  for (const auto& c : cases) {
    auto m = NewMainMenu(root.shared_env());
    // Set directly, so that a fault in one movement key cannot upset the cases for the others.
    m->cursor = c.start;
    Step step = Press(*m, c.key);
    EXPECT_EQ(m->cursor, c.cursor) << c.start << " " << c.key;
    EXPECT_EQ(step.cmd.Contains(tui::Cmd::Kind::kQuit), c.quits) << c.start << " " << c.key;
    // Holds for the quitting cases too: leaving the program is a command, not a change of screen.
    EXPECT_FALSE(step.go);
  }
}

TEST(MainMenuTest, EnterOpensInformationScreen) {
  TempInstallRoot root;
  auto m = NewMainMenu(root.shared_env());
  // A new menu starts on row 0, so Enter needs no movement first.
  Step step = Press(*m, "enter");
  EXPECT_EQ(m->selected, "What is VARO?");
  EXPECT_NE(testing::GoesTo<ToInformation>(step), nullptr);
  EXPECT_EQ(step.cmd.kind(), tui::Cmd::Kind::kClearScreen);

  // Not installed: the setup entry opens a new install wizard.
  m->cursor = 1;
  step = Press(*m, "enter");
  EXPECT_EQ(m->selected, "Setup VARO Node");
  EXPECT_NE(testing::GoesTo<ToWizard>(step), nullptr);
  EXPECT_EQ(step.cmd.kind(), tui::Cmd::Kind::kClearScreen);
}

TEST(MainMenuTest, EnterOpensThePanelOfAnInstalledNode) {
  TempInstallRoot root;
  root.MarkInstalled();
  auto menu = NewMainMenu(root.shared_env());
  menu->Update(tui::KeyMsg{"j"});
  Step step = menu->Update(tui::KeyMsg{"enter"});
  auto* panel = testing::GoesTo<ToPanel>(step);
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->installation.Installed);
  // Comparing the whole list also shows that opening the panel issues no command besides the
  // clear.
  EXPECT_EQ(testing::CmdKinds(step.cmd), (std::vector<tui::Cmd::Kind>{tui::Cmd::Kind::kClearScreen}));
}

TEST(MainMenuTest, ViewTextAndWidths) {
  TempInstallRoot root;
  auto m = NewMainMenu(root.shared_env());
  m->deviceID = "dev-1";
  m->hwModel = "QRT-K4410";
  std::string view = m->View();
  auto lines = PlainLines(view);
  ASSERT_GT(lines.size(), 10u);
  // Before any window size: an 80-column title bar.
  EXPECT_EQ(tui::StringWidth(lines[0]), 80);
  EXPECT_NE(lines[0].find("VARO Node Activator"), std::string::npos);
  for (const char* text :
       {"Welcome to VARO (Tessaline)", "Accelerating your Edge AI Development",
        "Set up and manage your VARO Node -- accelerate Edge AI", "development and edge-cloud orchestration with ease.",
        "Main Menu", "  > What is VARO?", "     Setup VARO Node", "     Exit",
        "↑/↓: Navigate Menu • Enter: Select Option • Ctrl+C: Quit"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // Version, device and model must all share one line in this order, which separate searches would
  // not prove.
  EXPECT_TRUE(HasLine(view, "VARO Node Activator " + GetVersionInfo() + "  |  Device: dev-1  |  Model: QRT-K4410"));

  // The header follows the window, but never drops below 20 columns. The rule is two columns short
  // of a 100-column window, only 78 wide at 250, and 20 at a width of 10.
  struct WidthCase {
    int width;
    int header;
    int rule;
  } cases[] = {{100, 100, 98}, {250, 250, 78}, {10, 20, 20}};
  for (const auto& c : cases) {
    m->Update(tui::WindowSizeMsg{c.width, 40});
    lines = PlainLines(m->View());
    EXPECT_EQ(tui::StringWidth(lines[0]), c.header) << c.width;
    bool found = false;
    for (const auto& l : lines) {
      // The rule character takes several bytes in UTF-8, so it is matched as a string prefix and
      // measured with StringWidth, not by byte count.
      if (l.rfind("━", 0) == 0) {
        EXPECT_EQ(tui::StringWidth(l), c.rule) << c.width;
        found = true;
      }
    }
    // Without this flag a view that had lost its rule would pass, as the width check would never
    // run.
    EXPECT_TRUE(found) << c.width;
  }
  // A narrow window cuts the box (width - 4 columns).
  m->Update(tui::WindowSizeMsg{40, 40});
  for (const auto& l : PlainLines(m->View())) {
    if (l.find("╭") != std::string::npos) {
      EXPECT_LE(tui::StringWidth(l), 36);
    }
  }
}

// The full page takes 41 lines. A 50-line window therefore leaves lines unused and a 41-line one
// just fits, both with the welcome box; at 24 or 20 lines the box is left out, while the title,
// the items, the key help and the device must remain.
TEST(MainMenuTest, FitsItsWindow) {
  TempInstallRoot root;
  auto m = NewMainMenu(root.shared_env());
  m->deviceID = "dev-1";
  struct Case {
    int width;
    int height;
    size_t lines;  // 0: at most the height
    bool welcome;  // the welcome box is shown
  } cases[] = {{60, 20, 0, false}, {80, 24, 0, false}, {160, 50, 41, true}, {100, 41, 41, true}};
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height);
    m->Update(tui::WindowSizeMsg{c.width, c.height});
    const std::string view = m->View();
    const auto lines = PlainLines(view);
    if (c.lines > 0) {
      EXPECT_EQ(lines.size(), c.lines) << where;  // tall enough: drawn in full
    } else {
      EXPECT_LE(lines.size(), static_cast<size_t>(c.height)) << where;
    }
    // The title must be the very first line: a page cut from the top would lose it.
    EXPECT_NE(lines.front().find("VARO Node Activator"), std::string::npos) << where;
    for (const char* text : {"Main Menu", "> What is VARO?", "Setup VARO Node", "Exit",
                             "↑/↓: Navigate Menu • Enter: Select Option • Ctrl+C: Quit", "Device: dev-1"}) {
      EXPECT_TRUE(HasLine(view, text)) << where << ": " << text;
    }
    EXPECT_EQ(HasLine(view, "Set up and manage your VARO Node"), c.welcome) << where;
    for (const auto& l : lines) {
      EXPECT_LE(tui::StringWidth(l), c.width) << where << ": " << l;
      // A row that opens with a box border must close with one, which catches a box cut off at the
      // right edge.
      if (l.starts_with("│")) {
        EXPECT_TRUE(l.ends_with("│")) << where << ": " << l;
      }
    }
  }
}

TEST(MainMenuTest, FooterShowsMachineTextHarmlessly) {
  TempInstallRoot root;
  auto m = NewMainMenu(root.shared_env());
  // An escape sequence that would set a terminal's window title, ended by the bell character.
  m->deviceID = "dev\x1b]0;owned\a";
  m->hwModel = "Board\x1b[2J\r\nX";
  // Wide enough for the device and model to stay on one line uncut.
  m->Update(tui::WindowSizeMsg{200, 50});
  const std::string view = m->View();
  // Control characters appear in caret form: escape as ^[, bell as ^G, line feed as ^J. The
  // carriage return before the line feed leaves no trace.
  EXPECT_TRUE(HasLine(view, "Device: dev^[]0;owned^G  |  Model: Board^[[2J^JX")) << view;
  // The view may hold escape sequences of its own, so the test looks for the injected clear-screen
  // sequence, not for any escape byte.
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(view.find('\a'), std::string::npos);
}

TEST(MainMenuTest, HighlightedItemIsBoldInPrimaryColor) {
  TempInstallRoot root;
  const tui::ColorProfile saved = tui::CurrentColorProfile();
  tui::SetColorProfile(tui::ColorProfile::kTrueColor);
  auto m = NewMainMenu(root.shared_env());
  Press(*m, "j");
  const std::string view = m->View();
  const std::string selected = StyledLine(view, "> Setup VARO Node");
  // Bold (1) and a 24-bit foreground (38;2) of 25, 118, 210 in a single sequence. The unselected
  // item below must lack that colour.
  EXPECT_NE(selected.find("\x1b[1;38;2;25;118;210m"), std::string::npos) << selected;
  const std::string other = StyledLine(view, "What is VARO?");
  EXPECT_EQ(other.find("38;2;25;118;210"), std::string::npos) << other;
  EXPECT_NE(StyledLine(view, "Navigate Menu").find("38;2;158;158;158"), std::string::npos);

  // Without colour only attributes remain (and the focus mark, which the
  // renderer turns into the cursor's place).
  tui::SetColorProfile(tui::ColorProfile::kNoColor);
  // The same menu is drawn again: the profile takes effect at drawing time, so no new menu is
  // needed.
  const std::string plain = m->View();
  // Visits each escape sequence in turn: `i` is where one starts and `n` its length, so the next
  // search begins just past it.
  for (size_t i = plain.find('\x1b'), n = 0; i != std::string::npos; i = plain.find('\x1b', i + n)) {
    n = tui::EscapeSequenceLength(plain, i);
    const std::string seq = plain.substr(i, n);
    // The message leaves out the leading escape byte, so a failure prints the sequence as text and
    // does not act on the terminal.
    EXPECT_TRUE(seq == "\x1b[0m" || seq == "\x1b[1m" || seq == tui::kFocusMark) << seq.substr(1);
  }
  // Later tests in this process would otherwise draw without colour.
  tui::SetColorProfile(saved);
}

}  // namespace
}  // namespace varo::screens
