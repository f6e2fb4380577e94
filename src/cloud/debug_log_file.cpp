#include "cloud/debug_log_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/models.h"
#include "core/redact.h"

namespace varo::cloud {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each rule character is one column but three bytes in UTF-8, so the width comes from repeating it
// 59 times. The padded titles in renderDebugLog add up to 59 as well, as in 16 + 25 + 18.
const std::string kDoubleRule = Repeat("\u2550", 59) + "\n";
const std::string kSingleRule = Repeat("\u2500", 59) + "\n";

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string Strftime(const std::tm& t, const char* format) {
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty string instead of
  // undefined buffer contents.
  std::size_t n = std::strftime(buf, sizeof buf, format, &t);
  return std::string(buf, n);
}

}  // namespace

std::string formatJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  bool inString = false;
  bool escaped = false;
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * depth), ' ');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escaped) {
      out += c;
      escaped = false;
      continue;
    }
    switch (c) {
      case '"':
        out += c;
        inString = !inString;
        break;
      case ',':
        out += c;
        if (!inString) newline();
        break;
      case ':':
        out += c;
        if (!inString && i + 1 < text.size() && text[i + 1] != ' ') out += ' ';
        break;
      case '{':
      case '[':
        out += c;
        if (!inString) {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        if (!inString) {
          if (depth > 0) --depth;
          newline();
        }
        out += c;
        break;
      case '\\':
        out += c;
        if (inString) escaped = true;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string renderDebugLog(const std::vector<DebugEntry>& entries, const std::tm& now) {
  std::string out;
  out += kDoubleRule;
  out += std::string(16, ' ') + "VARO NODE SETUP DEBUG LOG" + std::string(18, ' ') + "\n";
  out += kDoubleRule + "\n";
  out += fmt::format("Timestamp: {}\n", Strftime(now, "%Y-%m-%d %H:%M:%S"));
  out += fmt::format("Total API Calls: {}\n\n", entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DebugEntry& e = entries[i];
    out += kSingleRule;
    out += fmt::format("Call #{}\n", i + 1);
    out += fmt::format("Step: {}\n", e.Step);
    out += fmt::format("Method: {}\n", e.Method);
    out += fmt::format("URL: {}\n\n", e.URL);
    if (!e.ReqBody.empty()) {
      out += "Request Body:\n";
      std::string_view trimmed = TrimSpace(e.ReqBody);
      out += (!trimmed.empty() && trimmed[0] == '{') ? formatJSON(e.ReqBody) : e.ReqBody + "\n";
      out += "\n";
    }
    if (!e.Error.empty()) {
      out += fmt::format("ERROR:\n{}\n", e.Error);
    } else {
      out += fmt::format("Response Status: HTTP {}\n", e.StatusCode);
      if (!e.RespBody.empty()) {
        out += "Response Body:\n";
        std::string_view trimmed = TrimSpace(e.RespBody);
        bool json = !trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[');
        out += json ? formatJSON(e.RespBody) : e.RespBody + "\n";
      }
    }
    out += "\n";
  }
  out += kDoubleRule;
  out += std::string(20, ' ') + "END OF DEBUG LOG" + std::string(23, ' ') + "\n";
  out += kDoubleRule;
  // The entries mask what the client knows to be secret; what a server
  // answered may hold more (a token, a cookie, a key).
  return RedactSecrets(out);
}

Result<std::string> SaveDebugLogToFile(const std::vector<DebugEntry>& entries, std::string_view dir) {
  if (!IsDebugMode() || entries.empty()) return std::string();
  // Only into its own folder: anywhere else (the working directory) the
  // predictable name could be somebody's planted file or link.
  const std::string directory(dir);
  if (Error e = MkdirAll(directory, 0755)) return CodedError("E2001", e.message());
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  std::string path = directory + "/varo-setup-debug_" + Strftime(now, "%Y%m%d_%H%M%S") + ".log";
  if (Error e = WriteFileWithSync(path, renderDebugLog(entries, now), 0600)) return CodedError("E1003", e.message());
  // A log replaced within the same second keeps the mode it had.
  if (::chmod(path.c_str(), 0600) != 0) return CodedError("E1005", SystemError("chmod", path, errno).message());
  return path;
}

}  // namespace varo::cloud
