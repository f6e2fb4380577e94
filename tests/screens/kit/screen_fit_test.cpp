// Fitting a screen's blocks to its window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/kit/layout.h"
#include "screens/kit/styles.h"

namespace varo::screens {
namespace {

using Lines = std::vector<std::string>;

Lines Split(const std::string& s) {
  Lines out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// An area that draws "[" + one line per row + "]" around itself.
ScreenBlock Area(int want = 3, int maxLines = 0) {
  return Scrollable(2, want, maxLines, [](int lines) {
    std::string s = "[";
    for (int i = 0; i < lines; ++i) s += "\nrow" + std::to_string(i);
    return s + "\n]";
  });
}

// A small screen: title bar, decoration, a menu of two lines and a help line.
std::vector<ScreenBlock> Menu() {
  return {
      Essential("TITLE"),
      Blank(2),
      Decorative("welcome 1\nwelcome 2"),
      Blank(),
      Decorative("━━━", kLastDecorationRank),
      Essential("\nMenu\n"),  // blank edges: padding
      Essential("> a\n  b"),
      Blank(),
      Essential("help"),
  };
}

TEST(ScreenFitTest, DecorationGivesWayInOrder) {
  struct Case {
    int height;
    Lines want;
  } cases[] = {
      // Everything fits: as drawn.
      {15, {"TITLE", "", "", "welcome 1", "welcome 2", "", "━━━", "", "Menu", "", "> a", "  b", "", "help"}},
      {0, {"TITLE", "", "", "welcome 1", "welcome 2", "", "━━━", "", "Menu", "", "> a", "  b", "", "help"}},
      // The double blank line shrinks first.
      {13, {"TITLE", "", "welcome 1", "welcome 2", "", "━━━", "", "Menu", "", "> a", "  b", "", "help"}},
      // Then the decoration of the lowest rank, with its blank edges.
      {11, {"TITLE", "", "", "━━━", "", "Menu", "", "> a", "  b", "", "help"}},
      // Then single blank lines, the lowest on the screen first.
      {9, {"TITLE", "", "━━━", "", "Menu", "", "> a", "  b", "help"}},
      {6, {"TITLE", "━━━", "Menu", "> a", "  b", "help"}},
      // Decoration that outlasts the blank lines goes last.
      {5, {"TITLE", "Menu", "> a", "  b", "help"}},
      // Essential blocks stay even when the window is too short for them.
      {3, {"TITLE", "Menu", "> a", "  b", "help"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(FitScreen(Menu(), 40, c.height)), c.want) << c.height;
}

// A box with a compact form takes it when its rank gives way, loses its
// blank edges with it, and keeps that form while lower decoration goes on.
TEST(ScreenFitTest, CompactFormReplacesABlockThatGivesWay) {
  const std::vector<ScreenBlock> blocks = {
      Essential("TITLE"),
      Compactable("\n+----+\n|    |\n| ok |\n|    |\n+----+\n", "+----+\n| ok |\n+----+", kDecorationRank),
      Decorative("note", kLastDecorationRank),
      Essential("help"),
  };
  struct Case {
    int height;
    Lines want;
  } cases[] = {
      {10, {"TITLE", "", "+----+", "|    |", "| ok |", "|    |", "+----+", "", "note", "help"}},
      {0, {"TITLE", "", "+----+", "|    |", "| ok |", "|    |", "+----+", "", "note", "help"}},
      {9, {"TITLE", "+----+", "| ok |", "+----+", "note", "help"}},
      {5, {"TITLE", "+----+", "| ok |", "+----+", "help"}},
      {2, {"TITLE", "+----+", "| ok |", "+----+", "help"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(FitScreen(blocks, 40, c.height)), c.want) << c.height;
}

TEST(ScreenFitTest, ScrollableAreaTakesWhatIsLeft) {
  const std::vector<ScreenBlock> blocks = {Essential("T"), Decorative("deco\ndeco"), Area(5), Essential("help")};
  struct Case {
    int height;
    int area;
    bool decoration;
  } cases[] = {
      {20, 14, true},  // room for all: the area takes the rest
      {11, 5, true},   // exactly what it wants with the decoration
      {10, 6, false},  // the decoration gives way so the area gets what it wants
      {6, 3, false},   // never below 3 lines, even past the window
      {0, 5, true},    // unknown height: the wanted size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrollableHeights(blocks, 40, c.height), std::vector<int>{c.area}) << c.height;
    const Lines lines = Split(FitScreen(blocks, 40, c.height));
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 + 2 + c.area + (c.decoration ? 2 : 0))) << c.height;
    EXPECT_EQ(lines.front(), "T");
    EXPECT_EQ(lines.back(), "help");
    EXPECT_EQ(lines[c.decoration ? 3 : 1], "[") << c.height;
  }
}

TEST(ScreenFitTest, AreasShareAndStopAtTheirLimit) {
  const std::vector<ScreenBlock> blocks = {Area(3, 4), Area(), Area()};
  EXPECT_EQ(ScrollableHeights(blocks, 40, 6 + 20), (std::vector<int>{4, 8, 8}));
  EXPECT_EQ(ScrollableHeights(blocks, 40, 6 + 9), (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(ScrollableHeights(blocks, 40, 0), (std::vector<int>{4, 3, 3}));
}

TEST(ScreenFitTest, EssentialLinesWrapToTheWindow) {
  const std::string footer = "Version 1.2.3 | Device: abc | Model: x";
  const Lines lines = Split(FitScreen({Essential("T"), Essential(footer)}, 24, 10));
  EXPECT_EQ(lines, (Lines{"T", "Version 1.2.3 | Device:", "abc | Model: x"}));
  // Decoration is not re-wrapped, and windows below 20 columns are left to
  // the terminal's cut.
  EXPECT_EQ(Split(FitScreen({Decorative(footer)}, 24, 10)), Lines{footer});
  EXPECT_EQ(Split(FitScreen({Essential(footer)}, 19, 10)), Lines{footer});
}

// A box whose content is the area: whole on a tall window, cut with "…" to
// the lines left on a short one, its frame always closed.
TEST(ScreenFitTest, BoxAreaCutsItsContent) {
  const std::string content = "one\ntwo\nthree\nfour\nfive";
  const std::vector<ScreenBlock> blocks = {Essential("T"), BoxArea(BoxKind::kNeutral, content, 40), Essential("help")};
  // Tall: the box as RenderBoxWithWidth draws it, without its margins.
  EXPECT_EQ(FitScreen(blocks, 40, 30), "T\n" + TrimBlankLines(RenderBoxWithWidth(content, 40)) + "\nhelp");
  EXPECT_EQ(FitScreen(blocks, 40, 0), FitScreen(blocks, 40, 30));
  struct Case {
    int height;
    Lines content;
  } cases[] = {
      {11, {"one", "two", "three", "four", "five"}},
      {9, {"one", "two", "…"}},
      {5, {"one", "two", "…"}},  // never below 3 lines
  };
  for (const auto& c : cases) {
    std::string cut;
    for (const auto& l : c.content) cut += (cut.empty() ? "" : "\n") + l;
    EXPECT_EQ(FitScreen(blocks, 40, c.height), "T\n" + TrimBlankLines(RenderBoxWithWidth(cut, 40)) + "\nhelp")
        << c.height;
  }
  // Content wider than the box is wrapped before it is counted.
  const std::string wide(60, 'x');
  EXPECT_EQ(ScrollableHeights({BoxArea(BoxKind::kError, wide, 40)}, 40, 0), std::vector<int>{2});
}

TEST(ScreenFitTest, JoinWithin) {
  const std::vector<std::string> parts = {"VARO Node Activator v1", "Device: dev-1", "Model: M"};
  EXPECT_EQ(JoinWithin(parts, "  |  ", 80), "VARO Node Activator v1  |  Device: dev-1  |  Model: M");
  EXPECT_EQ(JoinWithin(parts, "  |  ", 40), "VARO Node Activator v1  |  Device: dev-1\nModel: M");
  EXPECT_EQ(JoinWithin(parts, "  |  ", 30), "VARO Node Activator v1\nDevice: dev-1  |  Model: M");
  EXPECT_EQ(JoinWithin(parts, "  |  ", 0), "VARO Node Activator v1  |  Device: dev-1  |  Model: M");
}

TEST(ScreenFitTest, TrimBlankLines) {
  EXPECT_EQ(TrimBlankLines("\n  \nbox\n\nend\n \n"), "box\n\nend");
  EXPECT_EQ(TrimBlankLines("\x1b[0m \n"), "");
}

}  // namespace
}  // namespace varo::screens
