/*
 * Builds parts of a PlainPage: body lines from text, a fallback page from a view, and key lists
 * for cursor moves.
 */
#include "tui/plain_page.h"

#include "tui/text_width.h"

namespace varo::tui {

void AddPlainLines(std::vector<std::string>& body, std::string_view text) {
  for (std::string_view line : SplitLines(text)) {
    // Sequences go first, so that spaces in front of a closing one become trailing and are cut.
    std::string plain = StripAnsi(line);
    while (!plain.empty() && plain.back() == ' ') plain.pop_back();
    if (plain.empty()) continue;
    body.push_back(std::move(plain));
  }
}

PlainPage PlainPageFromView(std::string_view view) {
  PlainPage page;
  page.ask = PlainAsk::kKeys;
  AddPlainLines(page.body, view);
  return page;
}

std::vector<std::string> MoveKeys(int from, int to, std::vector<std::string> then) {
  std::vector<std::string> keys;
  // At most one loop runs: from 2 to 0 gives "up", "up", then `then`.
  for (int i = from; i < to; ++i) keys.emplace_back("down");
  for (int i = from; i > to; --i) keys.emplace_back("up");
  for (std::string& k : then) keys.push_back(std::move(k));
  return keys;
}

}  // namespace varo::tui
