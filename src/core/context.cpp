/*
 * Implements the context tree on shared State objects. Cancellation is pushed: CancelTree marks a
 * state, wakes its sleepers and goes on to the registered children. Deadlines are pulled: a child
 * copies the earlier deadline at creation, and Err compares it with the clock when asked, so no
 * timer runs.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace varo {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<Clock::time_point> deadline;
  // Weak, so that a parent does not keep finished children alive.
  std::vector<std::weak_ptr<State>> children;

  void CancelTree() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (canceled) return;
      canceled = true;
      // The list is taken out under the lock and walked after its release, so no two states are
      // locked at once here.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->CancelTree();
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) { return WithDeadline(parent, Clock::time_point::max()); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto child = std::make_shared<State>();
  bool parent_canceled;
  {
    std::lock_guard<std::mutex> lock(parent.s_->mu);
    // Reading the flag and registering the child share one lock. A concurrent Cancel therefore
    // either shows here or finds the child in the list.
    parent_canceled = parent.s_->canceled;
    child->deadline = parent.s_->deadline;
    if (!parent_canceled) {
      // Drop registrations of children that are gone, so long-lived parents
      // do not grow without bound.
      auto& kids = parent.s_->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](const std::weak_ptr<State>& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(child);
    }
  }
  // The earlier deadline wins: with 5 s left on the parent, asking for 10 s gives 5 s and asking
  // for 2 s gives 2 s. The maximum time point means no deadline of its own.
  if (deadline != Clock::time_point::max() && (!child->deadline || deadline < *child->deadline)) {
    child->deadline = deadline;
  }
  if (parent_canceled) child->canceled = true;
  return Context(child);
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const { s_->CancelTree(); }

bool Context::Done() const { return !Err().ok(); }

Error Context::Err() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  // Tested first, so a cancelled context reports cancellation even after its deadline has passed.
  if (s_->canceled) return Error("context canceled", ErrorKind::kCanceled);
  if (s_->deadline && Clock::now() >= *s_->deadline) {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return std::max(Clock::duration::zero(), *d - Clock::now());
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(s_->mu);
  bool capped = false;
  // Nothing signals cv when a deadline passes, so the wait itself is cut short: a 10 s sleep with
  // 3 s left returns false after 3 s.
  if (s_->deadline && *s_->deadline < until) {
    until = *s_->deadline;
    capped = true;
  }
  bool canceled = s_->cv.wait_until(lock, until, [this] { return s_->canceled; });
  return !canceled && !capped;
}

}  // namespace varo
