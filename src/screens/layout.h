// Layout helpers shared by the screens: bounding a rendered screen's height
// and word-wrapping plain text blocks.
#pragma once

#include <string>
#include <string_view>

namespace varo::screens {

// The first n lines of text (split at "\n"; a trailing "\n" makes a final
// empty line). Text with at most n lines comes back unchanged.
std::string limitLines(std::string_view text, int n);

// Text limited to its first 80 lines, then, when height > 0 and it has
// fewer lines than height, followed by one "\n" per missing line.
std::string padToHeight(std::string_view text, int height);

// Greedy word wrap measured in bytes. Words are split at runs of white
// space; the line limit is the width (120 when width <= 0) minus the
// indent's length minus 4, at least 20. A link ("http://", "https://") gets a
// line of its own however long it is; a longer word is cut into pieces of
// the limit, the last piece starting the next line. Each line is prefixed
// with indent; lines are joined with "\n". Text without words comes back
// unchanged.
std::string wrapText(std::string_view text, int width, std::string_view indent);

// True when the word begins with "http://" or "https://".
bool isURL(std::string_view word);

}  // namespace varo::screens
