// Rendering of styles and colour profiles.
#include "tui/style.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tui/color.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Layout cases render without colour so that the expected blocks can be written as bare text. Bold
// or italic would still write sequences in this profile, so no layout case uses them.
constexpr auto kPlain = ColorProfile::kNoColor;
// Appears below as 25;118;210, the decimal form of 19, 76 and d2.
const Color kBlue = Color::Hex("#1976d2");

TEST(StyleLayoutTest, BlocksOfPlainText) {
  // Width includes the padding: Width(7) with one column on each side leaves 5 for text, so "one
  // two" (7 columns) has to break. MaxWidth instead cuts the finished block, which is why the
  // right border is lost. Margin lines above and below stay empty, without the left and right
  // margins.
  struct Case {
    const char* name;
    Style style;
    std::string text;
    std::string want;
  } cases[] = {
      {"unstyled", Style(), "ab", "ab"},
      {"multi-line text is filled to widest line", Style(), "a\nbcd", "a  \nbcd"},
      {"padding", Style().Padding(1, 2), "ab", "      \n  ab  \n      "},
      {"margins", Style().MarginTop(1).MarginBottom(1).MarginLeft(2).MarginRight(1), "ab", "\n  ab \n"},
      {"border", Style().RoundedBorder(kBlue), "ab\nc", "╭──╮\n│ab│\n│c │\n╰──╯"},
      {"border outside padding, margin outside border", Style().RoundedBorder(kBlue).Padding(0, 1).MarginLeft(1), "x",
       " ╭───╮\n │ x │\n ╰───╯"},
      {"width fills", Style().Width(6).Padding(0, 1), "ab", " ab   "},
      {"width wraps", Style().Width(7).Padding(0, 1), "one two three", " one   \n two   \n three "},
      {"width counts wide chars", Style().Width(4), "漢", "漢  "},
      {"max width cuts after border", Style().RoundedBorder(kBlue).MaxWidth(3), "abcd", "╭──\n│ab\n╰──"},
      {"max width wider than block", Style().MaxWidth(10), "abc", "abc"},
      {"tabs expand", Style(), "\tx\r", "    x"},
      {"empty text", Style().Padding(0, 1), "", "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.style.Render(c.text, kPlain), c.want) << c.name;
}

// The widest text line is 10 columns: 4 for the two wide characters, 5 for " and " and 1 for the
// accented e, whose combining mark adds nothing. Borders add 2 and padding 4. The trailing newline
// makes an empty last line that must be filled too.
TEST(StyleLayoutTest, EveryLineOfABorderedBlockHasTheSameWidth) {
  const std::string out = Style().RoundedBorder(kBlue).Padding(1, 2).Render("漢字 and e\xcc\x81\nplain\n", kPlain);
  // The lines are views into the rendered string, so it needs a name that outlives the loop.
  for (std::string_view line : SplitLines(out)) EXPECT_EQ(StringWidth(line), 2 + 4 + 10) << line;
}

// Attributes and both colours share one sequence, attributes first. Without colour, bold and
// italic remain; a style with nothing but colours then writes no sequence at all, not even a
// reset.
TEST(StyleColourTest, SequencesPerProfile) {
  const Style s = Style().Bold().Italic().Foreground(kBlue).Background(Color::Hex("#ffffff"));
  EXPECT_EQ(s.Render("x", ColorProfile::kTrueColor), "\x1b[1;3;38;2;25;118;210;48;2;255;255;255mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kAnsi256), "\x1b[1;3;38;5;32;48;5;231mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kAnsi16), "\x1b[1;3;94;107mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kNoColor), "\x1b[1;3mx\x1b[0m");
  EXPECT_EQ(Style().Foreground(kBlue).Background(kBlue).Render("x", ColorProfile::kNoColor), "x");
}

TEST(StyleColourTest, PaddingTakesBackgroundOnly) {
  const Style s = Style().Bold().Background(kBlue).Padding(1, 1);
  const std::string out = s.Render("x", ColorProfile::kTrueColor);
  // Rows of pure padding leave out the bold, but the side padding of the text row lies inside the
  // bold sequence. Each line opens and closes its own sequence, so the newlines stay outside the
  // background.
  EXPECT_EQ(out,
            "\x1b[48;2;25;118;210m   \x1b[0m\n"
            "\x1b[1;48;2;25;118;210m x \x1b[0m\n"
            "\x1b[48;2;25;118;210m   \x1b[0m");
}

TEST(StyleColourTest, BorderInItsOwnColour) {
  const std::string out = Style().RoundedBorder(Color::Hex("#f44336")).Render("x", ColorProfile::kTrueColor);
  EXPECT_EQ(StripAnsi(out), "╭─╮\n│x│\n╰─╯");
  EXPECT_NE(out.find("\x1b[38;2;244;67;54m╭─╮\x1b[0m"), std::string::npos) << out;
}

// The reset that ends the bold part also ends the outer red. The outer sequence has to be written
// again after it, or "out" would show in the default colour.
TEST(StyleColourTest, NestedResetReappliesOuterStyle) {
  const std::string inner = Style().Bold().Render("in", ColorProfile::kAnsi16);
  const std::string out = Style().Foreground(Color::Hex("#ff0000")).Render(inner + "out", ColorProfile::kAnsi16);
  EXPECT_EQ(out, "\x1b[91m\x1b[1min\x1b[0m\x1b[91mout\x1b[0m");
}

// The cut drops "cd" but not the reset behind it; without the reset the blue would run on into
// whatever is written next.
TEST(StyleColourTest, MaxWidthKeepsTheClosingReset) {
  const std::string out = Style().Foreground(kBlue).MaxWidth(2).Render("abcd", ColorProfile::kTrueColor);
  EXPECT_EQ(out, "\x1b[38;2;25;118;210mab\x1b[0m");
}

// The # is optional, letter case does not matter, and three digits are doubled, so "#fa0" means
// ff, aa, 00. Any other count of digits, or a character that is not hexadecimal, gives no colour.
TEST(ColorTest, ParsesHex) {
  EXPECT_EQ(Color::Parse("#1976d2"), (Color{0x19, 0x76, 0xd2}));
  EXPECT_EQ(Color::Parse("1976D2"), (Color{0x19, 0x76, 0xd2}));
  EXPECT_EQ(Color::Parse("#fa0"), (Color{0xff, 0xaa, 0x00}));
  for (const char* bad : {"", "#12345", "#gggggg", "#1976d2ff"}) EXPECT_FALSE(Color::Parse(bad)) << bad;
}

// In the 256-colour palette the cube starts at 16 and the grey ramp at 232. "#ff9800" gives 16 +
// 36*5 + 6*2 + 0 = 208, since 152 is nearer to the cube level 135 than to 175. "#9e9e9e" is 158,
// exactly the grey 8 + 10*15, hence 232 + 15 = 247.
TEST(ColorTest, DegradesToNearestPaletteEntry) {
  struct Case {
    const char* hex;
    int ansi256;
    int ansi16;
  } cases[] = {
      {"#000000", 16, 0},  {"#ffffff", 231, 15}, {"#ff0000", 196, 9}, {"#4caf50", 71, 2},  {"#9e9e9e", 247, 8},
      {"#424242", 238, 8}, {"#f44336", 203, 1},  {"#ff9800", 208, 3}, {"#808080", 244, 8},
  };
  for (const auto& c : cases) {
    const Color color = Color::Hex(c.hex);
    EXPECT_EQ(NearestAnsi256(color), c.ansi256) << c.hex;
    EXPECT_EQ(NearestAnsi16(color), c.ansi16) << c.hex;
  }
}

// The rows fix an order of precedence: no terminal, or NO_COLOR being set even to an empty value,
// turns colour off; then COLORTERM decides if it is "truecolor" or "24bit"; then TERM. An empty
// environment on a terminal still gets 16 colours.
TEST(ColorProfileTest, DetectedFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool tty;
    ColorProfile want;
  } cases[] = {
      {{{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}}, true, ColorProfile::kTrueColor},
      {{{"COLORTERM", "24bit"}, {"TERM", "linux"}}, true, ColorProfile::kTrueColor},
      {{{"COLORTERM", "yes"}, {"TERM", "screen-256color"}}, true, ColorProfile::kAnsi256},
      {{{"TERM", "xterm"}}, true, ColorProfile::kAnsi16},
      {{{"TERM", "linux"}}, true, ColorProfile::kAnsi16},
      {{}, true, ColorProfile::kAnsi16},
      {{{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}}, true, ColorProfile::kNoColor},
      {{{"COLORTERM", "truecolor"}}, false, ColorProfile::kNoColor},
  };
  for (const auto& c : cases) {
    // Returns null for an unset name, as the C getenv does, so a variable set to "" can be told
    // from a missing one.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(DetectColorProfile(getenv, c.tty), c.want);
  }
}

TEST(ColorProfileTest, RenderUsesTheCurrentProfile) {
  // The current profile outlives this test, so it is put back at the end. The checks in between
  // are EXPECT, which do not leave the function on failure, so the restore still runs.
  const ColorProfile saved = CurrentColorProfile();
  SetColorProfile(ColorProfile::kAnsi256);
  EXPECT_EQ(Style().Foreground(kBlue).Render("x"), "\x1b[38;5;32mx\x1b[0m");
  SetColorProfile(ColorProfile::kNoColor);
  EXPECT_EQ(Style().Foreground(kBlue).Reverse().Render("x"), "\x1b[7mx\x1b[0m");
  SetColorProfile(saved);
}

}  // namespace
}  // namespace varo::tui
