// A screen of the terminal UI: the model of the model–update–view loop.
// The loop owns the current screen and is the only thread that calls it.
#pragma once

#include <memory>
#include <string>

#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/plain_page.h"

namespace varo::tui {

class Model;
using ModelPtr = std::unique_ptr<Model>;

// What Update returns: the next screen (null = stay on this one) and at most
// one command (combine several with Batch).
struct Step {
  ModelPtr next;
  Cmd cmd;

  Step() = default;
  Step(Cmd c) : cmd(std::move(c)) {}  // NOLINT(google-explicit-constructor): stay
  Step(ModelPtr n, Cmd c) : next(std::move(n)), cmd(std::move(c)) {}
};

class Model {
 public:
  virtual ~Model() = default;

  // The start command. The loop runs it only for the program's first screen;
  // whoever switches to a screen hands over its start work in the Step.
  virtual Cmd Init() { return {}; }

  // Handles one message. Returning a next screen switches to it: the loop
  // destroys this screen right after Update returns.
  virtual Step Update(const Msg& msg) = 0;

  // The operator asked to leave: Ctrl+C (signal SIGINT), SIGTERM, or SIGHUP
  // (the terminal is gone; nothing more is drawn). The default quits. A
  // screen whose operation must not be cut short stays instead: it stops the
  // operation the safe way and returns Quit once its result has arrived.
  virtual Cmd Interrupt(int /*signal*/) { return Quit(); }

  // The whole screen as one text; lines separated by "\n".
  virtual std::string View() const = 0;

  // The screen as lines of text for the plain line mode (plain_page.h). The
  // default is the view without its escape sequences, answered by key names.
  virtual PlainPage Plain() const { return PlainPageFromView(View()); }
};

}  // namespace varo::tui
