// Layout helpers shared by the screens: fitting a screen to its window,
// bounding a rendered screen's height and word-wrapping plain text blocks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/kit/styles.h"

namespace varo::screens {

// The first n lines of text (split at "\n"; a trailing "\n" makes a final
// empty line). Text with at most n lines comes back unchanged.
std::string limitLines(std::string_view text, int n);

// Text limited to its first 80 lines, then, when height > 0 and it has
// fewer lines than height, followed by one "\n" per missing line.
std::string padToHeight(std::string_view text, int height);

// Greedy word wrap measured in bytes. Words are split at runs of white
// space; the line limit is the width (120 when width <= 0) minus the
// indent's length minus 4, at least 20. A link ("http://", "https://") gets a
// line of its own however long it is; a longer word is cut into pieces of
// the limit, the last piece starting the next line. Each line is prefixed
// with indent; lines are joined with "\n". Text without words comes back
// unchanged.
std::string wrapText(std::string_view text, int width, std::string_view indent);

// True when the word begins with "http://" or "https://".
bool isURL(std::string_view word);

// ---------------------------------------------------------------------------
// Fitting a screen to its window.
//
// A screen describes its view as blocks, top to bottom, each a whole number
// of lines (blocks are joined with "\n"):
//   - essential: always shown (title bar, titles, the current choices or
//     input, errors, help line, footer). Lines wider than the window are
//     wrapped to it (from 20 columns, the narrowest title bar, on).
//   - decorative: shown while there is room (welcome boxes, notes, rules).
//   - padding: blank lines (Blank, and the blank lines at the top and bottom
//     of any block, such as a style's margins) are decorative lines of
//     kPaddingRank, each giving way on its own; the blank edges of a
//     decorative block also go when the block goes.
//   When lines are short, first runs of blank lines shrink to single blank
//   lines, then decorative blocks give way whole, lowest rank first and,
//   within a rank, the lower block before the higher one.
//   A decorative block may have a compact form instead (Compactable): when
//   it gives way it is drawn in that form, which then stays, and its blank
//   edges go.
//   - scrollable: an area of `lines` lines drawn by render(lines) inside
//     `chrome` lines of its own (borders, padding, a scroll line). It gets
//     the height that is left, never less than 3 lines and never more than
//     maxLines (0: no limit); decorative blocks give way until every area
//     has at least `want` lines.
// On a window tall enough for everything, or before the height is known
// (height < 1, scrollable areas then get maxLines, or `want` without a
// limit), the view is every block as drawn.
struct ScreenBlock {
  enum class Kind { kEssential, kDecorative, kScrollable };
  Kind kind = Kind::kEssential;
  std::string text;                              // essential and decorative blocks
  int rank = 0;                                  // decorative: lower ranks give way first
  std::optional<std::string> compact;            // decorative: the form it gives way to (none: it goes)
  int chrome = 0;                                // scrollable: lines drawn around the area
  int want = 3;                                  // scrollable: lines kept before decoration
  int maxLines = 0;                              // scrollable: largest useful area, 0 for no limit
  std::function<std::string(int lines)> render;  // scrollable: chrome + lines lines
};

// Ranks of decorative blocks: decoration that goes before the single blank
// lines, the blank lines, and decoration that outlasts them.
inline constexpr int kDecorationRank = 0;
inline constexpr int kPaddingRank = 1;
inline constexpr int kLastDecorationRank = 2;

// Where a style's margins would draw two blank lines between two blocks
// that the screen shows with one, pass one of them through TrimBlankLines:
// the text without its leading and trailing blank lines.
std::string TrimBlankLines(std::string_view text);

// The parts joined with `sep` on one line, or, when that is wider than
// `width` (from 20 columns on), on as many lines as needed: a part that
// would pass the width starts the next line (without the separator).
std::string JoinWithin(const std::vector<std::string>& parts, std::string_view sep, int width);

// A key-help line ("↑/↓: Navigate • Enter: Select") as the terminal shows
// it: unchanged on a Unicode terminal; on an ASCII one spelled (Spell) and,
// as the names are longer, its items joined within the window width
// (JoinWithin) when the width is known (1 or more).
std::string SpellHelp(std::string_view help, int width);
// SpellHelp in HelpStyle.
std::string RenderHelp(std::string_view help, int width);

ScreenBlock Essential(std::string text);
ScreenBlock Decorative(std::string text, int rank = kDecorationRank);
// A decorative block that gives way to `compact` instead of going.
ScreenBlock Compactable(std::string text, std::string compact, int rank);
// `n` empty lines that give way as padding.
ScreenBlock Blank(int n = 1);
ScreenBlock Scrollable(int chrome, int want, int maxLines, std::function<std::string(int lines)> render);
// A framed box of `kind` (RenderKindBoxWithWidth, without its margins) whose
// content is the scrollable area: all of it on a tall window; on a short one
// the lines that are left, the last kept line replaced by "…". Decoration
// gives way before the content is cut.
ScreenBlock BoxArea(BoxKind kind, std::string_view content, int width);
// The top of a page: the title bar (at the window width once it is known),
// a blank line and the page title in TitleStyle with its margins.
std::vector<ScreenBlock> PageTop(std::string_view header, std::string_view title, int width);
// The heavy rule (RenderSeparator) without its line break.
std::string Rule(int width);
// Under the page top of an operation in progress: a subtitle that gives way
// first (none when empty), the box, and the note not to interrupt.
void AddProgress(std::vector<ScreenBlock>& blocks, std::string_view subtitle, std::string_view box,
                 std::string_view note, int width);
// The box of a result view with two blank lines above and below (the box's
// margins and one more); before the first window size an error is drawn as
// plain ErrorTextStyle text with one blank line above and below instead.
void AddResultBox(std::vector<ScreenBlock>& blocks, BoxKind kind, std::string_view content, int width);

// `style` (a box style) around text for a window `width` wide: at its
// natural size while width < 1; otherwise every line of the text is wrapped
// to the room inside a box cut at width - 4 columns (from 200 columns on the
// box is not cut). The compact form, for Compactable, has no margins and no
// empty lines inside the frame.
std::string FitBox(const tui::Style& style, std::string_view text, int width, bool compact = false);

// Lines of a text as the terminal shows it ("a\nb" and "a\nb\n" differ).
int LineCount(std::string_view text);

// The lines each scrollable block's area gets in a window of `width` x
// `height`, in block order (what FitScreen gives their render functions). Screens size their viewports with this on a window
// size change, so that keys page by what is shown.
std::vector<int> ScrollableHeights(const std::vector<ScreenBlock>& blocks, int width, int height);

// The view of the blocks fitted to a window of `width` x `height` (either
// below 1: unknown). The result is at most `height` lines unless the
// essential blocks and the smallest scrollable areas alone need more.
std::string FitScreen(const std::vector<ScreenBlock>& blocks, int width, int height);

}  // namespace varo::screens
