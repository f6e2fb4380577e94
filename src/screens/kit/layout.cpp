#include "screens/kit/layout.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "screens/kit/glyphs.h"
#include "tui/charset.h"
#include "tui/text_width.h"
#include "tui/wrap.h"

namespace varo::screens {
namespace {

// Cap that padToHeight puts on its text before padding; FitScreen does not use it.
constexpr int kMaxScreenLines = 80;
// Below the narrowest title bar, lines are left to the terminal's cut.
constexpr int kNarrowestWrap = 20;

// Length of the white-space character at s[i], or 0. White space is the
// ASCII set plus the Unicode spaces (NEL, no-break space, the Zs/Zl/Zp range).
size_t SpaceLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  char32_t cp = 0;
  const size_t n = tui::DecodeCodePoint(s, i, &cp);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

// Splits at runs of white space, line breaks included. The words are views into s, so its text
// must outlive them; blank input gives no words.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = SpaceLength(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && SpaceLength(s, i) == 0) ++i;
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Largest cut of at most `limit` bytes that does not split a UTF-8 character
// (a character longer than the limit is taken whole).
size_t CutPoint(std::string_view word, size_t limit) {
  if (word.size() <= limit) return word.size();
  // Steps back over continuation bytes (10xxxxxx) to the start of a character: with a limit of 20
  // and a two-byte character at bytes 19 and 20, the cut is 19.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  // The first character alone is longer than the limit. Taking it whole keeps the result above 0,
  // so a loop that removes the cut part always moves on.
  if (cut == 0) {
    cut = 1;
    while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
  }
  return cut;
}

// One piece of a screen being fitted: a block, or one blank line split off
// a block's edge or out of a blank block.
struct Unit {
  ScreenBlock::Kind kind;
  std::vector<std::string> lines;
  int rank = 0;
  bool blank = false;
  const ScreenBlock* block = nullptr;  // scrollable units
  bool kept = true;
  std::optional<std::vector<std::string>> compact = std::nullopt;  // decorative: the form it gives way to
  int area = 0;                                                    // scrollable: lines given to the area
  // An index into the unit list, so units must not be inserted or removed once the list is built;
  // Plan only clears kept.
  long owner = -1;  // edge blank line of a decorative block: that block's unit
};

bool IsBlankLine(std::string_view line) { return tui::StripAnsi(line).find_first_not_of(' ') == std::string::npos; }

std::vector<std::string> BlockLines(std::string_view text, int width, bool wrap) {
  std::vector<std::string> lines;
  for (std::string_view line : tui::SplitLines(text)) {
    // Measured in terminal columns after the codes are discounted by StringWidth, not in bytes;
    // only callers that pass wrap, here for essential blocks, get broken lines.
    if (wrap && width >= kNarrowestWrap && tui::StringWidth(line) > width) {
      for (std::string& piece : tui::WrapLine(line, width)) lines.push_back(std::move(piece));
    } else {
      lines.emplace_back(line);
    }
  }
  return lines;
}

// One padding unit per blank line of lines[from, to).
void AddBlankUnits(std::vector<Unit>& units, const std::vector<std::string>& lines, size_t from, size_t to,
                   long owner = -1) {
  for (size_t i = from; i < to; ++i) {
    units.push_back({ScreenBlock::Kind::kDecorative, {lines[i]}, kPaddingRank, true});
    units.back().owner = owner;
  }
}

std::vector<Unit> Units(const std::vector<ScreenBlock>& blocks, int width) {
  using Kind = ScreenBlock::Kind;
  std::vector<Unit> units;
  for (const ScreenBlock& b : blocks) {
    if (b.kind == Kind::kScrollable) {
      // Holds no lines of its own: its height is the block's chrome plus the area that Plan sets.
      units.push_back({Kind::kScrollable, {}, 0, false, &b});
      continue;
    }
    std::vector<std::string> lines = BlockLines(b.text, width, b.kind == Kind::kEssential);
    if (b.kind == Kind::kDecorative && b.compact) {
      // Its blank edges go when it takes its compact form.
      size_t first = 0;
      size_t last = lines.size();
      while (first < last && IsBlankLine(lines[first])) ++first;
      while (last > first && IsBlankLine(lines[last - 1])) --last;
      // For an all-blank block the range is reset to the start, so the unit is empty and its blank
      // lines all follow it.
      if (first == last) first = last = 0;
      // The index the block's unit will have once its leading blank lines are in: with 5 units so
      // far and 2 blank lines on top, it is 7.
      const long owner = static_cast<long>(units.size() + first);
      AddBlankUnits(units, lines, 0, first, owner);
      units.push_back({Kind::kDecorative,
                       {lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(last)},
                       b.rank,
                       false});
      units.back().compact = BlockLines(*b.compact, width, false);
      AddBlankUnits(units, lines, last, lines.size(), owner);
      continue;
    }
    const bool all_blank = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return IsBlankLine(l); });
    // A blank essential block is split too, so its lines become padding that can be dropped.
    // Blank(3) becomes three units that go one at a time.
    if (all_blank && (b.kind == Kind::kEssential || b.rank == kPaddingRank)) {
      AddBlankUnits(units, lines, 0, lines.size());
      continue;
    }
    if (all_blank) {  // a blank decorative block of another rank
      // Goes as a whole, and blank stays false so that it does not count as a neighbouring blank
      // line.
      units.push_back({Kind::kDecorative, std::move(lines), b.rank, false});
      continue;
    }
    // The loops below need no bounds check, because a line with content is known to exist here.
    size_t first = 0;
    size_t last = lines.size();
    while (IsBlankLine(lines[first])) ++first;
    while (IsBlankLine(lines[last - 1])) --last;
    // A decorative block's margins go with it.
    const bool decorative = b.kind == Kind::kDecorative;
    // An essential block's margins have no owner: they can be dropped singly while the block
    // stays.
    const long owner = decorative ? static_cast<long>(units.size() + first) : -1;
    AddBlankUnits(units, lines, 0, first, owner);
    units.push_back({b.kind,
                     {lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(last)},
                     decorative ? b.rank : 0,
                     false});
    AddBlankUnits(units, lines, last, lines.size(), owner);
  }
  return units;
}

