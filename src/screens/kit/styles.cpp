/*
 * Builds the shared styles and turns text into titles, title bars, framed boxes and rules. The
 * plain helpers render straight through one style, while the width-aware boxes all go through
 * RenderBoxFor, which takes its wrap width from BoxInnerWidth and differs only in the style passed
 * in. The styles are constants, so a helper that needs another width works on the copy a setter
 * returns.
 */
#include "screens/kit/styles.h"

#include <algorithm>

#include "screens/kit/glyphs.h"
#include "tui/wrap.h"

namespace varo::screens {

using tui::Style;

const Style TitleStyle = Style().Bold().Foreground(PrimaryColor).MarginTop(1).MarginBottom(1).Padding(0, 2);
const Style SubtitleStyle = Style().Foreground(MutedColor).MarginBottom(1);
const Style MenuItemStyle = Style().Padding(0, 2).MarginLeft(2);
// Derived from MenuItemStyle, so it must stay below it: constants in one source file are
// initialised from top to bottom. The same holds for BoxStyle and the three coloured boxes after
// it.
const Style SelectedMenuItemStyle = MenuItemStyle.Foreground(PrimaryColor).Bold();
const Style BoxStyle = Style().RoundedBorder(BorderColor).Padding(1, 2).MarginTop(1).MarginBottom(1);
const Style SuccessBoxStyle = BoxStyle.BorderForeground(SuccessColor);
const Style ErrorBoxStyle = BoxStyle.BorderForeground(ErrorColor);
const Style WarnBoxStyle = BoxStyle.BorderForeground(WarningColor);
const Style SuccessStyle = Style().Foreground(SuccessColor).Bold();
const Style MutedStyle = Style().Foreground(MutedColor);
const Style WarningStyle = Style().Foreground(WarningColor).Bold();
const Style ErrorStyle = Style().Foreground(ErrorColor).Bold();
const Style HelpStyle = Style().Foreground(MutedColor).MarginTop(1);
const Style HeaderStyle = Style().Bold().Foreground(WhiteColor).Background(PrimaryColor).Padding(0, 2);
const Style FooterStyle = Style().Foreground(MutedColor).Padding(1, 0);
const Style SuccessTextStyle = Style().Foreground(SuccessColor);
const Style ErrorTextStyle = Style().Foreground(ErrorColor);

const Style checkDoneStyle = Style().Foreground(SuccessColor);
const Style checkActiveStyle = Style().Foreground(PrimaryColor).Bold();
const Style checkPendingStyle = Style().Foreground(MutedColor);
const Style checkHintStyle = Style().Foreground(MutedColor).Italic();

namespace {

// Content wider than the box can be in this window is wrapped to the box's
// inner width first, so the frame keeps its right edge; the cut at width - 4
// only guards against what cannot wrap (a character wider than the box).
std::string RenderBoxFor(const Style& box, std::string_view text, int width) {
  // With no known width the text keeps its own line lengths and is neither wrapped nor cut.
  if (width < 1) return box.Render(text);
  const std::string fitted = tui::WrapLines(Spell(text), BoxInnerWidth(width));
  if (width <= 199) return box.MaxWidth(width - 4).Render(fitted);
  return box.Render(fitted);
}

}  // namespace

int BoxInnerWidth(int width) {
  if (width < 1) return 0;
  // The frame takes 2 columns and the side padding 4. A width of 80 gives 76 outside and 70
  // inside; 200 skips the margin and gives 194. Very narrow windows stop at 1, so wrapping has a
  // column to work with.
  const int outer = width <= 199 ? width - 4 : width;
  return std::max(outer - 2 - BoxStyle.padding_left() - BoxStyle.padding_right(), 1);
}

std::string RenderTitle(std::string_view text) { return TitleStyle.Render(text); }
std::string RenderSubtitle(std::string_view text) { return SubtitleStyle.Render(text); }
std::string RenderSuccessBox(std::string_view text) { return SuccessBoxStyle.Render(text); }
std::string RenderErrorBox(std::string_view text) { return ErrorBoxStyle.Render(text); }

std::string RenderHeader(std::string_view text) { return HeaderStyle.Width(80).Render(text); }

std::string RenderHeaderWithWidth(std::string_view text, int width) {
  return HeaderStyle.Width(std::max(width, 20)).Render(text);
}

std::string RenderBoxWithWidth(std::string_view text, int width) { return RenderBoxFor(BoxStyle, text, width); }
std::string RenderSuccessBoxWithWidth(std::string_view text, int width) {
  return RenderBoxFor(SuccessBoxStyle, text, width);
}
const Style& BoxStyleOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::kSuccess: return SuccessBoxStyle;
    case BoxKind::kError: return ErrorBoxStyle;
    case BoxKind::kWarn: return WarnBoxStyle;
    default: return BoxStyle;
  }
}

std::string RenderKindBoxWithWidth(BoxKind kind, std::string_view text, int width) {
  return RenderBoxFor(BoxStyleOf(kind), text, width);
}

std::string RenderErrorBoxWithWidth(std::string_view text, int width) {
  return RenderBoxFor(ErrorBoxStyle, text, width);
}
std::string RenderWarnBoxWithWidth(std::string_view text, int width) { return RenderBoxFor(WarnBoxStyle, text, width); }

std::string RenderSeparator(int width) {
  int n = width;
  // Width 100 gives 98 marks, 0 and 201 both give 78, and 15 gives 13, which is raised to 20.
  if (n < 1 || n > 200) n = 80;
  n = std::max(n - 2, 20);
  std::string rule;
  // The heavy rule mark takes three bytes in UTF-8, and the extra byte is for the line break.
  rule.reserve(static_cast<size_t>(n) * 3 + 1);
  for (int i = 0; i < n; ++i) rule += Glyph().rule;
  rule += '\n';
  return rule;
}

}  // namespace varo::screens
