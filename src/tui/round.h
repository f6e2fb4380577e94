// Rounding for layout arithmetic (bar widths, percentages, colour blends).
// Kept free of libm: the program is linked without it so that start-up maps
// one shared library less.
#pragma once

namespace varo::tui {

// Nearest integer, halves away from zero.
constexpr long RoundToLong(double v) { return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace varo::tui
