#include "docker/log_buffer.h"

#include <algorithm>
#include <tuple>

namespace varo {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

}  // namespace

bool MatchesFilter(std::string_view text, std::string_view filter) {
  if (filter.empty()) return true;
  return std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                     [](char a, char b) { return Fold(a) == Fold(b); }) != text.end();
}

void LogBuffer::Add(LogLine line) {
  auto& lines = lines_.at(static_cast<std::size_t>(line.container));
  if (line.timeNs == 0 && !lines.empty()) line.timeNs = lines.back().timeNs;
  lines.push_back(std::move(line));
  if (lines.size() > kMaxLinesPerContainer) lines.pop_front();
  ++version_;
}

std::vector<const LogLine*> LogBuffer::Select(int container, std::string_view filter) const {
  std::vector<const LogLine*> out;
  auto take = [&](const std::deque<LogLine>& lines) {
    for (const LogLine& l : lines) {
      if (MatchesFilter(l.text, filter)) out.push_back(&l);
    }
  };
  if (container != kAllContainers) {
    take(lines_.at(static_cast<std::size_t>(container)));
    return out;
  }
  // Each history is in order already: merging the three sorted runs keeps
  // a container's lines in the order it wrote them.
  std::size_t end[3] = {};
  for (std::size_t c = 0; c < lines_.size(); ++c) {
    take(lines_[c]);
    end[c] = out.size();
  }
  auto earlier = [](const LogLine* a, const LogLine* b) {
    return std::tie(a->timeNs, a->seq) < std::tie(b->timeNs, b->seq);
  };
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end[0]),
                     out.begin() + static_cast<std::ptrdiff_t>(end[1]), earlier);
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end[1]),
                     out.begin() + static_cast<std::ptrdiff_t>(end[2]), earlier);
  return out;
}

}  // namespace varo
