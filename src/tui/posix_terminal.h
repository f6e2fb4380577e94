// The real terminal on standard input and output.
//
// Start puts the terminal into raw mode and switches to the alternate screen
// with a hidden cursor, no automatic line wrap and bracketed paste. Whatever
// way the program ends, the terminal is given back: Stop on the normal path,
// an exit handler, and signal handlers for SIGQUIT and the crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that restore the terminal and
// then let the signal take its default course. SIGINT, SIGTERM and SIGHUP
// do not end the program here: Wait reports them (Event::signal) and the
// program ends when its screen says so. After SIGHUP or the end of the
// input nothing more is written to the terminal (its modes are still put
// back).
// Window-size changes (SIGWINCH) reach Wait through a self-pipe.
// A stop signal (SIGTSTP) gives the terminal back before the process stops;
// on SIGCONT the terminal is taken again and Wait reports a resize, so the
// loop paints the whole screen anew.
//
// In line mode (the plain line mode) the screen is not taken: no byte is
// written to start or stop, the terminal's line discipline edits and echoes
// each line (SetEcho turns the echo off for a secret), and Ctrl+C arrives as
// SIGINT; the signals are handled as above.
//
// Only one PosixTerminal may be started at a time.
#pragma once

#include "tui/terminal.h"

namespace varo::tui {

class PosixTerminal : public Terminal {
 public:
  PosixTerminal(int in_fd = 0, int out_fd = 1, bool line_mode = false);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // Fails when input or output is not a terminal.
  Error Start() override;
  void Stop() override;
  Size GetSize() override;
  void Write(std::string_view bytes) override;
  Event Wait(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void SetEcho(bool on) override;

 private:
  int in_fd_;
  int out_fd_;
  bool line_mode_;
  int wake_pipe_[2] = {-1, -1};
  bool input_closed_ = false;
  bool started_ = false;
};

// The bytes that take over and give back the screen.
extern const char kEnterScreen[];
extern const char kLeaveScreen[];

}  // namespace varo::tui