// True when the nearest kept unit above or below units[i] is a blank line.
bool NextToBlank(const std::vector<Unit>& units, size_t i) {
  // Only the nearest kept unit on each side counts; dropped ones are passed over.
  for (size_t j = i; j-- > 0;) {
    if (units[j].kept) {
      if (units[j].blank) return true;
      break;
    }
  }
  for (size_t j = i + 1; j < units.size(); ++j) {
    if (units[j].kept) return units[j].blank;
  }
  return false;
}

// The decorative unit that gives way next, or units.size(): a blank line
// next to another blank line, then the lowest rank, then the lowest unit.
size_t NextToDrop(const std::vector<Unit>& units) {
  size_t best = units.size();
  auto key = [&](size_t i) {
    const Unit& u = units[i];
    // The smallest key goes first. The negated index settles ties in favour of the lower unit: of
    // two equal units at 3 and 9, -9 is smaller, so 9 goes.
    return std::tuple(u.blank && NextToBlank(units, i) ? 0 : 1, u.rank, -static_cast<long>(i));
  };
  for (size_t i = 0; i < units.size(); ++i) {
    if (!units[i].kept || units[i].kind != ScreenBlock::Kind::kDecorative) continue;
    if (best == units.size() || key(i) < key(best)) best = i;
  }
  return best;
}

