// A horizontal progress bar drawn at a given fraction, its filled part
// coloured along a gradient between two colours, followed by the percentage.
//
//   ██████████████░░░░░░░░░░░░░░░░░░░░░░  40%
//
// On a terminal that draws only ASCII the cells are "#" and ".".
//
// The gradient spans the whole bar width, so a partly filled bar shows the
// start of the gradient and a full bar all of it.
#pragma once

#include <string>

#include "tui/color.h"

namespace varo::tui {

class ProgressBar {
 public:
  ProgressBar(Color from, Color to) : from_(from), to_(to) {}

  // Total width in columns, percentage included (at least the percentage).
  void SetWidth(int columns) { width_ = columns; }
  int width() const { return width_; }

  bool show_percentage = true;
  Color empty_color = Color{0x60, 0x60, 0x60};

  // The bar at `fraction` (clamped to 0..1; not a number counts as 0).
  std::string ViewAs(double fraction) const;
  std::string ViewAs(double fraction, ColorProfile profile) const;

 private:
  Color from_;
  Color to_;
  int width_ = 40;
};

}  // namespace varo::tui
