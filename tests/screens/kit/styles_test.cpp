// The program's named styles, render helpers and layout helpers.
#include "screens/kit/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/kit/layout.h"
#include "tui/color.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using tui::ColorProfile;
using tui::SplitLines;
using tui::StringWidth;
using tui::StripAnsi;

// Renders in true colour for the duration of a test.
class StylesTest : public ::testing::Test {
 protected:
  // The tests look for exact 24-bit colour sequences, so the profile is fixed here whatever the
  // terminal supports. The old one must be read before it is replaced.
  void SetUp() override {
    saved_ = tui::CurrentColorProfile();
    tui::SetColorProfile(ColorProfile::kTrueColor);
  }
  // GoogleTest runs this even after a failed ASSERT, so the profile does not leak into other
  // tests.
  void TearDown() override { tui::SetColorProfile(saved_); }

 private:
  ColorProfile saved_ = ColorProfile::kNoColor;
};

// Text after the last line break counts as a line even when empty: a box that ends in a break has
// one more line than its frame.
int Lines(const std::string& s) { return static_cast<int>(SplitLines(s).size()); }

// Widths are in terminal columns; escape sequences add nothing, so styled text can be measured as
// it is.
std::vector<int> LineWidths(const std::string& s) {
  std::vector<int> widths;
  for (std::string_view line : SplitLines(s)) widths.push_back(StringWidth(line));
  return widths;
}

TEST_F(StylesTest, HeaderWidths) {
  // The bar is never narrower than 20 columns, so 5 and -3 both give 20. At 5 the title is wider
  // than the asked width and must still stay on one line.
  struct Case {
    int width;
    int want;
  } cases[] = {{5, 20}, {20, 20}, {120, 120}, {-3, 20}};
  for (const auto& c : cases) {
    const std::string bar = RenderHeaderWithWidth("  TITLE  ", c.width);
    EXPECT_EQ(StringWidth(bar), c.want) << c.width;
    EXPECT_EQ(Lines(bar), 1);
  }
  EXPECT_EQ(StringWidth(RenderHeader("  TITLE  ")), 80);
  // Two columns of padding, the text, then blanks up to the full 20.
  EXPECT_EQ(StripAnsi(RenderHeaderWithWidth("X", 20)), "  X                 ");
}

TEST_F(StylesTest, HeaderIsWhiteBoldOnPrimary) {
  const std::string bar = RenderHeader("X");
  // One sequence carries it all: bold, white foreground (38;2) and the blue background (48;2).
  EXPECT_NE(bar.find("\x1b[1;38;2;255;255;255;48;2;25;118;210m"), std::string::npos) << bar;
}

TEST_F(StylesTest, BoxWidthRule) {
  const std::string wide(70, 'x');
  // Natural box: border 2 + padding 4 + content.
  const int natural = 70 + 6;
  // From 1 to 199 the box may be at most width - 4 columns wide; 0, negative values and 200 set no
  // limit. One content line makes 7 lines: two margins, two borders, two padding rows and the
  // text. At 60 the inside is 56 - 6 = 50 columns, so 70 wrap into 2 lines and the box has 8; at
  // 30 the inside is 20, which makes 4 lines and 10 in all. At 80 the limit of 76 is just the
  // natural width.
  struct Case {
    int width;
    int widest;  // widest line of the box drawn for a 70-column content line
    size_t lines;
  } cases[] = {{0, natural, 7}, {200, natural, 7}, {-1, natural, 7}, {199, natural, 7},
               {60, 56, 8},     {80, 76, 7},       {30, 26, 10}};
  for (const auto& c : cases) {
    const std::string box = RenderBoxWithWidth(wide, c.width);
    const std::vector<int> widths = LineWidths(box);
    // Margin lines above and below are empty; every framed line has the same width.
    ASSERT_EQ(widths.size(), c.lines) << c.width;
    EXPECT_EQ(widths.front(), 0);
    EXPECT_EQ(widths.back(), 0);
    // Skips the first and last line, the margins. The ASSERT above stops the test before a wrong
    // line count could upset these reads.
    for (size_t i = 1; i + 1 < widths.size(); ++i) EXPECT_EQ(widths[i], c.widest) << c.width;
  }
}

// The last width with a limit: 250 columns of content would need 256, so the box is cut to 199 - 4
// = 195. Lines of width 0 are the margins.
TEST_F(StylesTest, BoxAt199CutsAt195) {
  const std::string box = RenderBoxWithWidth(std::string(250, 'x'), 199);
  for (int w : LineWidths(box)) EXPECT_TRUE(w == 0 || w == 195) << w;
}

