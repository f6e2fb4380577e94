/*
 * Renders a fraction as a row of coloured cells followed by a percentage. The percentage is
 * formatted first, because its length decides how many cells are left for the bar. Filled cells
 * are coloured one by one, while the empty ones share a single colour run.
 */
#include "tui/widgets/progress_bar.h"
#include "tui/round.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/charset.h"

namespace varo::tui {
namespace {

constexpr std::string_view kFull = "█";
constexpr std::string_view kEmpty = "░";
// On a terminal that draws only ASCII.
constexpr std::string_view kAsciiFull = "#";
constexpr std::string_view kAsciiEmpty = ".";

Color Blend(Color a, Color b, double t) {
  auto mix = [t](uint8_t x, uint8_t y) {
    // Works in double so a falling channel mixes correctly: 200 to 100 at 0.25 gives 175.
    return static_cast<uint8_t>(RoundToLong(x + (static_cast<double>(y) - x) * t));
  };
  return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

void AppendColored(std::string& out, std::string_view text, Color c, ColorProfile profile) {
  std::string params;
  AppendColorParams(params, c, false, profile);
  // No parameters means no colour to set, so the text goes out without a reset either.
  if (params.empty()) {
    out += text;
    return;
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

}  // namespace

std::string ProgressBar::ViewAs(double fraction) const { return ViewAs(fraction, CurrentColorProfile()); }

std::string ProgressBar::ViewAs(double fraction, ColorProfile profile) const {
  if (!(fraction >= 0)) fraction = 0;  // also catches NaN
  fraction = std::min(fraction, 1.0);
  const std::string percent = show_percentage ? fmt::format(" {:3.0f}%", fraction * 100) : "";
  const int bar = std::max(width_ - static_cast<int>(percent.size()), 0);
  // With width 40 the percentage takes 5 columns and leaves 35 cells; 0.4 fills 14.
  const int filled = static_cast<int>(RoundToLong(bar * fraction));

  const bool ascii = AsciiMode();
  const std::string_view full = ascii ? kAsciiFull : kFull;
  const std::string_view empty_cell = ascii ? kAsciiEmpty : kEmpty;

  std::string out;
  out.reserve(static_cast<size_t>(bar) * 24 + percent.size());
  for (int i = 0; i < filled; ++i) {
    // Dividing by bar - 1 lets the last cell reach the end colour exactly; a one-cell bar would
    // divide by zero and uses the start colour.
    const double t = bar > 1 ? static_cast<double>(i) / (bar - 1) : 0.0;
    AppendColored(out, full, Blend(from_, to_, t), profile);
  }
  if (filled < bar) {
    std::string empty;
    for (int i = filled; i < bar; ++i) empty += empty_cell;
    AppendColored(out, empty, empty_color, profile);
  }
  out += percent;
  return out;
}

}  // namespace varo::tui
