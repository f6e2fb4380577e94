#include "tui/plain_page.h"

#include "tui/text_width.h"

namespace varo::tui {

PlainPage PlainPageFromView(std::string_view view) {
  PlainPage page;
  page.ask = PlainAsk::kKeys;
  for (std::string_view line : SplitLines(view)) {
    std::string text = StripAnsi(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) continue;
    page.body.push_back(std::move(text));
  }
  return page;
}

std::vector<std::string> MoveKeys(int from, int to, std::vector<std::string> then) {
  std::vector<std::string> keys;
  for (int i = from; i < to; ++i) keys.emplace_back("down");
  for (int i = from; i > to; --i) keys.emplace_back("up");
  for (std::string& k : then) keys.push_back(std::move(k));
  return keys;
}

}  // namespace varo::tui
