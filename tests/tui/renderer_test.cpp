#include "tui/renderer.h"

#include <gtest/gtest.h>

#include "tui/plain_page.h"
#include "vt_screen.h"

namespace varo::tui {
namespace {

using testing::VtScreen;
using V = std::vector<std::string>;

// The last lines that fit are chosen first and then cut at the width: in a 1x1 window
// "hello\nworld" becomes "world", then "w". A wide character needing columns 3 and 4 of a
// three-column window is left out whole.
TEST(RendererTest, FitsViewIntoWindow) {
  struct Case {
    const char* what;
    Size size;
    std::string view;
    V lines;
  } cases[] = {
      {"plain", {10, 3}, "a\nb", {"a", "b", ""}},
      {"styled text keeps its characters", {10, 1}, "\x1b[1;38;2;1;2;3mbold\x1b[0m", {"bold"}},
      {"long line cut at the width", {5, 2}, "0123456789ABC\nxy", {"01234", "xy"}},
      {"wide character never straddles the edge", {3, 1}, "ab漢", {"ab"}},
      {"taller view shows its last lines", {5, 2}, "1\n2\n3\n4", {"3", "4"}},
      {"control characters dropped", {10, 1}, "a\rb\tc\x07", {"abc"}},
      {"one cell", {1, 1}, "hello\nworld", {"w"}},
  };
  for (const auto& c : cases) {
    Renderer r(c.size);
    VtScreen screen(c.size.width, c.size.height);
    screen.Apply(r.Frame(c.view));
    EXPECT_EQ(screen.Lines(), c.lines) << c.what;
  }
}

// A changed line is rewritten from its first changed character to its last,
// in runs apart where the characters keep their columns, with the colours in
// force there; the screen ends up as a full rewrite would leave it.
TEST(RendererTest, RewritesOnlyTheChangedCharacters) {
  struct Case {
    const char* what;
    std::string before, after;
    // Positions count from 1: in "Elapsed 0:12" the last digit is column 12. In the close-changes
    // case columns 4 and 6 differ, and rewriting the equal column 5 takes one byte where another
    // cursor move takes six.
    std::string bytes;  // what the change writes
  } cases[] = {
      {"a clock ticks", "Elapsed 0:12  keep open", "Elapsed 0:13  keep open", "\x1b[1;12H3"},
      {"a bar fills, its figure moves", "[##........]  20%", "[###.......]  30%", "\x1b[1;4H#\x1b[1;15H3"},
      {"close changes in one run", "[##........]  20%", "[###.#.....]  20%", "\x1b[1;4H#.#"},
      {"styled character keeps its style", "\x1b[1mab\x1b[31mcd\x1b[0m xy", "\x1b[1mab\x1b[31mce\x1b[0m xy",
       "\x1b[1;4H\x1b[1m\x1b[31me\x1b[0m"},
      {"a style changes alone", "ab\x1b[1mc\x1b[0mdefghijk", "abcdefghijk", "\x1b[1;3Hc"},
      {"shorter line erases its old end", "abcdefghijkl", "abcdefg", "\x1b[1;8H\x1b[K"},
      {"other widths rewrite to the end", "spin a text", "spin ab text", "\x1b[1;7Hb text"},
      {"wide characters", "a漢b and more", "a字b and more", "\x1b[1;2H字"},
      {"only a reset differs", "same text here", "same text here\x1b[0m", ""},
  };
  for (const auto& c : cases) {
    Renderer r({20, 2});
    VtScreen screen(20, 2);
    screen.Apply(r.Frame(c.before + "\nsecond"));
    const std::string out = r.Frame(c.after + "\nsecond");
    EXPECT_EQ(out, c.bytes) << c.what;
    screen.Apply(out);
    VtScreen full(20, 2);
    full.Apply(Renderer({20, 2}).Frame(c.after + "\nsecond"));
    // Lines() ignores colours, so style errors are caught by the byte comparison above, not here.
    EXPECT_EQ(screen.Lines(), full.Lines()) << c.what;
  }
}

TEST(RendererTest, EmptyWindowGetsNoText) {
  for (Size s : {Size{0, 0}, Size{0, 10}, Size{10, 0}}) {
    Renderer r(s);
    const std::string out = r.Frame("hello\nworld");
    // Only the text is ruled out; control sequences may still be written.
    EXPECT_EQ(out.find("hello"), std::string::npos);
    EXPECT_EQ(out.find("world"), std::string::npos);
  }
}

TEST(RendererTest, RepaintsOnlyChangedLines) {
  Renderer r({20, 5});
  VtScreen screen(20, 5);
  screen.Apply(r.Frame("alpha\nbeta\ngamma\ndelta"));

  const std::string second = r.Frame("alpha\nBETA\ngamma\ndelta");
  EXPECT_EQ(second.find("alpha"), std::string::npos);
  EXPECT_EQ(second.find("gamma"), std::string::npos);
  EXPECT_EQ(second.find("\x1b[2J"), std::string::npos);
  screen.Apply(second);
  EXPECT_EQ(screen.Lines(), (V{"alpha", "BETA", "gamma", "delta", ""}));

  EXPECT_EQ(r.Frame("alpha\nBETA\ngamma\ndelta"), "");  // nothing changed

  screen.Apply(r.Frame("alpha\nbe"));  // shorter: old lines disappear, a shorter line leaves no rest
  EXPECT_EQ(screen.Lines(), (V{"alpha", "be", "", "", ""}));
}

TEST(RendererTest, FullRepaintAfterResizeOrForce) {
  Renderer r({20, 3});
  r.Frame("one\ntwo");
  EXPECT_EQ(r.Frame("one\ntwo"), "");
  r.ForceRepaint();
  std::string out = r.Frame("one\ntwo");
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("one"), std::string::npos);

