/*
 * Hides passwords and cookie values in text bound for the debug log, and formats lists for it.
 */
#include "cloud/masking.h"

#include <nlohmann/json.hpp>

#include "core/json_util.h"

namespace varo::cloud {

std::string maskPassword(std::string_view text) {
  // nlohmann::json keeps object keys sorted, as the re-encoding wants.
  if (CheckJsonDepth(text)) return std::string(text);
  // With exceptions switched off, a parse failure yields a discarded value, so malformed text
  // takes the unchanged path below.
  nlohmann::json obj = nlohmann::json::parse(text, nullptr, false);
  if (obj.is_discarded() || !obj.is_object()) return std::string(text);
  if (obj.contains("password")) obj["password"] = "***";
  return compactJson(obj);
}

std::string maskedSetCookieList(const std::vector<std::string>& headers) {
  std::vector<std::string> masked;
  for (const std::string& h : headers) {
    std::size_t eq = h.find('=');
    if (eq == std::string::npos) {
      masked.push_back(h);
      continue;
    }
    // Attributes after the value survive: "sid=abc; Path=/" becomes "sid=***; Path=/", and without
    // a semicolon everything after the equals sign is hidden.
    std::size_t semi = h.find(';', eq);
    masked.push_back(h.substr(0, eq + 1) + "***" + (semi == std::string::npos ? "" : h.substr(semi)));
  }
  return bracketList(masked);
}

std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace varo::cloud
