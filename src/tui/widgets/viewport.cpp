/*
 * Keeps a normalised copy of the content and the wrapped lines derived from it, and shows a window
 * of those lines. A new content or width rebuilds the lines, while a new height only changes the
 * window. Each of these, like every scrolling key, ends in the one setter that clamps the offset.
 */
#include "tui/widgets/viewport.h"

#include <algorithm>

#include "tui/text_width.h"
#include "tui/wrap.h"

namespace varo::tui {

Viewport::Viewport(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void Viewport::SetWidth(int columns) {
  columns = std::max(columns, 0);
  if (columns == width_) return;
  width_ = columns;
  Rewrap();
}

void Viewport::SetHeight(int lines) {
  height_ = std::max(lines, 0);
  // A taller window lowers the largest valid offset, so the current one is clamped again.
  SetYOffset(offset_);
}

void Viewport::SetContent(std::string_view content) {
  // Tabs have no fixed width on a terminal and carriage returns would move
  // the cursor: both are normalised as the style layer does.
  content_.clear();
  content_.reserve(content.size());
  for (char c : content) {
    if (c == '\t') {
      content_.append(4, ' ');
    } else if (c != '\r') {
      content_.push_back(c);
    }
  }
  Rewrap();
}

// The offset is kept as a line number, so after a width change the same offset may show a
// different part of the text.
void Viewport::Rewrap() {
  lines_.clear();
  for (std::string_view line : SplitLines(content_)) {
    for (std::string& piece : WrapLine(line, width_)) lines_.push_back(std::move(piece));
  }
  SetYOffset(offset_);
}

// 25 lines at height 10 give 15; content that fits gives 0.
int Viewport::MaxOffset() const { return std::max(static_cast<int>(lines_.size()) - height_, 0); }

void Viewport::SetYOffset(int offset) { offset_ = std::clamp(offset, 0, MaxOffset()); }

double Viewport::ScrollPercent() const {
  const int max = MaxOffset();
  // Also avoids dividing by zero when there is nothing to scroll.
  if (max == 0) return 1.0;
  return std::clamp(static_cast<double>(offset_) / max, 0.0, 1.0);
}

Cmd Viewport::Update(const Msg& msg) {
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  const std::string& k = key->key;
  if (k == "up" || k == "k") {
    LineUp();
  } else if (k == "down" || k == "j") {
    LineDown();
  } else if (k == "pgup" || k == "b") {
    PageUp();
  } else if (k == "pgdown" || k == "f" || k == " ") {
    PageDown();
  } else if (k == "ctrl+u" || k == "u") {
    HalfPageUp();
  } else if (k == "ctrl+d" || k == "d") {
    HalfPageDown();
  } else if (k == "home" || k == "g") {
    GotoTop();
  } else if (k == "end" || k == "G") {
    GotoBottom();
  }
  return {};
}

std::string Viewport::View() const {
  std::string out;
  for (int row = 0; row < height_; ++row) {
    if (row > 0) out += '\n';
    const size_t i = static_cast<size_t>(offset_ + row);
    // Rows past the last line are empty and still get padded below, which keeps the view's size
    // fixed.
    const std::string_view line = i < lines_.size() ? std::string_view(lines_[i]) : std::string_view();
    if (width_ <= 0) {
      out += line;
      continue;
    }
    int w = StringWidth(line);
    if (w > width_) {
      // Only a lone character wider than the viewport survives wrapping.
      const std::string cut = TruncateWidth(line, width_);
      // Measured again because the cut may fall short: a two-column character at width 1 is
      // dropped whole, leaving width 0 and one space of padding.
      w = StringWidth(cut);
      out += cut;
    } else {
      out += line;
    }
    out.append(static_cast<size_t>(width_ - w), ' ');
  }
  return out;
}

}  // namespace varo::tui
