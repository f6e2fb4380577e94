// The API debug log file of a cloud attempt, written in debug mode.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/debug_entry.h"
#include "core/error.h"

namespace varo::cloud {

inline constexpr std::string_view kDebugLogDir = "/var/log/varo-node";

// Writes the entries to "<dir>/varo-setup-debug_YYYYMMDD_HHMMSS.log" (mode
// 0600). Returns the path, or empty text when debug mode is off or the list
// is empty. When `dir` cannot be made the log is not written anywhere else
// (E2001); a failed write is E1003.
Result<std::string> SaveDebugLogToFile(const std::vector<DebugEntry>& entries, std::string_view dir = kDebugLogDir);

// The whole log text for the entries at local time `now`.
std::string renderDebugLog(const std::vector<DebugEntry>& entries, const std::tm& now);

// Indents JSON-like text by two spaces per level in one pass, without
// requiring valid JSON.
std::string formatJSON(std::string_view text);

}  // namespace varo::cloud
