// The lines the logs view keeps: a bounded history per container, shown
// for one container or for all three merged in time order, optionally
// narrowed to the lines that contain a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "docker/log_stream.h"

namespace varo {

// The choice that shows every container's lines together.
inline constexpr int kAllContainers = 3;

// Whether `text` contains `filter`, ASCII letters compared without case;
// an empty filter matches every line.
bool MatchesFilter(std::string_view text, std::string_view filter);

class LogBuffer {
 public:
  static constexpr std::size_t kMaxLinesPerContainer = 5000;

  // Adds a line to its container's history, dropping the oldest line once
  // it holds kMaxLinesPerContainer. A line without a time takes the time
  // of the line before it, so it stays in its place when merged.
  void Add(LogLine line);
  std::size_t Size(int container) const { return lines_.at(static_cast<std::size_t>(container)).size(); }
  // Changes with every Add: a selection taken earlier is stale.
  std::uint64_t Version() const { return version_; }

  // The lines of `container` (kAllContainers: all three merged by time,
  // equal times in order of arrival) that match `filter`, oldest first.
  // Valid until the next Add.
  std::vector<const LogLine*> Select(int container, std::string_view filter) const;

 private:
  std::array<std::deque<LogLine>, 3> lines_;
  std::uint64_t version_ = 0;
};

}  // namespace varo
