// Fitting a screen into its window: boxes whose lines never exceed the
// window's width, and choosing the fullest layout that fits the height.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tui/style.h"

namespace varo::screens {

// Lines of a rendered text (split at "\n"; "" counts as one line).
int LineCount(std::string_view text);

// The box content re-wrapped so that a box drawn by the Render*BoxWithWidth
// helpers for a `width`-column window keeps its right edge: every line at
// most width - 10 columns (border, padding and the four columns the box
// leaves free). Unchanged when the width is unknown (below 1).
std::string FitBoxContent(std::string_view content, int width);

// Each line of text word-wrapped to the window width (unchanged while the
// width is unknown), so that help lines are never cut at the edge.
std::string WrapToWidth(std::string_view text, int width);

// A box drawn with `style` in its compact form for short windows: no
// padding above or below and no margins; at most width - 4 columns wide.
std::string CompactBox(const tui::Style& style, std::string_view content, int width);

enum class BoxKind { kNeutral, kSuccess, kError, kWarn };

// A framed box of the given kind for a `width`-column window, its content
// re-wrapped (FitBoxContent) so the box keeps its edge: the plain box style
// while the width is unknown, the Render*BoxWithWidth helper otherwise, or
// the compact form when `compact` is set.
std::string FittedBox(BoxKind kind, std::string_view content, int width, bool compact = false);

// The box of a result view (restart, credential update, removal). While the
// width is unknown an error is drawn as plain error text instead of a box.
// In the compact form the content is cut so that the box and `otherLines`
// further lines (title, help line and the line breaks between them) fit
// in `height` lines.
std::string ResultBox(BoxKind kind, std::string_view content, int width, int height, bool compact,
                      int otherLines);

// The title bar (at the window width once it is known) and two line breaks.
std::string PageHeader(std::string_view text, int width);

// A title in TitleStyle; in its compact form without the empty lines above
// and below.
std::string PageTitle(std::string_view text, bool compact = false);

// A help line in HelpStyle, wrapped to the window width.
std::string HelpLine(std::string_view text, int width);

// The first `max` lines of content; when lines were dropped the last kept
// line is replaced by "…". max below 1 keeps one line.
std::string CapLines(std::string_view content, int max);

// render(0) is the layout as designed; each higher level leaves out more
// decoration. Returns the first level (0 .. levels - 1) whose text has at
// most `height` lines, or the last level when none fits. A height below 1
// (unknown) always gives level 0.
std::string FirstThatFits(int height, int levels, const std::function<std::string(int level)>& render);

}  // namespace varo::screens
