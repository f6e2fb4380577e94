// The update loop: runs one screen at a time on a terminal.
//
// Run takes over the terminal, runs the first screen's Init command, sends
// it the window size and then loops: every key, paste, window-size change,
// timer and command result becomes one message to the current screen's
// Update, which may switch to another screen (the new screen is then sent
// the current window size) and return a command. The loop is the only
// thread that touches screens. A terminal reporting a size of 0 counts as
// 80 columns by 24 lines. Commands of kind kRun execute on background
// threads and hand their message back through a queue; timers fire on the
// loop. After changes the view is repainted, at most max_fps times a second.
//
// Run returns when a screen returns Quit (no error), when the terminal input
// ends, or when a screen or command throws (an error naming the failure);
// the terminal is given back in every case. Background commands still
// running then are abandoned: their results are dropped.
#pragma once

#include <chrono>

#include "core/error.h"
#include "tui/model.h"
#include "tui/terminal.h"

namespace varo::tui {

struct ProgramOptions {
  // How long an Esc (or an unfinished sequence) waits for the rest of a
  // sequence before it counts as the Esc key.
  std::chrono::milliseconds escape_timeout{40};
  // How long a paste without its end marker may sit idle before it ends and
  // keys count as keys again.
  std::chrono::milliseconds paste_timeout{500};
  int max_fps = 60;
};

class Program {
 public:
  Program(Terminal& terminal, ModelPtr first, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Error Run();

 private:
  struct Loop;
  Terminal& terminal_;
  ModelPtr model_;
  ProgramOptions options_;
};

}  // namespace varo::tui
