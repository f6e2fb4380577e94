#include "tui/safe_text.h"

#include <cstdio>

#include "tui/text_width.h"

namespace varo::tui {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Characters that draw nothing yet change what is shown: the bidirectional
// embeddings, overrides, isolates and marks (a right-to-left override makes
// "gpj.exe" read "exe.jpg") and the zero-width spaces, joiners and the byte
// order mark (which hide text or make two names look the same).
bool IsInvisibleFormat(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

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
        out += static_cast<char>(c ^ 0x40);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = DecodeCodePoint(text, i, &cp);
    if (cp == 0xFFFD || (cp >= 0x80 && cp <= 0x9f)) {
      out += kReplacement;
    } else if (IsInvisibleFormat(cp)) {
      // Shown by name, in ASCII, so the form is the same in ASCII mode.
      char name[16];
      std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(cp));
      out += name;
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
