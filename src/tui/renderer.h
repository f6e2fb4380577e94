// Turns successive views into the bytes that update the terminal.
//
// The renderer remembers the last frame it produced and rewrites only the
// lines that changed, and of those only the run of characters that changed
// (with the colours in force there) when that is shorter: a ticking clock
// or a spinner costs a few bytes, which matters on a serial line. After a resize or ForceRepaint the next frame is
// painted in full on a cleared screen. Lines are cut at the window width
// (the terminal's automatic wrap is off) and a view taller than the window
// shows its last lines, so nothing is ever written past the window. Control
// characters other than escape sequences are dropped from the view. On a
// terminal that draws only ASCII (charset.h), any other character left in
// the view is replaced by ASCII of the same width. After the lines, the
// cursor is left where the view's focus mark (kFocusMark, plain_page.h)
// was: the start of the focused item, which screen readers follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/terminal.h"

namespace varo::tui {

class Renderer {
 public:
  struct Position {
    int line = 0;
    int column = 0;
    bool operator==(const Position&) const = default;
  };

  explicit Renderer(Size size) : size_(size) {}

  void Resize(Size size);
  void ForceRepaint() { full_ = true; }

  // The bytes that bring the screen from the previous frame to `view`;
  // empty when nothing changed.
  std::string Frame(std::string_view view);

 private:
  Size size_;
  bool full_ = true;
  std::vector<std::string> lines_;  // what the screen shows now
  std::optional<Position> focus_;   // where the cursor was left
};

}  // namespace varo::tui