  r.Resize({4, 1});
  VtScreen screen(4, 1);
  // Leaves old content behind that the repaint after a resize must replace. Of the new view only
  // "two three" fits the single row, cut to four columns, and its trailing blank is trimmed.
  screen.Apply("garbage");
  out = r.Frame("one\ntwo three");
  screen.Apply(out);
  EXPECT_EQ(screen.Lines(), V{"two"});
}

TEST(RendererTest, FullWidthLineKeepsItsLastCharacter) {
  Renderer r({5, 1});
  VtScreen screen(5, 1);
  // With autowrap off the cursor stays on the last column after a full line, so an erase to the
  // line end sent there would wipe the final character.
  screen.Apply("\x1b[?7l");
  screen.Apply(r.Frame("abcde"));
  screen.Apply(r.Frame("vwxyz"));
  EXPECT_EQ(screen.Lines(), V{"vwxyz"});
}

// Screen readers follow the cursor: after every frame it is where the view's
// focus mark was, the mark itself never drawn, also when only the focus moved
// or the view scrolled.
TEST(RendererTest, LeavesTheCursorAtTheFocusMark) {
  const std::string mark(kFocusMark);
  Renderer r({20, 4});
  VtScreen screen(20, 4);
  screen.Apply(r.Frame("title\n" + mark + "> one\n  two"));
  EXPECT_EQ(screen.Lines(), (V{"title", "> one", "  two", ""}));
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.col(), 0);

  // Only the focus moves: the two lines change, the cursor goes to the second.
  screen.Apply(r.Frame("title\n  one\n  " + mark + "> two"));
  EXPECT_EQ(screen.Lines(), (V{"title", "  one", "  > two", ""}));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.col(), 2);

  // A spinner elsewhere changes: the cursor returns to the focus.
  screen.Apply(r.Frame("title *\n  one\n  " + mark + "> two"));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.col(), 2);
  EXPECT_EQ(r.Frame("title *\n  one\n  " + mark + "> two"), "");  // nothing changed: nothing written

  // A taller view shows its last lines; the focus keeps its line.
  screen.Apply(r.Frame("a\nb\nc\n" + mark + "d\ne"));
  EXPECT_EQ(screen.Lines(), (V{"b", "c", "d", "e"}));
  EXPECT_EQ(screen.row(), 2);
  // Only the first mark counts; none is ever written.
  const std::string out = r.Frame("a\nb\nc\n" + mark + "d" + mark + "\n" + mark + "e");
  screen.Apply(out);
  EXPECT_EQ(out.find("focus"), std::string::npos) << out;
  EXPECT_EQ(screen.row(), 2);
}

}  // namespace
}  // namespace varo::tui
