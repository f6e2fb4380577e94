#include "screens/home/what_is_varo.h"

#include <fmt/format.h>

#include <algorithm>

#include "node/node_env.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "tui/round.h"

namespace varo::screens {
namespace {

// Used for both viewports until a window size is known; wrapText falls back to the same 120
// columns when its width is 0.
constexpr int kViewportWidth = 120;
constexpr int kHeaderHeight = 8;
constexpr int kDescriptionHeight = 18;

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Outer blank lines are left out, so the breaks buildVaroHeaerContent puts after its last section
// add no height. Empty text still counts as one line.
size_t PlainLineCount(std::string_view text) {
  const std::string trimmed = TrimBlankLines(text);
  return static_cast<size_t>(std::count(trimmed.begin(), trimmed.end(), '\n')) + 1;
}

std::string Heading(std::string_view name) {
  static const tui::Style kHeading = tui::Style().Bold().Foreground(PrimaryColor);
  return kHeading.Render(name);
}

// Without a known width the box takes the size of its text.
std::string Boxed(std::string_view text, int width) {
  return width < 1 ? BoxStyle.Render(text) : RenderBoxWithWidth(text, width);
}

// Lines of a box drawn around its content: borders and vertical padding.
constexpr int kBoxChrome = 4;

}  // namespace

WhatIsVARO::WhatIsVARO(std::shared_ptr<const VaroInfo> content)
    : info(std::move(content)),
      viewport(kViewportWidth, kDescriptionHeight),
      headerViewPort(kViewportWidth, kHeaderHeight) {
  if (!info) info = std::make_shared<const VaroInfo>();
  viewport.SetContent(buildContent());
  headerViewPort.SetContent(buildVaroHeaerContent());
}

std::unique_ptr<WhatIsVARO> NewWhatIsVARO(std::shared_ptr<NodeEnv> /*env*/) {
  // The compiled-in content, copied when the page opens (an empty record
  // when it cannot be read).
  return std::make_unique<WhatIsVARO>(std::make_shared<const VaroInfo>(LoadVaroInfo()));
}

// wrapText keeps 4 columns free of the width it is given, so 4 are added to the box's inner width
// to make the text fill it exactly. With no window size the 0 is passed on and wrapText uses its
// own default.
std::string WhatIsVARO::buildVaroHeaerContent() const {
  std::string s;
  for (const Section& section : info->VaroHeader) {
    s += Heading(section.Name);
    s += "\n";
    // Wrapped to the width of the box it is shown in.
    s += wrapText(Trim(section.Content), width < 1 ? width : BoxInnerWidth(width) + 4, "");
    s += "\n\n";
  }
  return s;
}

std::string WhatIsVARO::buildContent() const {
  std::string s;
  s += TitleStyle.Padding(0, 0).Render(info->WhatIsVARO.Title);
  s += "\n";
  s += info->WhatIsVARO.Description;
  s += "\n";
  for (const Section& section : info->WhatIsVARO.Sections) {
    // A section without a name is left out whole, its items and content too.
    if (section.Name.empty()) continue;
    s += Heading(section.Name);
    s += ":\n";
    // Items win over content: a section that has both shows only its list.
    if (!section.Items.empty()) {
      const std::string& bullet = section.BulletChar.empty() ? std::string(Glyph().bullet) : section.BulletChar;
      for (const std::string& item : section.Items) s += "  " + bullet + " " + item + "\n";
    } else if (!section.Content.empty()) {
      // Indents each line of the content by two spaces: "a\nb" becomes "  a\n  b\n". Content that
      // ends in a break gives one more line holding only the indent.
      size_t start = 0;
      while (true) {
        const size_t nl = section.Content.find('\n', start);
        s += "  " + section.Content.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    s += "\n";
  }
  return s;
}

Step WhatIsVARO::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    // The size is stored first because the build functions, blocks and descriptionLayout all read
    // it.
    width = size->width;
    height = size->height;
    const int inner = width < 1 ? kViewportWidth : BoxInnerWidth(width);
    headerViewPort.SetWidth(inner);
    headerViewPort.SetContent(buildVaroHeaerContent());
    // Notes that wrap to more lines than the block has get the lines they need.
    headerViewPort.SetHeight(std::max(kHeaderHeight, static_cast<int>(PlainLineCount(buildVaroHeaerContent()))));
    viewport.SetWidth(inner);
    viewport.SetContent(buildContent());
    // Must come last: the layout counts the lines of the new content and draws the header block at
    // its new height to see what is left.
    viewport.SetHeight(descriptionLayout().lines);
    return {};
  }
  if (auto key = msg.As<tui::KeyMsg>()) {
    const std::string& k = key->key;
    if (k == "up" || k == "k") {
      viewport.LineUp();
    } else if (k == "down" || k == "j") {
      viewport.LineDown();
    } else if (k == "pgup" || k == "b") {
      if (!viewport.AtTop()) viewport.PageUp();
    } else if (k == "pgdown" || k == "f" || k == " ") {
      viewport.PageDown();
    } else if (k == "home" || k == "g") {
      viewport.GotoTop();
    } else if (k == "end" || k == "G") {
      viewport.GotoBottom();
    } else if (k == "enter" || k == "esc" || k == "q") {
      return Go(ToMainMenu{}, tui::ClearScreen());
    } else if (k == "ctrl+c") {
      return tui::Quit();
    } else {
      return viewport.Update(msg);
    }
    return {};
  }
  return viewport.Update(msg);
}

std::vector<ScreenBlock> WhatIsVARO::blocks(ScrollSlot slot) const {
  constexpr std::string_view kTitle = "  WHAT IS VARO?  ";
  // The description takes the lines the window has left; before any window
  // size it keeps the height it was created with.
  const int natural = height < 1 ? viewport.height() : 0;
  std::vector<ScreenBlock> out = {
      Essential(width < 1 ? RenderHeader(kTitle) : RenderHeaderWithWidth(kTitle, width)),
      Decorative(Boxed(headerViewPort.View(), width)),
      Blank(),
      Scrollable(kBoxChrome, 8, natural,
                 [this](int lines) {
                   tui::Viewport shown = viewport;
                   shown.SetHeight(lines);
                   return TrimBlankLines(Boxed(shown.View(), width));
                 }),
      Blank(),
  };
  if (slot == ScrollSlot::kBlank) out.push_back(Decorative(" ", kLastDecorationRank));
  if (slot == ScrollSlot::kScrollLine) {
    static const tui::Style kMuted = tui::Style().Foreground(MutedColor);
    static const tui::Style kMarker = tui::Style().Bold().Foreground(InfoColor);
    const long percent = tui::RoundToLong(viewport.ScrollPercent() * 100.0);
    out.push_back(Essential(kMuted.Render(Spell("  Scroll: ↑/↓ or j/k • PgUp/PgDn • Home/End • ")) +
                            kMarker.Render("#") + kMuted.Render(fmt::format(" {}%", percent))));
  }
  out.push_back(Essential(RenderHelp("Enter/Esc: Back to Main Menu • Ctrl+C: Quit", width)));
  return out;
}

WhatIsVARO::DescriptionLayout WhatIsVARO::descriptionLayout() const {
  const int content = viewport.TotalLineCount();
  // front() is valid because blocks puts in exactly one scrollable block, and Plan does not drop
  // those.
  const int without = ScrollableHeights(blocks(ScrollSlot::kNone), width, height).front();
  if (content <= without) return {ScrollSlot::kNone, without};
  // The scroll line takes a line, which can make decoration give way and the
  // area grow until the description fits after all: the line then stays,
  // blank, so that the page keeps the layout it was sized for.
  const int with = ScrollableHeights(blocks(ScrollSlot::kScrollLine), width, height).front();
  // With 15 lines of content, 8 lines without the scroll line and 19 with it, the slot is kBlank.
  // Before any window size both measurements give the created height of 18, so longer content gets
  // the scroll line.
  return {content > with ? ScrollSlot::kScrollLine : ScrollSlot::kBlank, with};
}

std::string WhatIsVARO::View() const { return FitScreen(blocks(descriptionLayout().slot), width, height); }

tui::PlainPage WhatIsVARO::Plain() const {
  tui::PlainPage page;
  page.title = "What is VARO?";
  tui::AddPlainLines(page.body, buildVaroHeaerContent());
  tui::AddPlainLines(page.body, buildContent());
  page.choices.push_back({"Back to the main menu", {"esc"}});
  page.back = {"esc"};
  return page;
}

}  // namespace varo::screens