// Decides which units stay and how tall each scrollable area is.
void Plan(std::vector<Unit>& units, int height) {
  using Kind = ScreenBlock::Kind;
  // Lines an area is given even when the window is too small for them.
  constexpr int kMinArea = 3;
  std::vector<Unit*> areas;
  for (Unit& u : units) {
    if (u.kind == Kind::kScrollable) areas.push_back(&u);
  }
  // With no window height nothing is dropped, and each area takes its limit, or what it wants if
  // it has none.
  if (height < 1) {
    for (Unit* a : areas) a->area = a->block->maxLines > 0 ? a->block->maxLines : std::max(a->block->want, kMinArea);
    return;
  }
  auto fixed_lines = [&] {
    int n = 0;
    for (const Unit& u : units) {
      if (!u.kept) continue;
      n += u.kind == Kind::kScrollable ? u.block->chrome : static_cast<int>(u.lines.size());
    }
    return n;
  };
  auto wanted = [&] {
    int n = 0;
    for (Unit* a : areas) {
      // A want of 8 with a limit of 5 counts as 5, with no limit as 8; a want and limit of 2 still
      // count as 3.
      int w = std::max(a->block->want, kMinArea);
      if (a->block->maxLines > 0) w = std::min(w, std::max(a->block->maxLines, kMinArea));
      n += w;
    }
    return n;
  };
  const int want = wanted();
  while (fixed_lines() + want > height) {
    const size_t victim = NextToDrop(units);
    // Nothing decorative is left, so the page stays taller than the window or the areas get less
    // than they want.
    if (victim == units.size()) break;
    if (Unit& v = units[victim]; v.compact) {
      // It stays in its compact form and gives way no further.
      v.lines = std::move(*v.compact);
      v.compact.reset();
      v.kind = Kind::kEssential;
    } else {
      v.kept = false;
    }
    // The block's blank edges leave with it, also when it only shrinks to its compact form.
    for (Unit& u : units) {
      if (u.owner == static_cast<long>(victim)) u.kept = false;
    }
  }
  // Water-fill the rest: every area at least 3 lines, at most its limit.
  int left = height - fixed_lines();
  std::vector<Unit*> open = areas;
  for (Unit* a : areas) a->area = kMinArea;
  left -= kMinArea * static_cast<int>(areas.size());
  // Example: 10 lines left for two areas at 3 lines, the first limited to 5. The share is 5; the
  // first takes 2 and closes, the second takes 5, then the last 3, ending at 5 and 11 lines.
  while (left > 0 && !open.empty()) {
    // At least 1, so that when fewer lines than areas are left the upper areas take one each and
    // the loop still ends.
    const int share = std::max(left / static_cast<int>(open.size()), 1);
    std::vector<Unit*> still;
    for (Unit* a : open) {
      if (left <= 0) break;
      int add = std::min(share, left);
      if (a->block->maxLines > 0) add = std::min(add, a->block->maxLines - a->area);
      // The room is negative when the limit is below kMinArea; the area then keeps its 3 lines.
      a->area += std::max(add, 0);
      left -= std::max(add, 0);
      if (a->block->maxLines <= 0 || a->area < a->block->maxLines) still.push_back(a);
    }
    open = std::move(still);
  }
}

}  // namespace

std::string SpellHelp(std::string_view help, int width) {
  // Text that needs no spelling is returned with its own line breaks, whatever the width.
  if (!tui::AsciiMode() || tui::IsAscii(help)) return std::string(help);
  const std::string spelled = Spell(help);
  // Spelled key names are longer than the symbols, so the items are split and joined anew to break
  // between items where possible; WrapLines then handles an item too wide on its own.
  if (width < 1) return spelled;
  constexpr std::string_view kSeparator = " | ";
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t at = spelled.find(kSeparator); at != std::string::npos; at = spelled.find(kSeparator, start)) {
    items.push_back(spelled.substr(start, at - start));
    start = at + kSeparator.size();
  }
  items.push_back(spelled.substr(start));
  return tui::WrapLines(JoinWithin(items, kSeparator, width), width);
}

std::string RenderHelp(std::string_view help, int width) { return HelpStyle.Render(SpellHelp(help, width)); }

std::string JoinWithin(const std::vector<std::string>& parts, std::string_view sep, int width) {
  std::string out;
  int used = 0;
  const int sep_width = tui::StringWidth(sep);
  for (size_t i = 0; i < parts.size(); ++i) {
    const int w = tui::StringWidth(parts[i]);
    if (i > 0) {
      // The separator is left out at a break. At width 20, two items of 9 columns and a separator
      // of 3 need 21, so the second starts a new line. Below kNarrowestWrap all stay on one line.
      if (width >= kNarrowestWrap && used + sep_width + w > width) {
        out += '\n';
        used = 0;
      } else {
        out += sep;
        used += sep_width;
      }
    }
    out += parts[i];
    used += w;
  }
  return out;
}

// Sets no kind, so it relies on the default kind of ScreenBlock being kEssential.
ScreenBlock Essential(std::string text) {
  ScreenBlock b;
  b.text = std::move(text);
  return b;
}

ScreenBlock Decorative(std::string text, int rank) {
  ScreenBlock b;
  b.kind = ScreenBlock::Kind::kDecorative;
  b.text = std::move(text);
  b.rank = rank;
  return b;
}

