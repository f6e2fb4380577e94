// A page of the product's screens. It has the shape of a model of the
// model–update–view loop, with one difference: Update never hands over a
// next screen. It may return a navigation request instead, which the page
// above all screens (the program shell's router) turns into the next page.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "screens/kit/navigation.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/plain_page.h"

namespace varo::screens {

// What Update returns: at most one command, and where to go next (none:
// stay on this page). When a page leaves, it is destroyed right after Update
// returns and its command runs as the next page opens.
struct Step {
  tui::Cmd cmd;
  std::optional<Request> go;

  Step() = default;
  Step(tui::Cmd c) : cmd(std::move(c)) {}  // NOLINT(google-explicit-constructor): stay
};

// Leaves for `to` with `cmd` (often ClearScreen).
inline Step Go(Request to, tui::Cmd cmd = {}) {
  Step step(std::move(cmd));
  step.go = std::move(to);
  return step;
}

class Screen {
 public:
  virtual ~Screen() = default;

  // The start command of the program's first page. A page opened later
  // starts with the command its request gives it instead.
  virtual tui::Cmd Init() { return {}; }

  // Handles one message; a page opened gets the window size next.
  virtual Step Update(const tui::Msg& msg) = 0;

  // The operator asked to leave (Ctrl+C, SIGTERM, SIGHUP). The default
  // quits; a page whose operation must not be cut short stays instead, stops
  // the operation the safe way and returns Quit once its result has arrived.
  virtual tui::Cmd Interrupt(int /*signal*/) { return tui::Quit(); }

  // The whole page as one text; lines separated by "\n".
  virtual std::string View() const = 0;

  // The page as lines of text for the plain line mode: its title, body,
  // numbered choices and what it asks, each answer given as the keys Update
  // takes (tui/plain_page.h). The default is the view answered by key names.
  virtual tui::PlainPage Plain() const { return tui::PlainPageFromView(View()); }
};

}  // namespace varo::screens
