/*
 * Runs an operation on the calling thread under a deadline and rewords a failure that comes after
 * it.
 */
#include "screens/kit/time_limit.h"

#include <fmt/format.h>

#include "core/error_catalog.h"

namespace varo::screens {

Error RunWithLimit(std::chrono::seconds limit, std::string_view code, const std::function<Error(const Context&)>& op) {
  return RunWithLimit(Context::Background(), limit, code, op);
}

Error RunWithLimit(const Context& parent, std::chrono::seconds limit, std::string_view code,
                   const std::function<Error(const Context&)>& op) {
  const Context ctx = Context::WithTimeout(parent, limit);
  Error err = op(ctx);
  // Success is kept even when it comes late, and so is a failure before the deadline.
  if (!err || ctx.Err().kind() != ErrorKind::kDeadlineExceeded) return err;
  return CodedError(code, fmt::format("did not finish within {} seconds: {}", limit.count(), err.message()));
}

}  // namespace varo::screens
