// One recorded HTTP exchange or event of a cloud attempt, kept for the API
// debug log. Secrets are masked before an entry is made.
#pragma once

#include <string>
#include <string_view>

namespace varo::cloud {

struct DebugEntry {
  std::string Step;
  std::string Method;
  std::string URL;
  std::string ReqBody;
  int StatusCode = 0;
  std::string RespBody;
  std::string Error;

  bool operator==(const DebugEntry&) const = default;
};

inline constexpr std::size_t kMaxRecordedResponse = 1024;
inline constexpr std::string_view kTruncatedMarker = "... (truncated)";

// A response text cut to its first 1024 bytes followed by "... (truncated)"
// when it is longer.
inline std::string TruncateResponse(std::string_view text) {
  if (text.size() <= kMaxRecordedResponse) return std::string(text);
  return std::string(text.substr(0, kMaxRecordedResponse)) + std::string(kTruncatedMarker);
}

}  // namespace varo::cloud
