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
// A quit signal the terminal reports (SIGINT, SIGTERM, SIGHUP) and the end of
// the terminal's input (taken as SIGHUP) go to the screen's Interrupt, which
// quits at once or once its operation has ended; after SIGHUP or the end of
// input nothing more is drawn, and input is no longer read.
//
// Run returns when a screen returns Quit (no error; "terminal input closed"
// when the input had ended), or when a screen or command throws (an error
// naming the failure); the terminal is given back in every case. Background
// commands still running then are abandoned: their results are dropped.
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
  // The plain line mode: each screen is printed as lines (Model::Plain,
  // PlainDriver) and the input is read a line at a time (the terminal is in
  // line mode), each line turned into the keys the screen takes. Otherwise
  // the views are drawn full screen, and Ctrl+L repaints the whole screen.
  bool plain = false;
};

class Program {
 public:
  Program(Terminal& terminal, ModelPtr first, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Error Run();
  // The first quit signal the terminal reported during Run, 0 when none.
  int ReceivedSignal() const { return signal_; }

 private:
  struct Loop;
  Terminal& terminal_;
  ModelPtr model_;
  ProgramOptions options_;
  int signal_ = 0;
};

}  // namespace varo::tui