ScreenBlock Compactable(std::string text, std::string compact, int rank) {
  ScreenBlock b = Decorative(std::move(text), rank);
  b.compact = std::move(compact);
  return b;
}

ScreenBlock Blank(int n) {
  return Decorative(std::string(static_cast<size_t>(std::max(n, 1) - 1), '\n'), kPaddingRank);
}

// The function gets the lines of the area without the chrome but returns the complete drawing,
// chrome included. A maxLines of 0 means no limit.
ScreenBlock Scrollable(int chrome, int want, int maxLines, std::function<std::string(int lines)> render) {
  ScreenBlock b;
  b.kind = ScreenBlock::Kind::kScrollable;
  b.chrome = chrome;
  b.want = want;
  b.maxLines = maxLines;
  b.render = std::move(render);
  return b;
}

ScreenBlock BoxArea(BoxKind kind, std::string_view content, int width) {
  // The box's border and padding above and below the content.
  constexpr int kBoxChrome = 4;
  std::string wrapped = width < 1 ? Spell(content) : tui::WrapLines(Spell(content), BoxInnerWidth(width));
  // Serves as both want and limit, so spare window lines are not spent on a box that already shows
  // all its text.
  const int total = static_cast<int>(tui::SplitLines(wrapped).size());
  return Scrollable(kBoxChrome, total, total, [kind, wrapped = std::move(wrapped), total, width](int lines) {
    if (lines >= total) return TrimBlankLines(RenderKindBoxWithWidth(kind, wrapped, width));
    const auto all = tui::SplitLines(wrapped);
    std::string cut;
    // Keeps one line for the ellipsis: 10 lines of text in an area of 3 show the first two and the
    // mark.
    for (int i = 0; i < std::max(lines, 1) - 1; ++i) cut += std::string(all[static_cast<size_t>(i)]) + "\n";
    cut += Glyph().ellipsis;
    return TrimBlankLines(RenderKindBoxWithWidth(kind, cut, width));
  });
}

std::vector<ScreenBlock> PageTop(std::string_view header, std::string_view title, int width) {
  return {Essential(width < 1 ? RenderHeader(header) : RenderHeaderWithWidth(header, width)), Blank(),
          Essential(TitleStyle.Render(title))};
}

std::string Rule(int width) {
  std::string rule = RenderSeparator(width);
  // Removes one byte, so this depends on the separator ending in a line break; a multi-byte mark
  // at the end would be cut apart.
  rule.pop_back();
  return rule;
}

void AddProgress(std::vector<ScreenBlock>& blocks, std::string_view subtitle, std::string_view box,
                 std::string_view note, int width) {
  if (subtitle.empty()) {
    blocks.push_back(Blank(2));
  } else {
    blocks.push_back(Blank());
    // The subtitle can give way on a low window, while the note below the box is essential and
    // stays.
    blocks.push_back(Decorative(TrimBlankLines(SubtitleStyle.Render(subtitle))));
    blocks.push_back(Blank(3));
  }
  blocks.push_back(BoxArea(BoxKind::kNeutral, box, width));
  blocks.push_back(Blank(2));
  blocks.push_back(Essential(SubtitleStyle.Render(note)));
}

void AddResultBox(std::vector<ScreenBlock>& blocks, BoxKind kind, std::string_view content, int width) {
  // An error without a known width is shown as plain text with single blank lines around it
  // instead of a box.
  const bool plain = kind == BoxKind::kError && width < 1;
  blocks.push_back(Blank(plain ? 1 : 2));
  blocks.push_back(plain ? Essential(TrimBlankLines(ErrorTextStyle.Render(content))) : BoxArea(kind, content, width));
  blocks.push_back(Blank(plain ? 1 : 2));
}

std::string FitBox(const tui::Style& style, std::string_view text, int width, bool compact) {
  tui::Style box = compact ? style.MarginTop(0).MarginBottom(0).PaddingTop(0).PaddingBottom(0) : style;
  if (width < 1) return box.Render(text);
  // Wider windows get the text unwrapped and the box without a maximum width.
  const bool cut = width <= 199;
  // Inside: the cut (4), the frame (2) and the side padding.
  const int room = std::max(width - 4 - 2 - box.padding_left() - box.padding_right(), 10);
  const std::string wrapped = cut ? tui::WrapLines(text, room) : std::string(text);
  if (cut) box = box.MaxWidth(width - 4);
  return box.Render(wrapped);
}

