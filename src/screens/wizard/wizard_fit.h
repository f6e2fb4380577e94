// Fitting the install wizard's steps to the window: a step is drawn as a
// list of blocks; blocks that are decoration give way (shrink to a compact
// form, often nothing) when the window is too short, those of the highest
// rank first, so the title, the choices or input, any error and the help
// line stay visible. Boxes wrap their text to the window width so that no
// box loses its right edge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace varo::screens::wizard {

struct Block {
  std::string full;     // as drawn on a window tall enough
  std::string compact;  // what is left when it gives way
  int giveWay = 0;      // 0: always drawn in full; higher ranks give way first
};

// A block that is always drawn.
Block Keep(std::string text);
// A block that disappears when it gives way.
Block Optional(std::string text, int rank);
// A block with a shorter form.
Block Compactable(std::string full, std::string compact, int rank);

// Ranks, from the first to give way to the last.
inline constexpr int kBlank = 7;   // empty lines between parts
inline constexpr int kFooter = 6;  // the device footer
inline constexpr int kTight = 5;   // margins and padding of titles and boxes that stay
inline constexpr int kInfo = 4;    // information boxes and subtitles
inline constexpr int kRule = 3;    // separator rules
inline constexpr int kDetail = 2;  // descriptions under options, secondary notes

// A step title: TitleStyle's margins as empty lines that give way, then the
// two empty lines that follow every title.
void AddTitle(std::vector<Block>& blocks, std::string_view title);
// The key-help line (HelpStyle), wrapped to the window width, its top
// margin giving way.
void AddHelp(std::vector<Block>& blocks, int width, std::string_view help);

// SubtitleStyle without its bottom margin (the empty line that follows is
// a block of its own).
std::string Subtitle(std::string_view text);

// The blocks joined. When height >= 1 and the text has more lines than
// height, ranks give way from the highest down until it fits (or nothing
// is left to give); then the ranks that gave way come back, the most
// important first, as far as they still fit.
std::string FitBlocks(const std::vector<Block>& blocks, int height);

// Lines of a text as the terminal shows it ("a\nb" and "a\nb\n" differ).
int LineCount(std::string_view text);

// `style` (a box style) around text: at its natural size while width < 1;
// otherwise every line of the text is wrapped to the room inside a box cut
// at width - 4 columns. The compact form has no margins and no empty lines
// inside the frame.
std::string FitBox(const tui::Style& style, std::string_view text, int width, bool compact = false);

}  // namespace varo::screens::wizard
