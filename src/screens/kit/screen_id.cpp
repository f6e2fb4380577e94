/*
 * Counts screen identities up from 1 in a single atomic that callers share.
 */
#include "screens/kit/screen_id.h"

#include <atomic>

namespace varo::screens {

ScreenId NewScreenId() {
  static std::atomic<ScreenId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace varo::screens
