#include "tui/renderer.h"

#include <gtest/gtest.h>

#include "vt_screen.h"

namespace varo::tui {
namespace {

using testing::VtScreen;
using V = std::vector<std::string>;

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

TEST(RendererTest, EmptyWindowGetsNoText) {
  for (Size s : {Size{0, 0}, Size{0, 10}, Size{10, 0}}) {
    Renderer r(s);
    const std::string out = r.Frame("hello\nworld");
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
  screen.Apply("garbage");
  out = r.Frame("one\ntwo three");
  screen.Apply(out);
  EXPECT_EQ(screen.Lines(), V{"two"});
}

TEST(RendererTest, FullWidthLineKeepsItsLastCharacter) {
  Renderer r({5, 1});
  VtScreen screen(5, 1);
  screen.Apply("\x1b[?7l");
  screen.Apply(r.Frame("abcde"));
  screen.Apply(r.Frame("vwxyz"));
  EXPECT_EQ(screen.Lines(), V{"vwxyz"});
}

}  // namespace
}  // namespace varo::tui
