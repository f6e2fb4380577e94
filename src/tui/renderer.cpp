#include "tui/renderer.h"

#include <fmt/format.h>

#include <deque>
#include <optional>
#include <utility>

#include "tui/charset.h"
#include "tui/plain_page.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Takes every focus mark out of a line; the first one's column, or -1 when
// it had none.
int TakeFocusMark(std::string& line) {
  const size_t at = line.find(kFocusMark);
  if (at == std::string::npos) return -1;
  for (size_t i = at; i != std::string::npos; i = line.find(kFocusMark, i)) line.erase(i, kFocusMark.size());
  return StringWidth(std::string_view(line).substr(0, at));
}

// The view's lines as they will appear: control characters dropped, cut at
// the width, at most `height` of them (the last ones). `focus` is where the
// first focus mark on them was (line, column), when there was one.
std::vector<std::string> FitLines(std::string_view view, Size size, std::optional<Renderer::Position>& focus) {
  focus.reset();
  std::vector<std::string> lines;
  if (size.width <= 0 || size.height <= 0) return lines;
  const bool ascii = AsciiMode();
  for (std::string_view raw : SplitLines(view)) {
    std::string clean;
    clean.reserve(raw.size());
    for (char ch : raw) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != 0x1b) || c == 0x7f) continue;
      clean.push_back(ch);
    }
    if (const int column = TakeFocusMark(clean); column >= 0 && !focus) {
      focus = Renderer::Position{static_cast<int>(lines.size()), std::min(column, size.width - 1)};
    }
    if (ascii && !IsAscii(clean)) clean = ToAscii(clean, AsciiForm::kSameWidth);
    lines.push_back(StringWidth(clean) > size.width ? TruncateWidth(clean, size.width) : std::move(clean));
  }
  if (static_cast<int>(lines.size()) > size.height) {
    const int cut = static_cast<int>(lines.size()) - size.height;
    lines.erase(lines.begin(), lines.end() - size.height);
    if (focus && focus->line < cut) focus.reset();
    if (focus) focus->line -= cut;
  }
  return lines;
}

void AppendLine(std::string& out, int row, const std::string& line, int width) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
  out += line;
  out += "\x1b[0m";
  // With wrapping off the cursor stays on the last column after a full line,
  // where erasing would remove the last character.
  if (StringWidth(line) < width) out += "\x1b[K";
}

// One character of a line with the colour and attribute sequences in force
// where it is drawn (those since the last reset, as written).
struct Cell {
  std::string_view style;
  std::string_view text;  // the character and the combining marks after it
  int width = 0;
  bool operator==(const Cell&) const = default;
};

