// Running a screen's blocking operation under its time limit.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace varo::screens {

// Runs op with a context that ends after `limit`. When the operation failed
// and the limit had passed, the error names the limit under `code`, with the
// operation's own text as detail; other outcomes come back unchanged.
Error RunWithLimit(std::chrono::seconds limit, std::string_view code, const std::function<Error(const Context&)>& op);
// The same with a context that also ends when `parent` does (a screen
// cancelling its operation).
Error RunWithLimit(const Context& parent, std::chrono::seconds limit, std::string_view code,
                   const std::function<Error(const Context&)>& op);

}  // namespace varo::screens
