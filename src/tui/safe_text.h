// Text from outside the program (files, Docker, servers, file names) made
// harmless before a screen draws it: no byte of it can reach the terminal as
// a control character or start an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace varo::tui {

// The text with every control character made visible except line breaks:
// C0 controls and DEL in caret notation ("^[" for Esc, "^?" for DEL), C1
// controls (U+0080 to U+009F) and bytes that are not valid UTF-8 as U+FFFD.
// A tab becomes a space; a carriage return is dropped.
std::string SafeText(std::string_view text);

// SafeText for a single-line field: line breaks are shown as "^J" too.
std::string SafeLine(std::string_view text);

}  // namespace varo::tui
