#include "screens/outside_text.h"

#include "tui/text_width.h"

namespace varo::screens {

std::string OutsideText(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n' && keepLineBreaks) {
        out += '\n';
      } else if (c == '\t') {
        out += ' ';
      } else if (c == '\r') {
        // dropped: a carriage return would move the cursor back over the line
      } else if (c < 0x20 || c == 0x7f) {
        out += '?';
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = tui::DecodeCodePoint(text, i, &cp);
    if (cp >= 0x80 && cp <= 0x9f) {
      out += '?';  // C1 controls, including the one-byte CSI
    } else if (cp == 0xfffd && n == 1) {
      out += "\xef\xbf\xbd";  // an invalid byte is shown as the replacement mark
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace varo::screens
