#include "core/redact.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/file_util.h"
#include "varo/build_config.h"

namespace varo {

namespace {

constexpr std::string_view kMask = "***";
// User information as the Docker daemon masks it in its proxy settings.
constexpr std::string_view kDockerMask = "xxxxx:xxxxx";
// Parts of a name that make its value secret.
constexpr std::array<std::string_view, 13> kSecretWords = {"password",    "passwd",     "passphrase",  "token",
                                                           "secret",      "apikey",     "api_key",     "api-key",
                                                           "private_key", "privatekey", "private-key", "device_ss",
                                                           "device_sn"};
// Names that are secret as a whole: the cookie headers.
constexpr std::array<std::string_view, 2> kSecretNames = {"cookie", "set-cookie"};
// Endings of secret-looking names whose number measures a secret rather
// than being one ("token_count": 3).
constexpr std::array<std::string_view, 5> kMeasureEndings = {"count", "length", "len", "size", "ttl"};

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
  return std::find(kSecretNames.begin(), kSecretNames.end(), lower) != kSecretNames.end();
}

bool IsMeasure(std::string_view name) {
  const std::string lower = Lower(name);
  return std::any_of(kMeasureEndings.begin(), kMeasureEndings.end(), [&](std::string_view e) {
    return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
  });
}

bool IsMask(std::string_view text, std::size_t at) { return text.substr(at, kMask.size()) == kMask; }

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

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

// Where a JSON object or array that opens at `j` ends (one past its
// closing bracket), its strings quoted at `level`; the end of the text when
// it never closes.
std::size_t BracketEnd(std::string_view text, std::size_t j, std::size_t level) {
  int depth = 0;
  for (std::size_t i = j; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && QuoteLevel(text, i) == level) {
      const std::size_t q = NextQuote(text, i + 1, level);
      if (q == std::string_view::npos) return text.size();
      i = q;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

bool StartsNumber(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; }

// "name": value anywhere in the text, for names that look secret, also
// inside JSON that was escaped into a string ({\"password\":\"x\"}): a
// string (cut at the end of its line when it does not close there), a
// number, or a whole object or array, over as many lines as it spans.
std::string MaskJsonMembers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
    // Names and text values end on their line: searched there only, so an
    // unclosed quote costs a line, not the rest of the text.
    const std::string_view toLineEnd = text.substr(0, text.find('\n', open));
    const std::size_t level = QuoteLevel(text, open);
    const std::size_t close = NextQuote(toLineEnd, open + 1, level);
    if (close == std::string_view::npos) continue;
    const std::string_view key = text.substr(open + 1, close - level - open - 1);
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsNameChar) || !LooksSecret(key)) continue;
    std::size_t j = SkipSpaces(text, close + 1);
    if (j >= text.size() || text[j] != ':') continue;
    j = SkipSpaces(text, j + 1);
    std::size_t from = 0, to = 0, resume = 0;  // the masked bytes, where the search goes on
    if (j + level < text.size() && text[j + level] == '"' && QuoteLevel(text, j + level) == level) {
      const std::size_t q = j + level;
      const std::string_view valueLine = text.substr(0, text.find('\n', q));
      const std::size_t vend = NextQuote(valueLine, q + 1, level);
      from = q + 1;
      if (vend == std::string_view::npos) {
        to = resume = valueLine.size();
      } else {
        to = vend - level;
        resume = vend + 1;
      }
    } else if (j < text.size() && (text[j] == '{' || text[j] == '[')) {
      from = j;
      to = resume = BracketEnd(text, j, level);
    } else if (j < text.size() && StartsNumber(text[j]) && !IsMeasure(key)) {
      from = to = j;
      while (to < text.size() && (std::isalnum(static_cast<unsigned char>(text[to])) ||
                                  std::string_view(".+-").find(text[to]) != std::string_view::npos)) {
        ++to;
      }
      resume = to;
    } else {
      continue;
    }
    if (from < copied) continue;
    out.append(text.substr(copied, from - copied));
    out += kMask;
    copied = to;
    open = resume - 1;
  }
  out.append(text.substr(copied));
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
  if (value >= line.size() || IsMask(line, value)) return line;
  return line.substr(0, value) + std::string(kMask);
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' ||
         c == '/' || c == '=';
}

// Where a value that is not quoted ends: at white space, a quote, a
// backslash (an escaped quote) or the punctuation that separates settings.
bool EndsBareValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) ||
         std::string_view("\"'\\,;&)]}>").find(c) != std::string_view::npos;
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
    const std::string_view name = std::string_view(line).substr(i, end - i);
    // The cookie headers have a rule of their own (a header, not a word).
    const bool header = std::find(kSecretNames.begin(), kSecretNames.end(), Lower(name)) != kSecretNames.end();
    const bool secret = LooksSecret(name) && !IsMeasure(name) && !header;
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
    if (vend == value || IsMask(line, value)) continue;
    line.replace(value, vend - value, kMask);
    i = value + kMask.size();
  }
}

// In the text after a URL's "://", where its user information ends: at the
// last "@" before the end of the URL (white space, a quote or the
// punctuation around a value), so that a password holding "@" or "/" is
// masked whole; npos when there is none.
std::size_t UserInfoEnd(std::string_view rest) {
  std::size_t end = 0;
  while (end < rest.size() && !EndsBareValue(rest[end])) ++end;
  return rest.substr(0, end).rfind('@');
}

