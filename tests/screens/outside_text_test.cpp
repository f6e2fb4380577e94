/*
 * Feeds one table of strings to OutsideText and compares the whole result: escape, bell and
 * similar control bytes turn into "?", a tab into a space, a carriage return vanishes, a malformed
 * byte becomes U+FFFD, and a line feed survives only with keepLineBreaks.
 */
#include "screens/outside_text.h"

#include <gtest/gtest.h>

namespace varo::screens {
namespace {

TEST(OutsideTextTest, ControlCharactersMadeHarmless) {
  struct Case {
    std::string in;
    bool keepLineBreaks;
    std::string out;
  } cases[] = {
      {"plain text, ünïcode 漢字", false, "plain text, ünïcode 漢字"},
      {"\x1b[2J\x1b]0;title\x07", false, "?[2J?]0;title?"},
      {"a\tb", false, "a b"},
      {"progress 10%\rprogress 90%", false, "progress 10%progress 90%"},
      {"line one\nline two", false, "line one?line two"},
      {"line one\nline two", true, "line one\nline two"},
      {"nul\x01\x7f", true, "nul??"},
      {"c1 \xc2\x9b" "31m", false, "c1 ?31m"},  // the one-character CSI
      {"bad \xff byte", false, "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutsideText(c.in, c.keepLineBreaks), c.out) << c.in;
}

}  // namespace
}  // namespace varo::screens
