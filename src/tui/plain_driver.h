// The plain line mode's conversation: prints a screen's PlainPage as lines
// and turns each line the operator types into the keys the screen takes.
//
// A page is printed whole when it first shows and when its title, choices or
// question change: the title, the body, the choices numbered ("1) Setup VARO
// Node"), the prompt ("Choose 1-3, or q to quit: "). When only the body
// changes, only its new lines are printed (progress is one line per stage or
// state change; a log's lines as they come), then the prompt again. Long
// lists of choices are shown ten at a time ("n" and "p" turn the page; every
// number stays valid). Nothing printed holds an escape sequence or another
// control character: every line goes through SafeLine (and into ASCII on an
// ASCII terminal).
//
// Answers: a number chooses; "b" goes back; "q" asks the screen to leave (as
// Ctrl+C does); "?" prints the page again; a text answers a text question
// (replacing what the screen's input held; an empty line keeps it); Enter
// answers a page that asks for Enter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.h"
#include "tui/plain_page.h"

namespace varo::tui {

struct PlainAnswer {
  std::vector<Msg> msgs;  // keys and pastes for the screen, in order
  bool leave = false;     // "q": the screen's Interrupt decides
  std::string reply;      // printed at once, with the prompt again (an answer not understood)
};

class PlainDriver {
 public:
  static constexpr int kChoicesPerPage = 10;

  // The text that brings the operator from the last page printed to `page`;
  // empty when nothing changed.
  std::string Frame(const PlainPage& page);
  // The next Frame prints the whole page.
  void Repeat() { repeat_ = true; }
  // What the line typed on `page` asks for.
  PlainAnswer Read(const PlainPage& page, std::string_view line);

  // The prompt that ends a page.
  static std::string Prompt(const PlainPage& page, int choice_page);

 private:
  std::string Whole(const PlainPage& page);
  PlainAnswer Answer(const PlainPage& page, std::string_view line);

  PlainPage shown_;
  bool printed_ = false;
  bool repeat_ = false;
  bool mid_line_ = false;  // the last thing printed was a prompt
  int choice_page_ = 0;
};

}  // namespace varo::tui
