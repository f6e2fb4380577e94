// Deadline and cancellation for blocking work: processes, HTTP requests and
// waits all take a Context and stop when it ends. Contexts form a tree: a
// child ends when its parent ends, and never later than its parent's deadline.
// Copies share state, so a Context is cheap to pass by value.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "core/error.h"

namespace varo {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own.
  static Context Background();
  static Context WithCancel(const Context& parent);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and all of its children with "context canceled".
  void Cancel() const;

  bool Done() const;
  // Empty while running; "context deadline exceeded" (kDeadlineExceeded) or
  // "context canceled" (kCanceled) once ended.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline; nullopt when there is none. Never negative.
  std::optional<Clock::duration> Remaining() const;

  // Sleeps for up to `d`, waking early when the context ends. Returns true
  // when the full time passed, false when the context ended first.
  bool SleepFor(Clock::duration d) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace varo
