// The marks and icons the screens draw, in the form the terminal can show:
// Unicode, or ASCII on a terminal that draws only ASCII (tui/charset.h),
// where every state keeps a mark of its own in words or letters, so that no
// state is told by colour alone.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace varo::screens {

struct Glyphs {
  std::string_view checked;                  // ticked check box          "☑"   "[x]"
  std::string_view unchecked;                // empty check box           "☐"   "[ ]"
  std::string_view ticked;                   // ticked bracket box        "[✓]" "[x]"
  std::string_view radioOn;                  // chosen option             "⦿"   "(*)"
  std::string_view radioOff;                 // other option              "○"   "( )"
  std::string_view done;                     // finished step             "✓"   "OK"
  std::string_view pending;                  // step not started          "○"   "--"
  std::string_view running;                  // service up                "●"   "OK"
  std::string_view stopped;                  // service down              "●"   "--"
  std::string_view warning;                  // needs attention           "⚠"   "!!"
  std::string_view bullet;                   // list item                 "•"   "*"
  std::string_view arrow;                    // "becomes"                 "→"   "->"
  std::string_view ellipsis;                 // text cut here             "…"   "..."
  std::string_view rule;                     // one mark of the heavy rule "━"  "="
  std::array<std::string_view, 10> spinner;  // frames of the busy mark
};

// The table for the current character set.
const Glyphs& Glyph();

// The text as the terminal can show it: unchanged on a Unicode terminal; in
// ASCII with key names spelled out ("↑/↓" as "Up/Down", "←" as "Left"),
// " • " between help items as " | ", and every other character in its ASCII
// form ("—" as "-", "…" as "...").
std::string Spell(std::string_view text);

}  // namespace varo::screens
