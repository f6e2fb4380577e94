#include "device/unicode_text.h"

#include <utf8proc.h>

namespace varo {

bool IsUnicodeSpace(char32_t cp) {
  if (cp <= 0xFF) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

std::size_t DecodeUtf8(std::string_view text, char32_t& cp) {
  utf8proc_int32_t c = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &c);
  // A length of at least 1 is returned even for bad input, so ForEachUtf8 moves forward and ends.
  if (n <= 0 || c < 0) {
    cp = 0xFFFD;
    return 1;
  }
  cp = static_cast<char32_t>(c);
  return static_cast<std::size_t>(n);
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  std::size_t pos = 0;
  ForEachUtf8(text, [&](char32_t cp, std::string_view bytes) {
    if (!IsUnicodeSpace(cp)) {
      if (!seen) begin = pos;
      seen = true;
      // Moves on with each non-space character, so inner spaces stay: "  ab c " gives begin 2 and
      // end 6, hence "ab c".
      end = pos + bytes.size();
    }
    pos += bytes.size();
  });
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> UnicodeFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  ForEachUtf8(text, [&](char32_t cp, std::string_view bytes) {
    if (IsUnicodeSpace(cp)) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += bytes.size();
  });
  // A field that reaches the end of the text has no space after it to close it.
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace varo
