// Display width, truncation and wrapping of terminal text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/text_width.h"
#include "tui/wrap.h"

namespace varo::tui {
namespace {

TEST(TextWidthTest, CountsColumns) {
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"\x1b[1;38;2;25;118;210mhi\x1b[0m", 2},        // SGR counts nothing
      {"\x1b]8;;http://x\x07link\x1b]8;;\x1b\\", 4},  // OSC hyperlink
      {"漢字", 4},                                    // wide
      {"e\xcc\x81", 1},                               // e + combining acute
      {"•━╭─╮│", 6},                                  // box drawing and bullets are narrow
      {"\xf0\x9f\x98\x80", 2},                        // emoji
      {"a\xff"
       "b",
       3},  // invalid byte shows as one mark
      {"a\x01\x7f"
       "b",
       2},            // control characters take nothing
      {"\x1b[", 0},   // cut-off sequence
      {"\x1b漢", 2},  // a lone ESC does not eat the next character
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.width) << c.text;
}

TEST(TextWidthTest, MaxLineWidthTakesWidestLine) { EXPECT_EQ(MaxLineWidth("ab\n漢字漢\n"), 6); }

TEST(TextWidthTest, StripAnsiKeepsText) {
  EXPECT_EQ(StripAnsi("\x1b[1ma\x1b[0m b\x1b]0;t\x07"
                      "c"),
            "a bc");
}

TEST(TextWidthTest, TruncateCutsAtColumns) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"hello", 0, ""},
      {"漢字", 3, "漢"},                 // the second wide char would straddle the edge
      {"ae\xcc\x81x", 2, "ae\xcc\x81"},  // the combining mark stays with its base
      {"ab\xcc\x81", 1, "a"},            // and goes with it
      // Sequences after the cut are kept so the reset still applies.
      {"\x1b[1mbold\x1b[0m", 2, "\x1b[1mbo\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateWidth(c.text, c.width), c.want) << c.text;
}

TEST(TextWidthTest, SplitLinesKeepsTrailingEmptyLine) {
  EXPECT_EQ(SplitLines("a\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(SplitLines(""), (std::vector<std::string_view>{""}));
}

TEST(WrapTest, WrapsByColumns) {
  struct Case {
    std::string line;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"short", 10, {"short"}},
      {"the quick brown fox", 10, {"the quick", "brown fox"}},
      {"  indented text here", 10, {"  indented", "text here"}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"ab abcdefghij", 5, {"ab", "abcde", "fghij"}},
      {"漢字漢字漢字", 5, {"漢字", "漢字", "漢字"}},
      {"\x1b[1mbold\x1b[0m words", 5, {"\x1b[1mbold\x1b[0m", "words"}},
      {"anything", 0, {"anything"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapLine(c.line, c.width), c.want) << c.line;
}

TEST(WrapTest, WideCharacterInNarrowWidthStillProgresses) {
  EXPECT_EQ(WrapLine("漢字", 1), (std::vector<std::string>{"漢", "字"}));
}

}  // namespace
}  // namespace varo::tui