TEST_F(StylesTest, NarrowBoxWrapsItsContentAndKeepsItsRightEdge) {
  // The split lines are views into this string, so it has to stay alive as long as they are used.
  const std::string box = StripAnsi(RenderBoxWithWidth(std::string(70, 'x') + "\nshort", 60));
  const std::vector<std::string_view> lines = SplitLines(box);
  std::string rule;
  // The rule glyph takes several bytes, so it can't be repeated with the string(count, char)
  // constructor. 54 is the box's 56 columns less its two corners.
  for (int i = 0; i < 54; ++i) rule += "─";
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "╭" + rule + "╮");
  EXPECT_EQ(lines[3], "│  " + std::string(50, 'x') + "  │");
  EXPECT_EQ(lines[4], "│  " + std::string(20, 'x') + std::string(30, ' ') + "  │");
  EXPECT_EQ(lines[5], "│  short" + std::string(45, ' ') + "  │");
  EXPECT_EQ(lines[7], "╰" + rule + "╯");
  // 60 - 4 for the limit and - 6 for border and padding gives 50. At 250 there is no limit, so
  // only the 6 come off, and an unknown width gives 0.
  EXPECT_EQ(BoxInnerWidth(60), 50);
  EXPECT_EQ(BoxInnerWidth(0), 0);
  EXPECT_EQ(BoxInnerWidth(250), 244);
}

TEST_F(StylesTest, BoxesDrawTheirBorderColour) {
  // Each expected sequence ends in the corner glyph, which ties the colour to the border and not
  // to the text.
  struct Case {
    std::string box;
    const char* border_sgr;
  } cases[] = {
      {RenderBoxWithWidth("x", 80), "\x1b[38;2;66;66;66m╭"},
      {RenderSuccessBoxWithWidth("x", 80), "\x1b[38;2;76;175;80m╭"},
      {RenderErrorBoxWithWidth("x", 80), "\x1b[38;2;244;67;54m╭"},
      {RenderWarnBoxWithWidth("x", 80), "\x1b[38;2;255;152;0m╭"},
      {RenderSuccessBox("x"), "\x1b[38;2;76;175;80m╭"},
      {RenderErrorBox("x"), "\x1b[38;2;244;67;54m╭"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.box.find(c.border_sgr), std::string::npos) << c.box;
    // Without colour all kinds of box are the same, with or without a width: only the border
    // colour tells them apart.
    EXPECT_EQ(StripAnsi(c.box), "\n╭─────╮\n│     │\n│  x  │\n│     │\n╰─────╯\n");
  }
}

// The helpers must put their width on a copy. If one changed the shared style, every later box or
// header would inherit the limit of this call; 0 means none is set.
TEST_F(StylesTest, WidthHelpersLeaveSharedStylesAlone) {
  RenderBoxWithWidth("x", 30);
  RenderHeaderWithWidth("x", 30);
  EXPECT_EQ(BoxStyle.max_width(), 0);
  EXPECT_EQ(HeaderStyle.width(), 0);
}

TEST_F(StylesTest, TitleAndSubtitleLayout) {
  EXPECT_EQ(StripAnsi(RenderTitle("Title")), "\n  Title  \n");
  EXPECT_EQ(StripAnsi(RenderSubtitle("Sub")), "Sub\n");
  EXPECT_EQ(StripAnsi(MenuItemStyle.Render("item")), "    item  ");
  EXPECT_EQ(StripAnsi(HelpStyle.Render("help")), "\nhelp");
  // The rows around the footer are padding, filled to the width of the text, while the breaks
  // around the title are empty lines.
  EXPECT_EQ(StripAnsi(FooterStyle.Render("foot")), "    \nfoot\n    ");
}

TEST_F(StylesTest, NamedStylesCarryTheirAttributes) {
  struct Case {
    const char* name;
    const tui::Style& style;
    const char* sgr;
  } cases[] = {
      {"title", TitleStyle, "\x1b[1;38;2;25;118;210m"},
      {"subtitle", SubtitleStyle, "\x1b[38;2;158;158;158m"},
      {"selected", SelectedMenuItemStyle, "\x1b[1;38;2;25;118;210m"},
      {"success", SuccessStyle, "\x1b[1;38;2;76;175;80m"},
      {"muted", MutedStyle, "\x1b[38;2;158;158;158m"},
      {"warning", WarningStyle, "\x1b[1;38;2;255;152;0m"},
      {"error", ErrorStyle, "\x1b[1;38;2;244;67;54m"},
      {"success text", SuccessTextStyle, "\x1b[38;2;76;175;80m"},
      {"error text", ErrorTextStyle, "\x1b[38;2;244;67;54m"},
      {"check done", checkDoneStyle, "\x1b[38;2;76;175;80m"},
      {"check active", checkActiveStyle, "\x1b[1;38;2;25;118;210m"},
      {"check pending", checkPendingStyle, "\x1b[38;2;158;158;158m"},
      {"check hint", checkHintStyle, "\x1b[3;38;2;158;158;158m"},
  };
  for (const auto& c : cases) {
    const std::string out = c.style.Render("x");
    // The sequence must come before the text to style it. No escape sequence holds an "x", so the
    // first one found is the text itself.
    const size_t at = out.find(c.sgr);
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_LT(at, out.find('x')) << c.name;
  }
  // A plain menu item gets only its indent, no escape sequence even in true colour.
  EXPECT_EQ(MenuItemStyle.Render("x").find('\x1b'), std::string::npos);
}

