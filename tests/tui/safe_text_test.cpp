/*
 * Checks that control bytes come out as visible marks, running SafeText and SafeLine over the same
 * inputs. In these cases the two differ only at line breaks: both fold \r\n into one break, which
 * SafeText keeps and SafeLine shows as ^J. Each stray byte of broken UTF-8 gets its own
 * replacement mark.
 */
#include "tui/safe_text.h"

#include <gtest/gtest.h>

namespace varo::tui {
namespace {

TEST(SafeTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;  // SafeText
    std::string line;  // SafeLine
  } cases[] = {
      {"plain text and UTF-8 unchanged", "abc é 漢 ✓", "abc é 漢 ✓", "abc é 漢 ✓"},
      {"colour sequence", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m", "^[[31mred^[[0m"},
      {"title-setting OSC with BEL", "\x1b]0;x\a", "^[]0;x^G", "^[]0;x^G"},
      {"line breaks kept by SafeText only", "a\nb\r\nc", "a\nb\nc", "a^Jb^Jc"},
      {"tab becomes a space, DEL and NUL shown", std::string("a\tb\x7f") + '\0', "a b^?^@", "a b^?^@"},
      {"C1 CSI as UTF-8", "x\xc2\x9b" "2Jy", "x\xef\xbf\xbd" "2Jy", "x\xef\xbf\xbd" "2Jy"},
      {"raw 8-bit CSI byte", "x\x9b" "2J", "x\xef\xbf\xbd" "2J", "x\xef\xbf\xbd" "2J"},
      {"truncated UTF-8", "ab\xe6\xbc", "ab\xef\xbf\xbd\xef\xbf\xbd", "ab\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeText(c.in), c.text) << c.name;
    EXPECT_EQ(SafeLine(c.in), c.line) << c.name;
  }
}

}  // namespace
}  // namespace varo::tui
