#include "app/terminal_look.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace varo {

TerminalLook ChooseTerminalLook(bool ascii_option, const char* term, tui::ColorProfile detected) {
  TerminalLook look;
  look.charset = ascii_option ? tui::Charset::kAscii : tui::DetectCharset(term);
  // std::min needs the profiles ordered from fewest colours to most.
  look.profile = look.charset == tui::Charset::kAscii ? std::min(detected, tui::ColorProfile::kAnsi16) : detected;
  return look;
}

bool UsePlainMode(bool plain_option, const char* term) {
  return plain_option || term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

void ApplyTerminalLook(bool ascii_option) {
  const TerminalLook look = ChooseTerminalLook(ascii_option, std::getenv("TERM"), tui::CurrentColorProfile());
  tui::SetCharset(look.charset);
  tui::SetColorProfile(look.profile);
}

}  // namespace varo
