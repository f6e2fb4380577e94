#include "node/redact.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/file_util.h"
#include "varo/build_config.h"

namespace varo {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::array<std::string_view, 6> kSecretWords = {"password", "passwd", "token", "secret", "apikey",
                                                          "api_key"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool LooksSecret(std::string_view name) {
  const std::string lower = Lower(name);
  for (auto word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// The level of the quote at `pos`: how many backslashes escape it (0 for
// JSON itself, 1 inside a JSON string, 3 two strings deep, ...).
std::size_t QuoteLevel(std::string_view line, std::size_t pos) {
  std::size_t n = 0;
  while (n < pos && line[pos - n - 1] == '\\') ++n;
  return n;
}

// The next quote of `level` at or after `from`, npos when there is none.
std::size_t NextQuote(std::string_view line, std::size_t from, std::size_t level) {
  for (auto q = line.find('"', from); q != std::string_view::npos; q = line.find('"', q + 1)) {
    if (QuoteLevel(line, q) == level) return q;
  }
  return std::string_view::npos;
}

std::size_t SkipSpaces(std::string_view line, std::size_t i) {
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// "name": "value" anywhere in the line, for names that look secret, also
// inside JSON that was escaped into a string ({\"password\":\"x\"}).
std::string MaskJsonMembers(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t open = line.find('"'); open != std::string_view::npos; open = line.find('"', open + 1)) {
    const std::size_t level = QuoteLevel(line, open);
    const std::size_t close = NextQuote(line, open + 1, level);
    if (close == std::string_view::npos) break;
    const std::string_view key = line.substr(open + 1, close - level - open - 1);
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsNameChar) || !LooksSecret(key)) continue;
    std::size_t j = SkipSpaces(line, close + 1);
    if (j >= line.size() || line[j] != ':') continue;
    j = SkipSpaces(line, j + 1) + level;  // the value's opening quote
    if (j >= line.size() || line[j] != '"' || QuoteLevel(line, j) != level) continue;
    const std::size_t vend = NextQuote(line, j + 1, level);
    if (vend == std::string_view::npos) break;
    out.append(line.substr(copied, j + 1 - copied));
    out += kMask;
    copied = vend - level;
    open = vend;
  }
  out.append(line.substr(copied));
  return out;
}

// NAME=value and name: value lines (an optional "- " list marker and
// "export " first), for names that look secret.
std::string MaskSetting(const std::string& line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (line.compare(start, 2, "- ") == 0) start += 2;
  if (line.compare(start, 7, "export ") == 0) start += 7;
  std::size_t end = start;
  while (end < line.size() && IsNameChar(line[end])) ++end;
  if (end == start || end >= line.size()) return line;
  std::size_t sep = end;
  while (sep < line.size() && line[sep] == ' ') ++sep;
  if (sep >= line.size() || (line[sep] != '=' && line[sep] != ':')) return line;
  if (!LooksSecret(std::string_view(line).substr(start, end - start))) return line;
  std::size_t value = sep + 1;
  while (value < line.size() && line[value] == ' ') ++value;
  if (value >= line.size()) return line;
  return line.substr(0, value) + std::string(kMask);
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' ||
         c == '+' || c == '/' || c == '=';
}

// Where a value that is not quoted ends: at white space, a quote, a
// backslash (an escaped quote) or the punctuation that separates settings.
bool EndsBareValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || std::string_view("\"'\\,;&)]}>").find(c) != std::string_view::npos;
}

// name=value and name: value anywhere in a line (a log line's text after the
// Compose prefix and time stamp, a URL's query), for names that look secret:
// the value up to its end (a quoted one up to its quote) is masked.
void MaskInlineSettings(std::string& line) {
  for (std::size_t i = 0; i < line.size();) {
    if (!IsNameChar(line[i]) || (i > 0 && IsNameChar(line[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && IsNameChar(line[end])) ++end;
    const bool secret = LooksSecret(std::string_view(line).substr(i, end - i));
    i = end;
    std::size_t sep = SkipSpaces(line, end);
    if (!secret || sep >= line.size() || (line[sep] != '=' && line[sep] != ':')) continue;
    std::size_t value = SkipSpaces(line, sep + 1);
    std::size_t vend = value;
    if (value < line.size() && (line[value] == '"' || line[value] == '\'')) {
      const char quote = line[value++];
      vend = line.find(quote, value);
      if (vend == std::string::npos) vend = line.size();
    } else {
      while (vend < line.size() && !EndsBareValue(line[vend])) ++vend;
    }
    if (vend == value) continue;
    line.replace(value, vend - value, kMask);
    i = value + kMask.size();
  }
}

// The user information of a URL's password: scheme://user:pass@host.
void MaskUrlPasswords(std::string& line) {
  for (std::size_t pos = line.find("://"); pos != std::string::npos; pos = line.find("://", pos + 3)) {
    const std::size_t user = pos + 3;
    std::size_t end = user;
    while (end < line.size() && !EndsBareValue(line[end]) && std::string_view("/?#@").find(line[end]) == std::string_view::npos) {
      ++end;
    }
    if (end >= line.size() || line[end] != '@') continue;
    const std::size_t colon = line.find(':', user);
    if (colon >= end || colon + 1 == end) continue;
    line.replace(colon + 1, end - colon - 1, kMask);
  }
}

// "Bearer <token>", "Authorization: <scheme> <credentials>" (Basic and any
// other scheme) and JSON web tokens ("eyJ...").
void MaskTokens(std::string& line) {
  const std::string lower = Lower(line);
  auto mark = [&line](std::size_t start) {
    std::size_t end = start;
    while (end < line.size() && IsTokenChar(line[end])) ++end;
    if (end > start && line.compare(start, end - start, kMask) != 0) {
      line.replace(start, end - start, std::string(end - start, '\x01'));
    }
  };
  for (std::size_t pos = lower.find("bearer "); pos != std::string::npos; pos = lower.find("bearer ", pos + 1)) {
    mark(pos + 7);
  }
  for (std::size_t pos = lower.find("authorization"); pos != std::string::npos;
       pos = lower.find("authorization", pos + 1)) {
    // The header's name, then ":" or "=" with quotes and spaces around it,
    // then the scheme and one space.
    std::size_t i = pos + 13;
    while (i < line.size() && std::string_view("\"'\\ ").find(line[i]) != std::string_view::npos) ++i;
    if (i >= line.size() || (line[i] != ':' && line[i] != '=')) continue;
    ++i;
    while (i < line.size() && std::string_view("\"'\\ ").find(line[i]) != std::string_view::npos) ++i;
    std::size_t scheme = i;
    while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
    if (i == scheme || i >= line.size() || line[i] != ' ') continue;
    mark(i + 1);
  }
  for (std::size_t pos = line.find("eyJ"); pos != std::string::npos; pos = line.find("eyJ", pos + 1)) {
    std::size_t end = pos;
    while (end < line.size() && IsTokenChar(line[end])) ++end;
    if (end - pos >= 16) line.replace(pos, end - pos, std::string(end - pos, '\x01'));
  }
  // Collapse each run of markers into one mask.
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '\x01') {
      out.push_back(line[i++]);
      continue;
    }
    while (i < line.size() && line[i] == '\x01') ++i;
    out += kMask;
  }
  line = std::move(out);
}

}  // namespace

std::string RedactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string line = MaskSetting(MaskJsonMembers(text.substr(0, nl)));
    MaskInlineSettings(line);
    MaskUrlPasswords(line);
    MaskTokens(line);
    out += line;
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(nl + 1);
  }
  ReplaceAll(out, build::kMessagingPassword, kMask);
  return out;
}

}  // namespace varo
