// The scrollable viewport.
#include "tui/widgets/viewport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Drives a Viewport with keys, direct offsets and resizes, and checks the offset or the exact text
// drawn. Most content comes from NumberedLines, where each line holds its own index, so the first
// row shown equals the offset. It ends without a newline, so n gives exactly n lines. The offset
// stays between 0 and the line count less the height, also after content or size changes.
std::string NumberedLines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::to_string(i);
  return s;
}

TEST(ViewportTest, ScrollingKeys) {
  // 30 lines in a 10-line viewport: offsets 0..20.
  struct Case {
    std::vector<std::string> keys;
    int offset;
  } cases[] = {
      {{"down", "j"}, 2},
      {{"down", "up", "k"}, 0},
      {{"pgdown"}, 10},
      {{"f", " "}, 20},
      {{"pgdown", "pgdown", "pgdown"}, 20},
      {{"end", "pgup"}, 10},
      {{"G", "b", "b"}, 0},
      {{"ctrl+d", "d"}, 10},
      {{"G", "ctrl+u", "u"}, 10},
      {{"end", "home"}, 0},
      {{"G", "g"}, 0},
      {{"up"}, 0},
      {{"x", "enter"}, 0},
  };
  for (const auto& c : cases) {
    Viewport vp(20, 10);
    vp.SetContent(NumberedLines(30));
    // The result is false for keys that scroll and for unknown ones alike. Half-page keys move 5
    // lines here, page keys 10.
    for (const auto& k : c.keys) EXPECT_FALSE(vp.Update(KeyMsg{k}));
    EXPECT_EQ(vp.YOffset(), c.offset) << ::testing::PrintToString(c.keys);
  }
}

TEST(ViewportTest, ScrollPercent) {
  struct Case {
    int lines;
    int offset;
    double percent;
  } cases[] = {
      {30, 0, 0.0}, {30, 10, 0.5}, {30, 20, 1.0}, {30, 99, 1.0}, {31, 7, 7.0 / 21}, {10, 0, 1.0},  // everything fits
      {0, 0, 1.0},
  };
  for (const auto& c : cases) {
    Viewport vp(20, 10);
    vp.SetContent(c.lines ? NumberedLines(c.lines) : "");
    vp.SetYOffset(c.offset);
    // The offset is divided by the largest possible one: 31 lines in 10 rows give 7 / 21. With
    // nothing to scroll that divisor would be 0, and the result is 1.0.
    EXPECT_DOUBLE_EQ(vp.ScrollPercent(), c.percent) << c.lines << " " << c.offset;
  }
}

TEST(ViewportTest, ViewIsExactlyWidthByHeight) {
  Viewport vp(6, 4);
  vp.SetContent("ab\n漢字\nthird");
  EXPECT_EQ(vp.View(), "ab    \n漢字  \nthird \n      ");
  // The tab becomes four blanks and the carriage return is dropped; either left in would upset the
  // padding to six columns.
  vp.SetContent("a\tb\r\n");
  EXPECT_EQ(vp.View(), "a    b\n      \n      \n      ");
  vp.SetContent(NumberedLines(30));
  vp.LineDown(5);
  EXPECT_EQ(vp.View(), "5     \n6     \n7     \n8     ");
}

TEST(ViewportTest, LongLinesWrapAndCountAsShown) {
  Viewport vp(10, 2);
  // Wraps to "one two" and "three four", so the bottom offset is 3 - 2 = 1. At width 20 the 18
  // columns fit on one line.
  vp.SetContent("one two three four\nlast");
  EXPECT_EQ(vp.TotalLineCount(), 3);
  vp.GotoBottom();
  EXPECT_EQ(vp.View(), "three four\nlast      ");
  vp.SetWidth(20);  // re-wrapped; the offset stays within the new range
  EXPECT_EQ(vp.TotalLineCount(), 2);
  EXPECT_EQ(vp.YOffset(), 0);
}

TEST(ViewportTest, ShrinkingContentOrGrowingHeightClampsOffset) {
  Viewport vp(5, 3);
  vp.SetContent(NumberedLines(20));
  vp.GotoBottom();
  EXPECT_EQ(vp.YOffset(), 17);
  vp.SetContent(NumberedLines(5));
  EXPECT_EQ(vp.YOffset(), 2);
  EXPECT_TRUE(vp.AtBottom());
  vp.SetHeight(8);
  EXPECT_EQ(vp.YOffset(), 0);
  EXPECT_TRUE(vp.AtTop());
}

TEST(ViewportTest, DegenerateSizes) {
  Viewport vp(0, 0);
  vp.SetContent("abc\ndef");
  EXPECT_EQ(vp.View(), "");
  // With width 0 lines are neither cut nor padded, so one row shows "abc" whole.
  vp.SetHeight(1);
  EXPECT_EQ(vp.View(), "abc");
  vp.SetWidth(1);
  vp.SetContent("漢");  // wider than the viewport: cut, never overflowing
  EXPECT_EQ(StringWidth(vp.View()), 1);
}

}  // namespace
}  // namespace varo::tui
