/*
 * Runs each sample string through both SafeText and SafeLine and compares the results with a
 * table, byte for byte. The two expected results agree in every row but the one with line breaks,
 * where SafeText gives real newlines and SafeLine gives ^J.
 */
#include "tui/safe_text.h"

#include <gtest/gtest.h>

namespace varo::tui {
namespace {

TEST(SafeTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    const char* name;
    // A std::string, because one row appends a NUL; a C string would end there and the byte would
    // never be tested.
    std::string in;
    std::string text;  // SafeText
    // The carriage return of "b\r\nc" vanishes in both results, so no ^M appears.
    std::string line;  // SafeLine
  } cases[] = {
      {"plain text and UTF-8 unchanged", "abc é 漢 ✓", "abc é 漢 ✓", "abc é 漢 ✓"},
      {"colour sequence", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m", "^[[31mred^[[0m"},
      {"title-setting OSC with BEL", "\x1b]0;x\a", "^[]0;x^G", "^[]0;x^G"},
      {"line breaks kept by SafeText only", "a\nb\r\nc", "a\nb\nc", "a^Jb^Jc"},
      {"tab becomes a space, DEL and NUL shown", std::string("a\tb\x7f") + '\0', "a b^?^@", "a b^?^@"},
      {"C1 CSI as UTF-8",
       "x\xc2\x9b"
       "2Jy",
       "x\xef\xbf\xbd"
       "2Jy",
       "x\xef\xbf\xbd"
       "2Jy"},
      {"raw 8-bit CSI byte",
       "x\x9b"
       "2J",
       "x\xef\xbf\xbd"
       "2J",
       "x\xef\xbf\xbd"
       "2J"},
      // A right-to-left override would draw "gpj.exe" as "exe.jpg"; the
      // zero-width characters would hide what stands between two names.
      {"bidirectional overrides, isolates and marks", "a\u202egpj.exe\u202c \u2066x\u2069\u200e\u200f\u061c",
       "a<U+202E>gpj.exe<U+202C> <U+2066>x<U+2069><U+200E><U+200F><U+061C>",
       "a<U+202E>gpj.exe<U+202C> <U+2066>x<U+2069><U+200E><U+200F><U+061C>"},
      {"every bidirectional control", "\u202a\u202b\u202d\u2067\u2068", "<U+202A><U+202B><U+202D><U+2067><U+2068>",
       "<U+202A><U+202B><U+202D><U+2067><U+2068>"},
      {"zero-width characters and byte order mark", "ad\u200bmin\u200c\u200d\u2060\ufeff",
       "ad<U+200B>min<U+200C><U+200D><U+2060><U+FEFF>", "ad<U+200B>min<U+200C><U+200D><U+2060><U+FEFF>"},
      {"neighbours stay as they are", "\u2010\u2070x\u200a", "\u2010\u2070x\u200a", "\u2010\u2070x\u200a"},
      {"truncated UTF-8", "ab\xe6\xbc", "ab\xef\xbf\xbd\xef\xbf\xbd", "ab\xef\xbf\xbd\xef\xbf\xbd"},
  };
  // Bytes that are not valid UTF-8 are replaced one by one: the cut-off "\xe6\xbc" gives two
  // U+FFFD, while the valid two-byte "\xc2\x9b" gives one.
  for (const auto& c : cases) {
    EXPECT_EQ(SafeText(c.in), c.text) << c.name;
    EXPECT_EQ(SafeLine(c.in), c.line) << c.name;
  }
}

}  // namespace
}  // namespace varo::tui
