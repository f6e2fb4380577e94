/*
 * Measures, cuts and splits terminal text by columns instead of bytes. EscapeSequenceLength and
 * DecodeCodePoint say how far to step from a position, and StringWidth is built on both, so escape
 * sequences add no width.
 */
#include "tui/text_width.h"

#include <utf8proc.h>

#include <algorithm>

namespace varo::tui {

// Returns 0 only when i is not at an ESC, so a loop standing on one advances by at least a byte.
// An unterminated sequence runs to the end of the string.
size_t EscapeSequenceLength(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '\x1b') return 0;
  if (i + 1 >= s.size()) return 1;
  const char kind = s[i + 1];
  size_t j = i + 2;
  if (kind == '[') {
    // Parameter and intermediate bytes, then one final byte in 0x40-0x7e.
    while (j < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      ++j;
      if (c >= 0x40 && c <= 0x7e) break;
    }
    return j - i;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    // String sequences end at BEL or at the string terminator ESC "\".
    while (j < s.size()) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return j - i;
  }
  // A two-byte escape ("ESC 7", "ESC c"); a lone ESC before anything else.
  const unsigned char next = static_cast<unsigned char>(kind);
  // Before a control or non-ASCII byte the ESC counts alone, leaving that byte to be handled by
  // itself.
  return next >= 0x20 && next < 0x7f ? 2 : 1;
}

int CodePointWidth(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7f ? 1 : 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return std::clamp(w, 0, 2);
}

size_t DecodeCodePoint(std::string_view s, size_t i, char32_t* cp) {
  utf8proc_int32_t out = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &out);
  // Invalid input consumes one byte, so callers move on and try again at the next.
  if (n <= 0) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = static_cast<char32_t>(out);
  return static_cast<size_t>(n);
}

int StringWidth(std::string_view s) {
  int width = 0;
  size_t i = 0;
  // Fast path for the plain ASCII stretches that make up most screen text.
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      ++width;
      ++i;
    } else if (c == 0x1b) {
      i += EscapeSequenceLength(s, i);
    } else if (c < 0x80) {
      // Control bytes, line feeds included, add nothing; MaxLineWidth therefore splits first.
      ++i;
    } else {
      char32_t cp = 0;
      i += DecodeCodePoint(s, i, &cp);
      width += CodePointWidth(cp);
    }
  }
  return width;
}

int MaxLineWidth(std::string_view s) {
  int widest = 0;
  for (std::string_view line : SplitLines(s)) widest = std::max(widest, StringWidth(line));
  return widest;
}

std::string StripAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    while (i < s.size() && s[i] != '\x1b') ++i;
    out.append(s.substr(start, i - start));
    if (i < s.size()) i += EscapeSequenceLength(s, i);
  }
  return out;
}

std::string TruncateWidth(std::string_view s, int width) {
  std::string out;
  out.reserve(s.size());
  int used = 0;
  bool cut = false;
  // The walk goes on after the cut to collect later escape sequences, such as a closing reset.
  ForEachCell(s, [&](std::string_view bytes, int w, bool escape) {
    if (escape) {
      out.append(bytes);
      return;
    }
    if (cut) return;
    // A wide character is not halved: at width 2, "a" plus a two-column character gives just "a".
    if (used + w > width) {
      cut = true;
      return;
    }
    used += w;
    out.append(bytes);
  });
  return out;
}

// The result has at least one entry: "" gives one empty line, "a\n" gives "a" and "". The views
// point into the caller's bytes.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace varo::tui
