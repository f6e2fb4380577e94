/*
 * Keeps the terminal's state in strings and flags behind one mutex. Feeding calls change that
 * state and notify; Wait sleeps until something is there, then hands over all that has gathered as
 * a single event and clears it. Write appends to the output that WaitForOutput watches through the
 * same condition variable, so notify_all is used to reach both kinds of waiter.
 */
#include "tui/memory_terminal.h"

#include <utility>

namespace varo::tui {

void MemoryTerminal::Input(std::string_view bytes) {
  std::lock_guard lock(mu_);
  input_.append(bytes);
  cv_.notify_all();
}

void MemoryTerminal::Resize(Size size) {
  std::lock_guard lock(mu_);
  size_ = size;
  resized_ = true;
  cv_.notify_all();
}

void MemoryTerminal::CloseInput() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void MemoryTerminal::Signal(int sig) {
  std::lock_guard lock(mu_);
  signal_ = sig;
  cv_.notify_all();
}

std::string MemoryTerminal::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

bool MemoryTerminal::WaitForOutput(const std::function<bool(const std::string&)>& done,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // done runs with mu_ held, so it must not call back into this object.
  return cv_.wait_for(lock, timeout, [&] { return done(output_); });
}

bool MemoryTerminal::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool MemoryTerminal::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

Error MemoryTerminal::Start() {
  std::lock_guard lock(mu_);
  started_ = true;
  return {};
}

void MemoryTerminal::Stop() {
  std::lock_guard lock(mu_);
  // A Stop without an earlier Start leaves stopped_ false.
  if (started_) stopped_ = true;
  cv_.notify_all();
}

Size MemoryTerminal::GetSize() {
  std::lock_guard lock(mu_);
  return size_;
}

void MemoryTerminal::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  output_.append(bytes);
  cv_.notify_all();
}

Terminal::Event MemoryTerminal::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !input_.empty() || resized_ || (closed_ && !closed_reported_) || signal_ || woken_; };
  // A negative timeout waits without limit; one that expires yields an event with nothing in it.
  if (timeout.count() < 0) cv_.wait(lock, ready);
  else cv_.wait_for(lock, timeout, ready);
  Event ev;
  ev.input.swap(input_);
  ev.resized = resized_;
  ev.closed = closed_ && !closed_reported_;
  // closed_ stays set, so without this flag ready would hold from then on and Wait would never
  // block again.
  closed_reported_ = closed_;
  ev.signal = std::exchange(signal_, 0);
  resized_ = woken_ = false;
  return ev;
}

void MemoryTerminal::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

}  // namespace varo::tui
