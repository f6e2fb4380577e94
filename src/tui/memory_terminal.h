// A terminal in memory for tests and benchmarks: input bytes and size
// changes are fed in from another thread, everything written is collected.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "tui/terminal.h"

namespace varo::tui {

class MemoryTerminal : public Terminal {
 public:
  explicit MemoryTerminal(Size size) : size_(size) {}

  // Feeding side (any thread).
  void Input(std::string_view bytes);
  void Resize(Size size);
  void CloseInput();
  // A quit signal as the real terminal reports it.
  void Signal(int sig);

  // Everything written so far.
  std::string Output() const;
  // Waits up to `timeout` until `done(output)` holds; returns whether it did.
  bool WaitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) const;
  bool started() const;
  bool stopped() const;

  Error Start() override;
  void Stop() override;
  Size GetSize() override;
  void Write(std::string_view bytes) override;
  Event Wait(std::chrono::milliseconds timeout) override;
  void Wake() override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Size size_;
  std::string input_;
  std::string output_;
  bool resized_ = false;
  bool closed_ = false;
  bool closed_reported_ = false;
  int signal_ = 0;
  bool woken_ = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace varo::tui
