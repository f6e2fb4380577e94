// The gradient progress bar.
#include "tui/widgets/progress_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tui/text_width.h"

namespace varo::tui {
namespace {

const Color kFrom = Color::Hex("#5A56E0");
const Color kTo = Color::Hex("#EE6FF8");

// Moves on by the length of the piece in bytes, as a block character takes several. The piece must
// not be empty, or the search would never advance.
int Count(const std::string& s, std::string_view piece) {
  int n = 0;
  for (size_t i = s.find(piece); i != std::string::npos; i = s.find(piece, i + piece.size())) ++n;
  return n;
}

TEST(ProgressBarTest, FillsByFraction) {
  struct Case {
    double fraction;
    int full;
    const char* percent;
  } cases[] = {
      {0, 0, "   0%"},  {0.5, 10, "  50%"}, {1, 20, " 100%"},  {0.333, 7, "  33%"},
      {-1, 0, "   0%"}, {7, 20, " 100%"},   {NAN, 0, "   0%"},
  };
  ProgressBar bar(kFrom, kTo);
  bar.SetWidth(25);  // 20 cells and the percentage
  for (const auto& c : cases) {
    const std::string out = StripAnsi(bar.ViewAs(c.fraction, ColorProfile::kNoColor));
    EXPECT_EQ(StringWidth(out), 25) << c.fraction;
    EXPECT_EQ(Count(out, "█"), c.full) << c.fraction;
    EXPECT_EQ(Count(out, "░"), 20 - c.full) << c.fraction;
    EXPECT_TRUE(out.ends_with(c.percent)) << out;
  }
}

TEST(ProgressBarTest, GradientRunsFromFirstToSecondColour) {
  ProgressBar bar(kFrom, kTo);
  // An odd number of cells gives an exact middle: cell 7 of 0 to 14 lies at 0.5, so red is (90 +
  // 238) / 2 = 164 and green 98.5, rounded to 99.
  bar.SetWidth(15);
  bar.show_percentage = false;
  const std::string out = bar.ViewAs(1.0, ColorProfile::kTrueColor);
  EXPECT_TRUE(out.starts_with("\x1b[38;2;90;86;224m█")) << out;
  EXPECT_TRUE(out.ends_with("\x1b[38;2;238;111;248m█\x1b[0m")) << out;
  // Halfway along, the colour is halfway between the two.
  EXPECT_NE(out.find("\x1b[38;2;164;99;236m█"), std::string::npos) << out;
}

TEST(ProgressBarTest, NarrowWidthNeverOverflows) {
  ProgressBar bar(kFrom, kTo);
  // Less than the five columns of the percentage, so no cells are drawn, and the figure is still
  // written in full.
  bar.SetWidth(3);
  EXPECT_EQ(StripAnsi(bar.ViewAs(0.5, ColorProfile::kNoColor)), "  50%");
  bar.SetWidth(-4);
  EXPECT_EQ(StripAnsi(bar.ViewAs(0.5, ColorProfile::kNoColor)), "  50%");
}

}  // namespace
}  // namespace varo::tui
