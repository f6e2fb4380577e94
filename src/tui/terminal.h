// The terminal as the update loop sees it: a place to write frames and a
// source of input bytes, size changes and wake-ups. PosixTerminal drives a
// real terminal; MemoryTerminal lets tests feed bytes and read frames.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo::tui {

struct Size {
  int width = 0;
  int height = 0;
};

class Terminal {
 public:
  // What ended a Wait. Several may be set at once.
  struct Event {
    std::string input;     // bytes typed or pasted
    bool resized = false;  // the window size changed
    bool closed = false;   // the input ended (hang-up, end of file); reported once
    int signal = 0;        // a quit signal arrived (SIGINT, SIGTERM or SIGHUP)
  };

  virtual ~Terminal() = default;

  // Takes over the terminal: raw input, alternate screen, hidden cursor,
  // bracketed paste. Stop gives it back exactly as it was; Stop is safe to
  // call more than once, and without a successful Start.
  virtual Error Start() = 0;
  virtual void Stop() = 0;

  virtual Size GetSize() = 0;
  virtual void Write(std::string_view bytes) = 0;

  // Blocks until input arrives, the window is resized, the input ends, Wake
  // is called or `timeout` passes (a negative timeout waits without limit).
  virtual Event Wait(std::chrono::milliseconds timeout) = 0;

  // Ends a Wait in progress (or the next one) early. Safe from any thread.
  virtual void Wake() = 0;

  // Line mode only: whether the terminal echoes what is typed (off while a
  // secret is asked for). Terminals without line mode ignore it.
  virtual void SetEcho(bool /*on*/) {}
};

}  // namespace varo::tui
