// Text that comes from outside the program (Docker output, the agent's state
// file, file names, error texts) drawn so that it cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace varo::screens {

// The text with every control character (C0, DEL, C1, escape sequences'
// introducer) replaced by "?" and tabs by a space. Line breaks are kept when
// keepLineBreaks is set and replaced otherwise; carriage returns always go.
std::string OutsideText(std::string_view text, bool keepLineBreaks = false);

}  // namespace varo::screens
