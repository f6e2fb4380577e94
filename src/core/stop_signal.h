// A one-way signal that wakes threads blocked in poll(2): a reader waits on
// its data descriptor and on this one, so another thread can end the wait at
// once instead of the reader waking now and then to look.
#pragma once

#include <atomic>

namespace varo {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Raises the signal; every later or current wait on fd() wakes. Safe from
  // any thread, more than once.
  void Raise();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // Readable once raised (an eventfd; -1 when none could be made, in which
  // case waiters must poll with a time-out and look at Raised()).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> raised_{false};
};

}  // namespace varo
