// A screen told as lines of text, for the plain line mode (screen readers,
// braille displays, terminals that cannot move a cursor).
//
// A screen describes what it shows and what it asks as a PlainPage: a title,
// the body lines, numbered choices and the kind of answer it waits for. Each
// choice and each answer is turned into the keys the screen already takes,
// so the screen's own Update does the work in both modes. The page is built
// afresh from the screen's state whenever it is needed (to print, and to
// read the answer to a line), so the keys of a choice may depend on where
// the screen's cursor is now.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo::tui {

struct PlainChoice {
  std::string label;
  std::vector<std::string> keys;  // key names sent in order when chosen

  bool operator==(const PlainChoice&) const = default;
};

enum class PlainAsk {
  kChoice,  // a number from the choices
  kText,    // a line of text, typed into the screen's input (or a choice's number)
  kSecret,  // the same, not echoed
  kEnter,   // Enter alone (the question says what it does)
  kWait,    // nothing: the screen works; new body lines follow
  kKeys,    // key names ("enter", "down", "esc") or text, one per line
};

struct PlainPage {
  std::string title;
  std::vector<std::string> body;
  std::vector<PlainChoice> choices;
  PlainAsk ask = PlainAsk::kChoice;
  // kText, kSecret: what to type; kEnter: what Enter does.
  std::string question;
  // The keys that end a typed text, or that Enter sends (kEnter, and an
  // empty line on a page of choices when not empty).
  std::vector<std::string> submit;
  // The keys that "b" sends; empty when there is no way back.
  std::vector<std::string> back;

  bool operator==(const PlainPage&) const = default;
};

// Appends a text's lines to a body: escape sequences taken out, trailing
// spaces cut, blank lines left out.
void AddPlainLines(std::vector<std::string>& body, std::string_view text);

// A page for a screen that describes itself no better: its view without
// escape sequences as the body, answered by key names.
PlainPage PlainPageFromView(std::string_view view);

// Keys that move a list's cursor from `from` to `to` ("up"/"down" steps)
// and then `then` (often "enter").
std::vector<std::string> MoveKeys(int from, int to, std::vector<std::string> then = {"enter"});

// The marker a full-screen view puts where the focused item starts (a menu
// line, an input field, a check box): the renderer removes it and leaves
// the terminal's cursor there, so screen readers that follow the cursor
// read the selection. Zero columns wide, like any escape sequence.
inline constexpr std::string_view kFocusMark = "\x1b_focus\x1b\\";

}  // namespace varo::tui
