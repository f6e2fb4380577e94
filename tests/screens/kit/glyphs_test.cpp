/*
 * Checks that help lines, prose and marks can be drawn on a terminal without Unicode. Each test
 * sets the charset through a ScopedCharset and then calls Spell, SpellHelp or Glyph, whose results
 * depend on the charset in force at the call.
 */
#include "screens/kit/glyphs.h"

#include <gtest/gtest.h>

#include <string>

#include "screens/kit/layout.h"
#include "support/scoped_charset.h"
#include "tui/charset.h"

namespace varo::screens {
namespace {

TEST(GlyphsTest, SpellWritesHelpAndProseInAscii) {
  struct Case {
    std::string in, ascii;
  } cases[] = {
      {"↑/↓: Navigate • Enter: Select • Ctrl+C: Quit", "Up/Down: Navigate | Enter: Select | Ctrl+C: Quit"},
      {"←: Parent Dir • →/Enter: Open Dir", "Left: Parent Dir | Right/Enter: Open Dir"},
      {"Steps:\n  • first\n  • second", "Steps:\n  * first\n  * second"},
      {"nodekeeper → not running", "nodekeeper -> not running"},
      {"Stopping — the node is being started again…", "Stopping - the node is being started again..."},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends this charset before the ASCII one is set, so the two never nest.
      testing::ScopedCharset unicode(tui::Charset::kUnicode);
      EXPECT_EQ(Spell(c.in), c.in);
    }
    testing::ScopedCharset ascii(tui::Charset::kAscii);
    EXPECT_EQ(Spell(c.in), c.ascii);
  }
}

TEST(GlyphsTest, AsciiHelpBreaksBetweenItems) {
  const std::string help =
      "↑/↓: Navigate • Enter: Select Action • Esc: Back to Main Menu • Ctrl+C: Quit • ?: Troubleshooting";
  {
    testing::ScopedCharset unicode(tui::Charset::kUnicode);
    // The line is 97 columns wide, yet in Unicode it comes back without a break.
    EXPECT_EQ(SpellHelp(help, 80), help);
  }
  testing::ScopedCharset ascii(tui::Charset::kAscii);
  // The first four items take exactly 80 columns, which still fits; the fifth moves down whole and
  // the separator before it is dropped.
  EXPECT_EQ(SpellHelp(help, 80),
            "Up/Down: Navigate | Enter: Select Action | Esc: Back to Main Menu | Ctrl+C: Quit\n?: Troubleshooting");
  // A width of 0 means no limit.
  EXPECT_EQ(SpellHelp(help, 0),
            "Up/Down: Navigate | Enter: Select Action | Esc: Back to Main Menu | Ctrl+C: Quit | ?: Troubleshooting");
}

TEST(GlyphsTest, AsciiTableHasOnlyAsciiAndTellsStatesApart) {
  testing::ScopedCharset ascii(tui::Charset::kAscii);
  // Fetched after the charset is set, so this is the ASCII table.
  const Glyphs& g = Glyph();
  for (std::string_view mark : {g.checked, g.unchecked, g.ticked, g.radioOn, g.radioOff, g.done, g.pending, g.running,
                                g.stopped, g.warning, g.bullet, g.arrow, g.ellipsis, g.rule}) {
    EXPECT_TRUE(tui::IsAscii(mark)) << mark;
  }
  for (std::string_view frame : g.spinner) EXPECT_TRUE(tui::IsAscii(frame)) << frame;
  // In Unicode the running and stopped marks differ only in colour.
  EXPECT_NE(g.running, g.stopped);
  EXPECT_NE(g.checked, g.unchecked);
  EXPECT_NE(g.radioOn, g.radioOff);
  EXPECT_NE(g.done, g.pending);
}

}  // namespace
}  // namespace varo::screens
