// Measuring and cutting terminal text.
//
// Texts are UTF-8 and may carry terminal escape sequences (colours, bold).
// Widths are terminal columns: East Asian wide characters and most emoji take
// two, combining marks and other zero-width characters none, and escape
// sequences none. A byte that is not valid UTF-8 counts as one column (the
// terminal shows a replacement mark for it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varo::tui {

// Length in bytes of the escape sequence starting at s[i], or 0 when s[i]
// does not begin one. Recognises CSI ("ESC [" ... final byte), OSC and the
// other string sequences ("ESC ]" ... BEL or "ESC \"), and two-byte escapes.
// An unterminated sequence runs to the end of the text.
size_t EscapeSequenceLength(std::string_view s, size_t i);

// Display width of one code point (0, 1 or 2 columns).
int CodePointWidth(char32_t cp);

// Display width of a single-line text.
int StringWidth(std::string_view s);

// Width of the widest line of a text split at "\n".
int MaxLineWidth(std::string_view s);

// The text without its escape sequences.
std::string StripAnsi(std::string_view s);

// The longest prefix of a single-line text that fits in `width` columns. A
// wide character that would straddle the edge is dropped whole. Escape
// sequences after the cut are kept (so a closing reset still takes effect),
// the characters are not. No ellipsis is added.
std::string TruncateWidth(std::string_view s, int width);

// The text split at every "\n" ("a\n" gives "a" and "").
std::vector<std::string_view> SplitLines(std::string_view s);

// Calls fn(bytes, width) for every character of a line in order, where bytes
// is the character's UTF-8 text (a combining mark is its own character of
// width 0) or a whole escape sequence (width 0, is_escape true).
template <class Fn>
void ForEachCell(std::string_view s, Fn&& fn);

// Decodes the code point at s[i]; returns its byte length (1 for an invalid
// byte, which decodes as U+FFFD).
size_t DecodeCodePoint(std::string_view s, size_t i, char32_t* cp);

template <class Fn>
void ForEachCell(std::string_view s, Fn&& fn) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      const size_t n = EscapeSequenceLength(s, i);
      fn(s.substr(i, n), 0, true);
      i += n;
    } else if (c < 0x80) {
      fn(s.substr(i, 1), c >= 0x20 && c != 0x7f ? 1 : 0, false);
      ++i;
    } else {
      char32_t cp = 0;
      const size_t n = DecodeCodePoint(s, i, &cp);
      fn(s.substr(i, n), CodePointWidth(cp), false);
      i += n;
    }
  }
}

}  // namespace varo::tui
