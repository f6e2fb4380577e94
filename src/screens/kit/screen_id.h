// The identity of one screen instance. Screens are built afresh each time
// the operator enters them, while timer ticks and background results of a
// screen already left may still be on their way: every such message carries
// the identity of the screen that asked for it, and a screen drops the ones
// that are not its own.
#pragma once

#include <cstdint>

namespace varo::screens {

using ScreenId = std::uint64_t;

// A new identity, never handed out before in this process.
ScreenId NewScreenId();

}  // namespace varo::screens
