// Commands: work the update loop hands back to the runtime. A command runs
// away from the loop (on a background thread, or as a timer) and yields at
// most one message, which the loop then delivers to the current screen. A
// command's function must touch nothing but what it captured by value; it
// reports only through the message it returns.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include "tui/msg.h"

namespace varo::tui {

class Cmd {
 public:
  using Fn = std::function<Msg()>;
  using TickFn = std::function<Msg(std::chrono::system_clock::time_point)>;

  enum class Kind {
    kNone,         // no command
    kRun,          // run Fn on a background thread
    kTick,         // call TickFn on the loop after a delay
    kBatch,        // run the children concurrently
    kQuit,         // end the program
    kClearScreen,  // repaint the whole screen at the next frame
  };

  Cmd() = default;  // no command
  // Background work; an empty returned Msg delivers nothing. An exception
  // thrown by fn ends the program with an error instead of a dead loop.
  explicit Cmd(Fn fn);

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::kNone; }

  // kTick: the delay. kBatch: the children (already flattened, never none).
  std::chrono::milliseconds delay() const { return delay_; }
  const std::vector<Cmd>& children() const { return children_; }

  // Runs the command's function now on the calling thread and returns its
  // message (kRun: fn(); kTick: fn(now) without waiting). Empty for the
  // other kinds. Used by the runtime and by tests.
  Msg Execute() const;

  // This command and, for a batch, its children, as a flat list of leaves.
  std::vector<Cmd> Leaves() const;
  // True when some leaf is of the given kind.
  bool Contains(Kind kind) const;

 private:
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Tick(std::chrono::milliseconds delay, TickFn fn);
  friend Cmd Quit();
  friend Cmd ClearScreen();

  Kind kind_ = Kind::kNone;
  Fn fn_;
  TickFn tick_;
  std::chrono::milliseconds delay_{0};
  std::vector<Cmd> children_;
};

// Several commands run concurrently. None-commands are dropped; a batch of
// one is that command; a batch of none is no command.
Cmd Batch(std::vector<Cmd> cmds);
inline Cmd Batch(std::initializer_list<Cmd> cmds) { return Batch(std::vector<Cmd>(cmds)); }

// Calls fn with the current time after `delay` and delivers its message.
Cmd Tick(std::chrono::milliseconds delay, Cmd::TickFn fn);

// Ends the program normally.
Cmd Quit();

// Clears the terminal and paints the next frame in full.
Cmd ClearScreen();

}  // namespace varo::tui
