/*
 * Checks the page that tells what VARO is: the text it builds, how it fits a window and what its
 * keys do. Tests of the text make a page straight from a small in-memory VaroInfo, while the
 * layout and key tests get theirs from NewWhatIsVARO on a temporary install root. Those send a
 * window size through Update first, because it sets the size of the viewport, and then read View
 * or the viewport's own state.
 */
#include "screens/home/what_is_varo.h"

#include <gtest/gtest.h>

#include "screens/kit/styles.h"
#include "support/screen_fixture.h"
#include "tui/color.h"

namespace varo::screens {
namespace {

using testing::HasLine;
using testing::PlainLines;
using testing::StyledLine;
using testing::TempInstallRoot;

// Each section holds another mix of fields: items with an empty marker, a section with no title,
// items with their own marker, and content of two lines without items.
std::shared_ptr<const VaroInfo> SampleInfo() {
  VaroInfo info;
  info.WhatIsVARO.Title = "About";
  info.WhatIsVARO.Description = "First line\nsecond line";
  info.WhatIsVARO.Sections = {
      {"Features", "", {"fast", "small"}, ""},
      {"", "-", {"hidden item"}, "hidden content"},
      {"Arrows", "→", {"one"}, ""},
      {"Notes", "", {}, "alpha\nbeta"},
  };
  std::string words;
  // The words add up to 10 * 6 + 30 * 7 = 270 bytes, more than two full lines at the first wrap
  // limit, so the note has to wrap.
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  info.VaroHeader = {{"Note", "", {"unused"}, "  " + words + " "}, {"Link", "", {}, "https://example.test/x"}};
  return std::make_shared<const VaroInfo>(std::move(info));
}

TEST(WhatIsVAROTest, ContentFromSections) {
  WhatIsVARO page(SampleInfo());
  const auto lines = PlainLines(page.buildContent());
  // An empty marker becomes "•", a given one is kept, and every line of a section's content is
  // indented, not just the first. The section without a title leaves no trace, neither its item
  // nor its content.
  const std::vector<std::string> expected = {"",          "About",    "",          "First line", "second line",
                                             "Features:", "  • fast", "  • small", "",           "Arrows:",
                                             "  → one",   "",         "Notes:",    "  alpha",    "  beta",
                                             "",          ""};
  EXPECT_EQ(lines, expected);
}

TEST(WhatIsVAROTest, HeaderWrapsToWindowWidth) {
  WhatIsVARO page(SampleInfo());
  auto widest = [](const std::string& text) {
    size_t w = 0;
    for (const auto& l : PlainLines(text)) w = std::max(w, l.size());
    return w;
  };
  // Before any window size the text wraps at 120 - 4 bytes.
  std::string header = page.buildVaroHeaerContent();
  EXPECT_LE(widest(header), 116u);
  // The lower bound catches text that is wrapped much too early, which the upper bound alone would
  // let pass.
  EXPECT_GT(widest(header), 100u);
  EXPECT_TRUE(HasLine(header, "https://example.test/x"));
  // The header shows a section's content but not its list of items.
  EXPECT_FALSE(HasLine(header, "unused"));

  page.Update(tui::WindowSizeMsg{60, 30});
  // The limit follows the window: 60 - 4 = 56 bytes.
  EXPECT_LE(widest(page.buildVaroHeaerContent()), 56u);
}

// Every framed line keeps both edges.
void ExpectClosedBoxes(const std::vector<std::string>& lines, const std::string& where) {
  for (const auto& l : lines) {
    if (l.starts_with("│")) {
      EXPECT_TRUE(l.ends_with("│")) << where << ": " << l;
    }
    if (l.starts_with("╭")) {
      EXPECT_TRUE(l.ends_with("╮")) << where << ": " << l;
    }
  }
}

TEST(WhatIsVAROTest, PageFitsItsWindow) {
  TempInstallRoot root;
  struct Case {
    int width;
    int height;
    bool notes;       // the notes box is shown
    int description;  // lines of the description area
    // At 100x30 the notes would leave the description 8 lines with a scroll
    // line; without them it fits in 21, and the scroll line's place stays blank.
  } cases[] = {{60, 20, false, 11}, {80, 24, false, 15}, {100, 30, false, 21},
               {100, 36, true, 12}, {160, 50, true, 27}, {250, 40, true, 17}};
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height);
    auto page = NewWhatIsVARO(root.shared_env());
    page->Update(tui::WindowSizeMsg{c.width, c.height});
    const auto lines = PlainLines(page->View());
    // The viewport pads the description to its area: the page fills the window.
    EXPECT_EQ(static_cast<int>(lines.size()), c.height) << where;
    EXPECT_NE(lines.front().find("WHAT IS VARO?"), std::string::npos) << where;
    EXPECT_EQ(lines.back(), "Enter/Esc: Back to Main Menu • Ctrl+C: Quit") << where;
    // This sentence stands in the notes box, so finding it tells whether the box was drawn.
    EXPECT_EQ(HasLine(page->View(), "Shorten Edge AI development time"), c.notes) << where;
    EXPECT_EQ(page->viewport.height(), c.description) << where;
    // The viewport takes the columns inside a box's border and padding: 50 in a window of 60, 244
    // in one of 250.
    EXPECT_EQ(page->viewport.width(), BoxInnerWidth(c.width)) << where;
    // Measured in columns, since the border glyphs take several bytes but one column each.
    for (const auto& l : lines) EXPECT_LE(tui::StringWidth(l), c.width) << where << ": " << l;
    ExpectClosedBoxes(lines, where);
  }
  // Before any window size the description keeps the size it was made with.
  WhatIsVARO fresh(SampleInfo());
  // A size of 0x0 counts as unknown and must not shrink the viewport to nothing.
  fresh.Update(tui::WindowSizeMsg{0, 0});
  EXPECT_EQ(fresh.viewport.height(), 18);
}

