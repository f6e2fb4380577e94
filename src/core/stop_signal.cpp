#include "core/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace varo {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Raise() {
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // The counter never overflows with one write; nothing to do on failure.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

}  // namespace varo
