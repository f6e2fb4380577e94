// Masking of secrets before they reach a recorded exchange.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo::cloud {

// A JSON object text with the value of "password" replaced by "***",
// re-encoded compactly with sorted keys. Text that is not a JSON object is
// returned unchanged.
std::string maskPassword(std::string_view text);

// Set-Cookie header values as "[h1 h2 ...]" with each cookie value (the text
// between the first "=" and the next ";") replaced by "***".
std::string maskedSetCookieList(const std::vector<std::string>& headers);

// "[a b c]": the items joined by spaces inside brackets.
std::string bracketList(const std::vector<std::string>& items);

// JSON text of a value, compact, with "<", ">" and "&" escaped as \u003c,
// \u003e and \u0026 so that recorded bodies match what the service was sent.
template <class Json>
std::string compactJson(const Json& value) {
  std::string out;
  for (char c : value.dump(-1, ' ', false, Json::error_handler_t::replace)) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace varo::cloud
