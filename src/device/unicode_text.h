// Small Unicode-aware text helpers for identity and model sources, which
// come from firmware and may hold any bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo {

// White space in the Unicode sense (the White_Space property).
bool IsUnicodeSpace(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view TrimUnicodeSpace(std::string_view text);

// Splits at runs of Unicode white space; no empty fields.
std::vector<std::string_view> UnicodeFields(std::string_view text);

// Calls `fn(codePoint, bytes)` for each UTF-8 character; an invalid byte is
// reported alone with code point U+FFFD.
template <class Fn>
void ForEachUtf8(std::string_view text, Fn&& fn);

// Decodes one UTF-8 character at the start of `text` (non-empty); returns
// its length in bytes, reporting an invalid byte as U+FFFD of length 1.
std::size_t DecodeUtf8(std::string_view text, char32_t& cp);

template <class Fn>
void ForEachUtf8(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    char32_t cp;
    const std::size_t n = DecodeUtf8(text, cp);
    fn(cp, text.substr(0, n));
    text.remove_prefix(n);
  }
}

}  // namespace varo
