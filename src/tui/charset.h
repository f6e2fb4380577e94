// The characters a terminal can draw: all of Unicode, or ASCII only.
//
// Serial consoles, hardware terminals (vt100, vt220) and terminals this
// program does not know draw only ASCII reliably. The character set is
// picked once at start (from TERM, or forced by the caller); in ASCII mode
// styles draw their frames with "+-|" and text is spelled in ASCII, and the
// renderer replaces whatever is left, keeping every line's width.
#pragma once

#include <string>
#include <string_view>

namespace varo::tui {

enum class Charset {
  kUnicode,
  kAscii,
};

// The character set for a terminal named `term` (TERM; nullptr when unset):
// Unicode for the terminal families known to draw it (xterm, screen, tmux,
// the Linux console, rxvt, and the common terminal emulators), ASCII for
// hardware terminals, "dumb", an unset TERM and any name not known.
Charset DetectCharset(const char* term);

// The process-wide character set: Unicode until SetCharset changes it (at
// start-up, or in tests).
Charset CurrentCharset();
void SetCharset(Charset charset);
inline bool AsciiMode() { return CurrentCharset() == Charset::kAscii; }

// How ToAscii replaces a character outside ASCII.
enum class AsciiForm {
  kReadable,   // its usual ASCII spelling ("…" -> "...", "→" -> "->")
  kSameWidth,  // as many ASCII characters as it has columns ("…" -> ".")
};

// The text with every character outside ASCII replaced: box drawing by
// "+-|", bullets by "*", dashes, quotes, arrows and ellipses by their ASCII
// forms, accented letters by their base letter, combining marks dropped,
// anything else by "?" (one per column). Escape sequences are kept (a byte
// outside ASCII inside one becomes "?").
std::string ToAscii(std::string_view text, AsciiForm form);

// Whether every byte of the text is below 0x80.
bool IsAscii(std::string_view text);

}  // namespace varo::tui
