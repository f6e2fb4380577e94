// Text from outside (Docker, files) made safe to print on a terminal: every
// control character, including escape and line breaks, becomes "?".
#pragma once

#include <string>
#include <string_view>

namespace varo {

inline std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

}  // namespace varo