// The password of a URL: scheme://user:pass@host.
void MaskUrlPasswords(std::string& line) {
  for (std::size_t pos = line.find("://"); pos != std::string::npos; pos = line.find("://", pos + 3)) {
    const std::size_t user = pos + 3;
    const std::size_t at = UserInfoEnd(std::string_view(line).substr(user));
    if (at == std::string_view::npos) continue;
    const std::size_t end = user + at;
    const std::size_t colon = line.find(':', user);
    if (colon >= end || colon + 1 == end) continue;
    const std::string_view pass = std::string_view(line).substr(colon + 1, end - colon - 1);
    if (pass == kMask || pass == kDockerMask.substr(6)) continue;  // masked already
    line.replace(colon + 1, end - colon - 1, kMask);
  }
}

// The value of an option given as the next word: --password value (any
// long option whose name looks secret) and -p value.
void MaskOptionValues(std::string& line) {
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '-' || (i > 0 && !std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    const std::string_view option = std::string_view(line).substr(i, end - i);
    const bool secret = option == "-p" || (option.size() > 2 && option.substr(0, 2) == "--" &&
                                           option.find('=') == std::string_view::npos && LooksSecret(option));
    i = end;
    if (!secret) continue;
    const std::size_t value = SkipSpaces(line, end);
    if (value == end || value >= line.size() || line[value] == '-' || IsMask(line, value)) continue;
    std::size_t vend = value;
    if (line[value] == '"' || line[value] == '\'') {
      vend = line.find(line[value], value + 1);
      vend = vend == std::string::npos ? line.size() : vend + 1;
    } else {
      while (vend < line.size() && !std::isspace(static_cast<unsigned char>(line[vend]))) ++vend;
    }
    line.replace(value, vend - value, kMask);
    i = value + kMask.size();
  }
}

// The Cookie and Set-Cookie headers anywhere in a line ("< Set-Cookie: ..."
// of a verbose transfer): the value up to the end of the line or a quote.
void MaskCookieHeaders(std::string& line) {
  std::string lower = Lower(line);
  for (std::size_t pos = lower.find("cookie"); pos != std::string::npos; pos = lower.find("cookie", pos + 1)) {
    std::size_t name = pos;
    if (name >= 4 && lower.compare(name - 4, 4, "set-") == 0) name -= 4;
    if (name > 0 && IsNameChar(line[name - 1])) continue;
    std::size_t value = SkipSpaces(line, pos + 6);
    if (value >= line.size() || line[value] != ':') continue;
    value = SkipSpaces(line, value + 1);
    // The value begins with a cookie, name=value ("Examining cookie: name,
    // Domain=..." is no header).
    std::size_t pair = value;
    while (pair < line.size() && IsNameChar(line[pair])) ++pair;
    if (pair == value || pair >= line.size() || line[pair] != '=') continue;
    std::size_t end = value;
    while (end < line.size() && std::string_view("\"\\\r").find(line[end]) == std::string_view::npos) ++end;
    if (end == value || IsMask(line, value)) continue;
    line.replace(value, end - value, kMask);
    lower = Lower(line);
    pos = value;
  }
}

// The body of each PEM private key block ("-----BEGIN RSA PRIVATE KEY-----"
// to its "-----END" line, also written with escaped line breaks inside a
// JSON string); a block that never ends is masked to the end of the text.
std::string MaskPemPrivateKeys(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kLabel = "PRIVATE KEY";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t b = text.find(kBegin); b != std::string_view::npos; b = text.find(kBegin, b + 1)) {
    if (b < copied) continue;
    const std::size_t labelEnd = text.find(kDashes, b + kBegin.size());
    if (labelEnd == std::string_view::npos) break;
    const std::string_view label = text.substr(b + kBegin.size(), labelEnd - b - kBegin.size());
    if (label.find('\n') != std::string_view::npos || label.size() < kLabel.size() ||
        label.substr(label.size() - kLabel.size()) != kLabel) {
      continue;
    }
    const std::size_t body = labelEnd + kDashes.size();
    std::size_t end = text.find("-----END ", body);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view inside = text.substr(body, end - body);
    out.append(text.substr(copied, body - copied));
    out += inside.find('\n') != std::string_view::npos    ? "\n***\n"
           : inside.find("\\n") != std::string_view::npos ? "\\n***\\n"
                                                          : "***";
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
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
  const std::string whole = MaskJsonMembers(MaskPemPrivateKeys(text));
  std::string_view rest = whole;
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string line = MaskSetting(std::string(rest.substr(0, nl)));
    MaskCookieHeaders(line);
    MaskInlineSettings(line);
    MaskOptionValues(line);
    MaskUrlPasswords(line);
    MaskTokens(line);
    out += line;
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    rest.remove_prefix(nl + 1);
  }
  ReplaceAll(out, build::kMessagingPassword, kMask);
  return out;
}

std::string MaskUrlUserInfo(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto at = url.substr(start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(kDockerMask) + std::string(url.substr(start + at));
}

}  // namespace varo
