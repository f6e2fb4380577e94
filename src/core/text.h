// Small helpers for plain text.
#pragma once

#include <string_view>

namespace varo {

// Surrounding white space (space, tab, line ends, vertical tab, form feed)
// removed.
std::string_view TrimSpace(std::string_view s);

}  // namespace varo
