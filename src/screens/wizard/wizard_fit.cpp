/*
 * Turns a step's blocks into text that fits the window height. Each block carries a full form, a
 * compact form and a rank; FitBlocks joins them and, when the result is too tall, switches whole
 * ranks to their compact form, measuring the joined text again after each change. FitBox deals
 * with width and runs earlier, while a block's text is being made, so the line counts already
 * include its wrapping.
 */
#include "screens/wizard/wizard_fit.h"

#include <algorithm>
#include <functional>
#include <set>

#include "screens/kit/styles.h"
#include "tui/wrap.h"

namespace varo::screens::wizard {

Block Keep(std::string text) { return {text, text, 0}; }
Block Optional(std::string text, int rank) { return {std::move(text), "", rank}; }
Block Compactable(std::string full, std::string compact, int rank) {
  return {std::move(full), std::move(compact), rank};
}

void AddTitle(std::vector<Block>& blocks, std::string_view title) {
  blocks.push_back(Optional("\n", kBlank));
  blocks.push_back(Keep(TitleStyle.MarginTop(0).MarginBottom(0).Render(title) + "\n"));
  blocks.push_back(Optional("\n\n", kBlank));
}

void AddHelp(std::vector<Block>& blocks, int width, std::string_view help) {
  blocks.push_back(Optional("\n", kBlank));
  blocks.push_back(Keep(HelpStyle.MarginTop(0).Render(tui::WrapLines(help, width))));
}

std::string Subtitle(std::string_view text) { return SubtitleStyle.MarginBottom(0).Render(text); }

int LineCount(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Blocks of one rank change together. If ranks 7 and 5 both had to give way, 5 is tried in full
// first and kept if the text still fits, then 7. Rank 0 is never collected, so those blocks stay
// full even if the text remains too tall.
std::string FitBlocks(const std::vector<Block>& blocks, int height) {
  std::set<int> compacted;
  auto join = [&] {
    std::string s;
    for (const Block& b : blocks) s += compacted.count(b.giveWay) ? b.compact : b.full;
    return s;
  };
  std::string s = join();
  if (height < 1 || LineCount(s) <= height) return s;
  std::set<int, std::greater<>> ranks;
  for (const Block& b : blocks) {
    if (b.giveWay > 0) ranks.insert(b.giveWay);
  }
  for (int rank : ranks) {
    compacted.insert(rank);
    if (LineCount(join()) <= height) break;
  }
  // Give back what still fits, the most important rank first.
  const std::set<int> gaveWay = compacted;
  for (int rank : gaveWay) {
    compacted.erase(rank);
    if (LineCount(join()) > height) compacted.insert(rank);
  }
  return join();
}

std::string FitBox(const tui::Style& style, std::string_view text, int width, bool compact) {
  tui::Style box = compact ? style.MarginTop(0).MarginBottom(0).PaddingTop(0).PaddingBottom(0) : style;
  if (width < 1) return box.Render(text);
  // From 200 columns on, the box keeps its natural size and its lines are not wrapped. Below that,
  // width 80 with side padding of 2 leaves 80 - 4 - 2 - 4 = 70 columns for text, and very narrow
  // windows still get 10.
  const bool cut = width <= 199;
  // Inside: the cut (4), the frame (2) and the side padding.
  const int room = std::max(width - 4 - 2 - box.padding_left() - box.padding_right(), 10);
  const std::string wrapped = cut ? tui::WrapLines(text, room) : std::string(text);
  if (cut) box = box.MaxWidth(width - 4);
  return box.Render(wrapped);
}

}  // namespace varo::screens::wizard
