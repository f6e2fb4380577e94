// What the screens draw with on this terminal: the character set and the
// colour profile, chosen once before the screens start.
#pragma once

#include "tui/charset.h"
#include "tui/color.h"

namespace varo {

struct TerminalLook {
  tui::Charset charset = tui::Charset::kUnicode;
  tui::ColorProfile profile = tui::ColorProfile::kNoColor;

  bool operator==(const TerminalLook&) const = default;
};

// ASCII when `ascii_option` (-ascii) is given or the terminal named by `term`
// (TERM, nullptr when unset) is not known to draw Unicode. In ASCII the
// colours are at most the 16 basic ones (a serial console or a hardware
// terminal shows no more); `detected` is the profile from the environment,
// which already has none for "dumb".
TerminalLook ChooseTerminalLook(bool ascii_option, const char* term, tui::ColorProfile detected);

// Whether the screens run in the plain line mode: asked for (-plain), or the
// terminal cannot move its cursor (TERM "dumb", empty or unset).
bool UsePlainMode(bool plain_option, const char* term);

// Chooses the look for this process's terminal and makes it the process-wide
// character set and colour profile.
void ApplyTerminalLook(bool ascii_option);

}  // namespace varo
