#include "node/redact.h"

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

// "name": "value" anywhere in the line, for names that look secret.
std::string MaskJsonMembers(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') {
      out.push_back(line[i++]);
      continue;
    }
    // A quoted string: copy it, remembering its text.
    std::size_t end = i + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    if (end >= line.size()) {
      out.append(line.substr(i));
      break;
    }
    std::string_view key = line.substr(i + 1, end - i - 1);
    out.append(line.substr(i, end - i + 1));
    i = end + 1;
    std::size_t j = i;
    while (j < line.size() && line[j] == ' ') ++j;
    if (j >= line.size() || line[j] != ':' || !LooksSecret(key)) continue;
    ++j;
    while (j < line.size() && line[j] == ' ') ++j;
    if (j >= line.size() || line[j] != '"') continue;
    std::size_t vend = j + 1;
    while (vend < line.size() && line[vend] != '"') vend += line[vend] == '\\' ? 2 : 1;
    out.append(line.substr(i, j - i));
    out += "\"***\"";
    i = vend < line.size() ? vend + 1 : line.size();
  }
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

// "Bearer <token>" and JSON web tokens ("eyJ...").
void MaskTokens(std::string& line) {
  const std::string lower = Lower(line);
  for (std::size_t pos = lower.find("bearer "); pos != std::string::npos; pos = lower.find("bearer ", pos + 1)) {
    std::size_t start = pos + 7;
    std::size_t end = start;
    while (end < line.size() && IsTokenChar(line[end])) ++end;
    if (end > start && line.compare(start, end - start, kMask) != 0) {
      line.replace(start, end - start, std::string(end - start, '\x01'));
    }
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
