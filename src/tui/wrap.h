// Word wrapping by display width, aware of escape sequences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo::tui {

// Wraps one line (no "\n") into lines of at most `width` columns: breaks
// between words where possible, at the spaces (which are dropped at a
// break); a word wider than `width` is cut into pieces. Leading spaces of the
// line (an indent) are kept. Escape sequences take no room and stay with the
// word they are in. A width below 1 returns the line unchanged.
std::vector<std::string> WrapLine(std::string_view line, int width);

// WrapLine applied to every line of a text split at "\n"; the pieces are
// joined with "\n".
std::string WrapLines(std::string_view text, int width);

}  // namespace varo::tui
