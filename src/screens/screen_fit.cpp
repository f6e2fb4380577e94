/*
 * Wraps text to a window's width, draws it in styled boxes, titles and help lines, and cuts or
 * re-renders what is too tall. Box content passes through FitBoxContent before a style chosen by
 * BoxKind draws it; for a compact result box, CapLines runs between the two. A width below 1 means
 * the window size is not known yet and turns the wrapping off.
 */
#include "screens/screen_fit.h"

#include <algorithm>

#include "screens/styles.h"
#include "tui/wrap.h"
#include "tui/text_width.h"

namespace varo::screens {

int LineCount(std::string_view text) {
  // A trailing line break counts as the start of another line: "a\nb\n" gives 3.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string FitBoxContent(std::string_view content, int width) {
  if (width < 1) return std::string(content);
  // A width of 80 wraps at 70. The floor of 10 takes over below 20 columns, so a very narrow
  // window still gets text.
  return WrapToWidth(content, std::max(width - 10, 10));
}

std::string WrapToWidth(std::string_view text, int width) {
  if (width < 1) return std::string(text);
  std::string out;
  bool first = true;
  for (std::string_view line : tui::SplitLines(text)) {
    std::vector<std::string> pieces = tui::WrapLine(line, width);
    // An empty line must still add one piece, or the blank lines between paragraphs would vanish.
    if (pieces.empty()) pieces.emplace_back();
    for (const auto& piece : pieces) {
      if (!first) out += '\n';
      out += piece;
      first = false;
    }
  }
  return out;
}

std::string CompactBox(const tui::Style& style, std::string_view content, int width) {
  tui::Style compact = style.Padding(0, 2).MarginTop(0).MarginBottom(0);
  // From 200 columns up no maximum is set; the content is still wrapped to width - 10.
  if (width >= 1 && width <= 199) compact = compact.MaxWidth(width - 4);
  return compact.Render(FitBoxContent(content, width));
}

namespace {

const tui::Style& BoxStyleOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::kSuccess:
      return SuccessBoxStyle;
    case BoxKind::kError:
      return ErrorBoxStyle;
    case BoxKind::kWarn:
      return WarnBoxStyle;
    default:
      return BoxStyle;
  }
}

}  // namespace

std::string FittedBox(BoxKind kind, std::string_view content, int width, bool compact) {
  if (compact) return CompactBox(BoxStyleOf(kind), content, width);
  if (width < 1) return BoxStyleOf(kind).Render(content);
  const std::string fitted = FitBoxContent(content, width);
  switch (kind) {
    case BoxKind::kSuccess:
      return RenderSuccessBoxWithWidth(fitted, width);
    case BoxKind::kError:
      return RenderErrorBoxWithWidth(fitted, width);
    case BoxKind::kWarn:
      return RenderWarnBoxWithWidth(fitted, width);
    default:
      return RenderBoxWithWidth(fitted, width);
  }
}

std::string ResultBox(BoxKind kind, std::string_view content, int width, int height, bool compact,
                      int otherLines) {
  if (!compact) {
    if (kind == BoxKind::kError && width < 1) return ErrorTextStyle.Render(content);
    return FittedBox(kind, content, width);
  }
  // Two lines go to the compact box's top and bottom edges.
  const std::string capped = CapLines(FitBoxContent(content, width), height - otherLines - 2);
  return FittedBox(kind, capped, width, true);
}

std::string PageHeader(std::string_view text, int width) {
  return (width < 1 ? RenderHeader(text) : RenderHeaderWithWidth(text, width)) + "\n\n";
}

std::string PageTitle(std::string_view text, bool compact) {
  static const tui::Style kCompactTitle = TitleStyle.MarginTop(0).MarginBottom(0);
  return (compact ? kCompactTitle : TitleStyle).Render(text);
}

std::string HelpLine(std::string_view text, int width) { return HelpStyle.Render(WrapToWidth(text, width)); }

std::string CapLines(std::string_view content, int max) {
  max = std::max(max, 1);
  const auto lines = tui::SplitLines(content);
  // Five lines with max 3 become the first two and "…", so the mark counts towards the limit.
  if (static_cast<int>(lines.size()) <= max) return std::string(content);
  std::string out;
  for (int i = 0; i < max - 1; ++i) {
    out += lines[static_cast<size_t>(i)];
    out += '\n';
  }
  out += "…";
  return out;
}

std::string FirstThatFits(int height, int levels, const std::function<std::string(int level)>& render) {
  std::string text = render(0);
  if (height < 1) return text;
  // With height 10 and levels of 14, 11 and 9 lines, level 2 is returned. The last level is
  // returned even if it is still too tall.
  for (int level = 1; level < levels && LineCount(text) > height; ++level) text = render(level);
  return text;
}

}  // namespace varo::screens