TEST(WhatIsVAROTest, ScrollLineOnlyWhenDescriptionDoesNotFit) {
  TempInstallRoot root;
  auto tall = NewWhatIsVARO(root.shared_env());
  // 80 rows hold the whole description, so there is nothing to scroll.
  tall->Update(tui::WindowSizeMsg{120, 80});
  EXPECT_FALSE(HasLine(tall->View(), "Scroll:"));

  auto page = NewWhatIsVARO(root.shared_env());
  page->Update(tui::WindowSizeMsg{120, 20});
  EXPECT_TRUE(HasLine(page->View(), "  Scroll: ↑/↓ or j/k • PgUp/PgDn • Home/End • # 0%"));
  page->Update(tui::KeyMsg{"end"});
  EXPECT_TRUE(HasLine(page->View(), "# 100%"));
  page->Update(tui::KeyMsg{"g"});
  EXPECT_TRUE(HasLine(page->View(), "# 0%"));

  const auto lines = PlainLines(page->View());
  EXPECT_EQ(tui::StringWidth(lines.front()), 120);
  EXPECT_NE(lines.front().find("WHAT IS VARO?"), std::string::npos);
  EXPECT_EQ(lines.back(), "Enter/Esc: Back to Main Menu • Ctrl+C: Quit");
}

TEST(WhatIsVAROTest, Keys) {
  TempInstallRoot root;
  auto page = NewWhatIsVARO(root.shared_env());
  page->Update(tui::WindowSizeMsg{50, 20});  // an 11-line description: it scrolls
  // The offsets below rest on this height: a page down goes from 3 to 3 + 11 = 14, and half a page
  // to 3 + 5 = 8. A page up from 3 stops at 0.
  ASSERT_EQ(page->viewport.height(), 11);
  ASSERT_GT(page->viewport.TotalLineCount(), 20);
  struct Case {
    std::string key;
    int offset;  // expected after the key, starting from 3
  } cases[] = {
      {"j", 4},  {"down", 4},  {"k", 2},    {"up", 2}, {"f", 14},   {"pgdown", 14},
      {" ", 14}, {"b", 0},     {"pgup", 0}, {"g", 0},  {"home", 0}, {"d", 8},  // "d": the viewport's half page
      {"x", 3},  {"alt+j", 3},                                                 // Alt+key is not bound here
  };
  for (const auto& c : cases) {
    // Set again for each key, so that no case depends on the one before it; from 3 a single line
    // up and down are both visible.
    page->viewport.SetYOffset(3);
    Step step = page->Update(tui::KeyMsg{c.key});
    EXPECT_EQ(page->viewport.YOffset(), c.offset) << c.key;
    // Scrolling, or a key without a binding, must not leave the page.
    EXPECT_FALSE(step.go) << c.key;
  }
  page->viewport.SetYOffset(0);
  page->Update(tui::KeyMsg{"b"});
  EXPECT_EQ(page->viewport.YOffset(), 0);
  page->Update(tui::KeyMsg{"G"});
  EXPECT_TRUE(page->viewport.AtBottom());

  for (const char* back : {"enter", "esc", "q"}) {
    // Each of these keys leads to the main menu and clears the screen, so nothing of this page
    // stays behind.
    Step step = page->Update(tui::KeyMsg{back});
    EXPECT_NE(testing::GoesTo<ToMainMenu>(step), nullptr) << back;
    EXPECT_EQ(step.cmd.kind(), tui::Cmd::Kind::kClearScreen) << back;
  }
  Step quit = page->Update(tui::KeyMsg{"ctrl+c"});
  EXPECT_FALSE(quit.go);
  EXPECT_TRUE(quit.cmd.Contains(tui::Cmd::Kind::kQuit));
}

TEST(WhatIsVAROTest, StylesOfHeadingsAndMarker) {
  // The colour profile outlives the test, so it is put back at the end. The checks are EXPECTs,
  // which go on after a failure; an ASSERT could return before the last line.
  const tui::ColorProfile saved = tui::CurrentColorProfile();
  tui::SetColorProfile(tui::ColorProfile::kTrueColor);
  WhatIsVARO page(SampleInfo());
  page.Update(tui::WindowSizeMsg{100, 34});  // room for the notes, the description scrolls
  const std::string view = page.View();
  // In the sequence 1 is bold and 38;2;r;g;b a true-colour foreground. The marker below has a
  // lighter blue than the heading.
  EXPECT_NE(StyledLine(view, "Note").find("\x1b[1;38;2;25;118;210m"), std::string::npos);
  EXPECT_NE(StyledLine(view, "Scroll:").find("\x1b[1;38;2;33;150;243m#"), std::string::npos);
  tui::SetColorProfile(saved);
}

}  // namespace
}  // namespace varo::screens