int LineCount(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

// One height per scrollable block, in block order, chrome not counted.
std::vector<int> ScrollableHeights(const std::vector<ScreenBlock>& blocks, int width, int height) {
  std::vector<Unit> units = Units(blocks, width);
  Plan(units, height);
  std::vector<int> out;
  for (const Unit& u : units) {
    if (u.kind == ScreenBlock::Kind::kScrollable) out.push_back(u.area);
  }
  return out;
}

std::string FitScreen(const std::vector<ScreenBlock>& blocks, int width, int height) {
  std::vector<Unit> units = Units(blocks, width);
  Plan(units, height);
  std::string out;
  bool first = true;
  // Puts breaks between pieces only, so the page does not end in one and scroll the terminal by a
  // line.
  auto add = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  for (const Unit& u : units) {
    if (!u.kept) continue;
    if (u.kind == ScreenBlock::Kind::kScrollable) {
      add(u.block->render ? u.block->render(u.area) : std::string());
      continue;
    }
    for (const std::string& line : u.lines) add(line);
  }
  return out;
}

// Inner blank lines and the spaces within kept lines stay; text that is all blank gives "".
std::string TrimBlankLines(std::string_view text) {
  std::vector<std::string_view> lines = tui::SplitLines(text);
  size_t first = 0;
  size_t last = lines.size();
  while (first < last && IsBlankLine(lines[first])) ++first;
  while (last > first && IsBlankLine(lines[last - 1])) --last;
  std::string out;
  for (size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string limitLines(std::string_view text, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return std::string(text);
    ++pos;
  }
  // Text has more than n lines: keep everything before the n-th break.
  if (n <= 0) return std::string();
  // Leaves out the n-th break itself: "a\nb\nc" with n = 2 gives "a\nb".
  return std::string(text.substr(0, pos - 1));
}

std::string padToHeight(std::string_view text, int height) {
  std::string out = limitLines(text, kMaxScreenLines);
  if (height > 0) {
    const int lines = static_cast<int>(std::count(out.begin(), out.end(), '\n')) + 1;
    // Three lines at height 5 get two breaks. Text taller than the window is not cut to it, only
    // to the cap above.
    if (lines < height) out.append(static_cast<size_t>(height - lines), '\n');
  }
  return out;
}

bool isURL(std::string_view word) { return word.starts_with("http://") || word.starts_with("https://"); }

// Refills the text word by word, so line breaks in the input are lost. Lengths are bytes, not
// columns, so lines with multi-byte characters come out narrower than the limit.
std::string wrapText(std::string_view text, int width, std::string_view indent) {
  const std::vector<std::string_view> words = Fields(text);
  // Blank text comes back unchanged, without the indent.
  if (words.empty()) return std::string(text);

  const int base = width > 0 ? width : 120;
  // At width 80 with an indent of 2 a line holds 74 bytes; narrow widths still get 20.
  const size_t limit = static_cast<size_t>(std::max(base - static_cast<int>(indent.size()) - 4, 20));

  std::string out;
  std::string line;
  bool first = true;
  auto end_line = [&](std::string_view content) {
    if (!first) out += '\n';
    first = false;
    out += indent;
    out += content;
  };

  for (std::string_view word : words) {
    if (isURL(word)) {
      if (!line.empty()) end_line(line);
      // A link gets a line of its own and is not cut, even when it is longer than the limit.
      end_line(word);
      line.clear();
    } else if (word.size() > limit) {
      if (!line.empty()) end_line(line);
      size_t cut = CutPoint(word, limit);
      // With a limit of 74, a word of 150 bytes gives two full lines; the last 2 bytes stay in
      // line, where the next words can join them.
      while (cut < word.size()) {
        end_line(word.substr(0, cut));
        word.remove_prefix(cut);
        cut = CutPoint(word, limit);
      }
      line.assign(word);
    } else if (line.size() + (line.empty() ? 0 : 1) + word.size() <= limit) {
      if (!line.empty()) line += ' ';
      line += word;
    } else {
      // The line cannot be empty here, because a word within the limit always fits an empty line,
      // so no blank line is written.
      end_line(line);
      line.assign(word);
    }
  }
  if (!line.empty()) end_line(line);
  return out;
}

}  // namespace varo::screens