// The line's cells, or nothing when it holds an escape sequence other than
// a colour or attribute one (its effect is not known here). The cells' styles
// are kept in `styles`, one entry each time the style changes.
std::optional<std::vector<Cell>> Cells(std::string_view line, std::deque<std::string>& styles) {
  std::vector<Cell> cells;
  cells.reserve(line.size());
  std::string style;
  std::string_view kept;  // `style` as last stored
  bool changed = false;
  bool ok = true;
  ForEachCell(line, [&](std::string_view bytes, int width, bool is_escape) {
    if (!ok) return;
    if (is_escape) {
      if (bytes.size() < 3 || bytes[1] != '[' || bytes.back() != 'm') {
        ok = false;
      } else if (bytes == "\x1b[0m" || bytes == "\x1b[m") {
        style.clear();
        changed = true;
      } else {
        style += bytes;
        changed = true;
      }
    } else if (width > 0) {
      if (changed) {
        kept = style.empty() ? std::string_view() : std::string_view(styles.emplace_back(style));
        changed = false;
      }
      cells.push_back({kept, bytes, width});
    } else if (!cells.empty()) {
      // A combining mark belongs to the character before it.
      const char* begin = cells.back().text.data();
      cells.back().text = std::string_view(begin, static_cast<size_t>(bytes.data() + bytes.size() - begin));
    } else {
      ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return cells;
}

int CellsWidth(const std::vector<Cell>& cells, size_t from, size_t to) {
  int w = 0;
  for (size_t i = from; i < to; ++i) w += cells[i].width;
  return w;
}

// The bytes that turn the drawn line `before` into `after` by rewriting only
// the run of characters that differ; nothing when the lines cannot be
// compared cell by cell.
std::optional<std::string> ChangedCells(int row, const std::string& before, const std::string& after) {
  std::deque<std::string> styles;
  const auto old_cells = Cells(before, styles);
  const auto new_cells = Cells(after, styles);
  if (!old_cells || !new_cells) return std::nullopt;
  const auto& o = *old_cells;
  const auto& n = *new_cells;
  size_t prefix = 0;
  while (prefix < o.size() && prefix < n.size() && o[prefix] == n[prefix]) ++prefix;
  const int old_width = CellsWidth(o, 0, o.size());
  const int new_width = CellsWidth(n, 0, n.size());
  // The unchanged end stays only where it sits in the same columns.
  size_t suffix = 0;
  if (old_width == new_width) {
    while (suffix < o.size() - prefix && suffix < n.size() - prefix &&
           o[o.size() - 1 - suffix] == n[n.size() - 1 - suffix]) {
      ++suffix;
    }
  }
  std::string out;
  if (prefix == n.size() && prefix == o.size()) return out;  // only invisible sequences differ
  const size_t end = n.size() - suffix;

  // The runs of new cells to write. Where the characters between the
  // unchanged ends sit in the same columns before and after (a bar filling,
  // a clock ticking), each changed run is written apart, and unchanged
  // characters are skipped unless a cursor move would cost more than them.
  constexpr size_t kMinSkip = 4;
  std::vector<std::pair<size_t, size_t>> runs;
  bool aligned = o.size() == n.size();
  for (size_t i = prefix; aligned && i < end; ++i) aligned = o[i].width == n[i].width;
  if (aligned) {
    for (size_t i = prefix; i < end; ++i) {
      if (o[i] == n[i]) continue;
      if (!runs.empty() && i - runs.back().second < kMinSkip) {
        runs.back().second = i + 1;
      } else {
        runs.emplace_back(i, i + 1);
      }
    }
  } else {
    runs.emplace_back(prefix, end);
  }

  for (const auto& [from, to] : runs) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", row + 1, CellsWidth(n, 0, from) + 1);
    std::string_view style;
    for (size_t i = from; i < to; ++i) {
      if (n[i].style != style) {
        if (!style.empty()) out += "\x1b[0m";
        style = n[i].style;
        out += style;
      }
      out += n[i].text;
    }
    if (!style.empty()) out += "\x1b[0m";
  }
  if (new_width < old_width) out += "\x1b[K";
  return out;
}

// Rewrites row `row` from `before` to `after` with the fewer bytes: the
// changed characters only, or the whole line.
void AppendChange(std::string& out, int row, const std::string& before, const std::string& after, int width) {
  std::string whole;
  AppendLine(whole, row, after, width);
  const auto cells = ChangedCells(row, before, after);
  out += cells && cells->size() < whole.size() ? *cells : whole;
}

}  // namespace

void Renderer::Resize(Size size) {
  size_ = size;
  full_ = true;
}

std::string Renderer::Frame(std::string_view view) {
  std::optional<Position> focus;
  std::vector<std::string> next = FitLines(view, size_, focus);
  std::string out;
  if (full_) {
    out = "\x1b[0m\x1b[H\x1b[2J";
    for (size_t i = 0; i < next.size(); ++i) AppendLine(out, static_cast<int>(i), next[i], size_.width);
    full_ = false;
  } else {
    for (size_t i = 0; i < next.size(); ++i) {
      if (i < lines_.size()) {
        if (lines_[i] != next[i]) AppendChange(out, static_cast<int>(i), lines_[i], next[i], size_.width);
        continue;
      }
      AppendLine(out, static_cast<int>(i), next[i], size_.width);
    }
    if (next.size() < lines_.size()) {
      fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", next.size() + 1);
    }
  }
  lines_ = std::move(next);
  // The cursor goes back to the focused item after the lines are written,
  // and moves when the focus moves.
  if (focus && (!out.empty() || focus != focus_)) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", focus->line + 1, focus->column + 1);
  }
  focus_ = focus;
  return out;
}

}  // namespace varo::tui
