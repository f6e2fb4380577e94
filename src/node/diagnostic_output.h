// Where the node's own diagnostics go: Docker's error lines in debug mode
// and the warnings of steps that do not fail an operation.
#pragma once

#include <functional>
#include <string_view>

namespace varo {

// Where Docker's error lines are echoed: the diagnostics (standard error,
// or the UI's log file while the UI runs; core/diagnostics) in debug mode
// (VARO_DEBUG), nowhere otherwise.
using Writer = std::function<void(std::string_view)>;
Writer debugWriter();

// Writes "Warning: ..." lines (already formatted) to the diagnostics.
void warnf(std::string_view text);

}  // namespace varo
