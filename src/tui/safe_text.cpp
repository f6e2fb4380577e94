/*
 * Rewrites text in one pass so that nothing in it acts on the terminal. SafeText and SafeLine
 * share Clean and differ only in whether a line feed survives.
 */
#include "tui/safe_text.h"

#include "tui/text_width.h"

namespace varo::tui {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

std::string Clean(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n' && keep_newlines) {
        out += '\n';
      } else if (c == '\t') {
        out += ' ';
      } else if (c == '\r') {
        // dropped: part of a line break, or a return that would overwrite the line
      } else if (c < 0x20 || c == 0x7f) {
        out += '^';
        // Flipping bit 6 gives the caret letter: 0x1b becomes 0x5b, '['; 0x7f becomes 0x3f, '?'.
        out += static_cast<char>(c ^ 0x40);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = DecodeCodePoint(text, i, &cp);
    // A failed decode arrives as U+FFFD with length 1, so the loop still advances.
    if (cp == 0xFFFD || (cp >= 0x80 && cp <= 0x9f)) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string SafeText(std::string_view text) { return Clean(text, true); }

std::string SafeLine(std::string_view text) { return Clean(text, false); }

}  // namespace varo::tui
