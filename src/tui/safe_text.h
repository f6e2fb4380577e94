// Text from outside the program (files, Docker, servers, file names) made
// harmless before a screen draws it: no byte of it can reach the terminal as
// a control character or start an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace varo::tui {

// The text with every control character made visible except line breaks:
// C0 controls and DEL in caret notation ("^[" for Esc, "^?" for DEL), C1
// controls (U+0080 to U+009F) and bytes that are not valid UTF-8 as U+FFFD,
// the invisible characters that reorder or hide text (bidirectional
// overrides, embeddings, isolates and marks: U+202A-U+202E, U+2066-U+2069,
// U+200E, U+200F, U+061C; zero-width U+200B-U+200D, U+2060, U+FEFF) by
// their code ("<U+202E>"). A tab becomes a space; a carriage return is
// dropped.
std::string SafeText(std::string_view text);

// SafeText for a single-line field: line breaks are shown as "^J" too.
std::string SafeLine(std::string_view text);

}  // namespace varo::tui
