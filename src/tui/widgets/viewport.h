// A scrollable text area: shows `height` lines of a content text from a
// scroll offset, each line within `width` columns.
//
// Content lines wider than the viewport are word-wrapped to its width (and
// re-wrapped when the width changes), so nothing is cut off and the scroll
// position counts the lines as shown. The view is always exactly height
// lines of width columns (a width of 0 leaves lines as they are). Tabs
// become four spaces.
//
// Keys of its own Update: "up"/"k", "down"/"j" one line; "pgup"/"b",
// "pgdown"/"f"/" " one page; "ctrl+u"/"u", "ctrl+d"/"d" half a page;
// "home"/"g", "end"/"G" to the top and bottom.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tui/cmd.h"
#include "tui/msg.h"

namespace varo::tui {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height);

  void SetWidth(int columns);
  void SetHeight(int lines);
  int width() const { return width_; }
  int height() const { return height_; }

  // Replaces the content; an offset past the new end moves to the bottom.
  void SetContent(std::string_view content);

  int YOffset() const { return offset_; }
  void SetYOffset(int offset);  // clamped to 0 .. the bottom

  int TotalLineCount() const { return static_cast<int>(lines_.size()); }
  // Every line of the content, shown or not.
  const std::vector<std::string>& Lines() const { return lines_; }
  bool AtTop() const { return offset_ <= 0; }
  bool AtBottom() const { return offset_ >= MaxOffset(); }

  // Scroll position from 0 (top) to 1 (bottom); 1 when everything fits.
  double ScrollPercent() const;

  void LineUp(int n = 1) { SetYOffset(offset_ - n); }
  void LineDown(int n = 1) { SetYOffset(offset_ + n); }
  void PageUp() { LineUp(height_); }
  void PageDown() { LineDown(height_); }
  void HalfPageUp() { LineUp(std::max(height_ / 2, 1)); }
  void HalfPageDown() { LineDown(std::max(height_ / 2, 1)); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxOffset()); }

  // Scrolling keys (above); everything else is ignored. No command.
  Cmd Update(const Msg& msg);

  std::string View() const;

 private:
  int MaxOffset() const;
  void Rewrap();

  int width_ = 0;
  int height_ = 0;
  int offset_ = 0;
  std::string content_;
  std::vector<std::string> lines_;
};

}  // namespace varo::tui