TEST_F(StylesTest, SeparatorLength) {
  // Widths from 1 to 200 give width - 2 marks but at least 20, so 22 gives 20 and 23 gives 21.
  // Anything outside that range falls back to 78.
  struct Case {
    int width;
    int marks;
  } cases[] = {{0, 78}, {-5, 78}, {100, 98}, {200, 198}, {201, 78}, {10, 20}, {22, 20}, {23, 21}};
  for (const auto& c : cases) {
    std::string want;
    for (int i = 0; i < c.marks; ++i) want += "━";
    EXPECT_EQ(RenderSeparator(c.width), want + "\n") << c.width;
  }
}

TEST(LayoutTest, LimitLines) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  } cases[] = {
      {"a\nb\nc", 2, "a\nb"},  {"a\nb\nc", 3, "a\nb\nc"}, {"a\nb\nc", 10, "a\nb\nc"},
      {"a\nb\n", 2, "a\nb"},  // the trailing break makes a third, empty line
      {"a\nb\n", 3, "a\nb\n"}, {"a\nb", 0, ""},           {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(limitLines(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(LayoutTest, PadToHeight) {
  // Two lines need three more breaks to make five. Text already taller than the height is not cut
  // to it.
  EXPECT_EQ(padToHeight("a\nb", 5), "a\nb\n\n\n");
  EXPECT_EQ(padToHeight("a\nb", 0), "a\nb");
  EXPECT_EQ(padToHeight("a\nb", 2), "a\nb");
  EXPECT_EQ(padToHeight("a\nb\nc", 2), "a\nb\nc");

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "line" + std::to_string(i) + "\n";
  // The first 80 lines, then padded up to the height.
  EXPECT_EQ(padToHeight(hundred, 200), limitLines(hundred, 80) + std::string(120, '\n'));
  // The cut at 80 lines does not depend on the height: 30 still leaves 80. Above, 80 lines hold 79
  // breaks, and 120 more make 200 lines.
  EXPECT_EQ(padToHeight(hundred, 30), limitLines(hundred, 80));
}

TEST(LayoutTest, WrapText) {
  // 60 bytes, three times the limit it is wrapped at, yet a link is never cut, so that it can
  // still be copied whole.
  const std::string link60 = "https://example.test/" + std::string(39, 'p');
  // The limit is width - indent - 4 but at least 20. For width 30 and an indent of 2 it is 24,
  // just what 12 + 1 + 11 fill, so "c" moves down. Width 0 counts as 120, and 100 + 1 + 15 fill
  // its 116. Bytes are counted: 19 letters and the two-byte "é" make 21, so the character moves
  // down whole.
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string indent;
    std::string want;
  } cases[] = {
      {"narrow width still allows 20", "aaa bbb", 10, "", "aaa bbb"},
      {"limit is width - indent - 4", std::string(12, 'a') + " " + std::string(11, 'b') + " c", 30, "  ",
       "  " + std::string(12, 'a') + " " + std::string(11, 'b') + "\n  c"},
      {"no width means 120", std::string(100, 'a') + " " + std::string(15, 'b'), 0, "",
       std::string(100, 'a') + " " + std::string(15, 'b')},
      {"link on its own line", "see " + link60 + " now", 20, "", "see\n" + link60 + "\nnow"},
      {"long word cut into limit pieces", std::string(45, 'w') + " xx", 20, "",
       std::string(20, 'w') + "\n" + std::string(20, 'w') + "\n" + "wwwww xx"},
      {"runs of white space collapse", "a \t\n  b", 40, "> ", "> a b"},
      {"only spaces unchanged", "    ", 40, "", "    "},
      {"empty unchanged", "", 40, "", ""},
      {"multi-byte characters are not split", std::string(19, 'a') + "é", 20, "", std::string(19, 'a') + "\n" + "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width, c.indent), c.want) << c.name;
}

TEST(LayoutTest, IsURL) {
  EXPECT_TRUE(isURL("http://x"));
  EXPECT_TRUE(isURL("https://x"));
  EXPECT_FALSE(isURL("ftp://x"));
  // The scheme has to stand at the very start, and in lower case, as the next check shows.
  EXPECT_FALSE(isURL("see:https://x"));
  EXPECT_FALSE(isURL("HTTP://x"));
}

}  // namespace
}  // namespace varo::screens
