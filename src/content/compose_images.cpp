#include "content/compose_images.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"

namespace varo {

namespace {

constexpr std::string_view kImageKey = "image:";

// Calls `fn` with each line of `text`, without its line end.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& fn) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    fn(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// An .env value as Compose reads it, for the simple forms only: nullopt
// for anything that a shell-like reading could take another way (inner
// spaces, comments, references, escapes).
std::optional<std::string> PlainEnvValue(std::string_view value) {
  value = TrimSpace(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.find_first_of(" \t#$\\\"'") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::string> ImagesInComposeConfig(std::string_view resolved) {
  std::vector<std::string> images;
  ForEachLine(resolved, [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.substr(0, kImageKey.size()) != kImageKey) return;
    std::string_view image = TrimSpace(line.substr(kImageKey.size()));
    if (image.size() >= 2 && (image.front() == '"' || image.front() == '\'') && image.back() == image.front()) {
      image = image.substr(1, image.size() - 2);
    }
    if (!image.empty()) images.emplace_back(image);
  });
  return images;
}

std::optional<std::vector<std::string>> ResolveComposeImages(std::string_view compose, std::string_view env,
                                                             const std::function<const char*(const char*)>& getenv) {
  std::map<std::string, std::string, std::less<>> fromFile;
  std::set<std::string, std::less<>> unclear;
  ForEachLine(env, [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.empty() || line[0] == '#') return;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(TrimSpace(line.substr(0, eq)));
    if (auto value = PlainEnvValue(line.substr(eq + 1))) {
      fromFile[name] = *value;
      unclear.erase(name);
    } else {
      unclear.insert(name);
    }
  });
  std::vector<std::string> images;
  bool known = true;
  ForEachLine(compose, [&](std::string_view line) {
    line = TrimSpace(line);
    if (!known || line.substr(0, kImageKey.size()) != kImageKey) return;
    std::string_view value = TrimSpace(line.substr(kImageKey.size()));
    if (value.find('$') == std::string_view::npos) {
      if (value.empty() || value.find_first_of("\"'#") != std::string_view::npos) known = false;
      else images.emplace_back(value);
      return;
    }
    // ${NAME:-default}, the one form the template uses: the environment
    // first, then the .env file, then the default, each when not empty.
    const std::size_t sep = value.find(":-");
    if (value.substr(0, 2) != "${" || value.back() != '}' || sep == std::string_view::npos) {
      known = false;
      return;
    }
    const std::string name(value.substr(2, sep - 2));
    const std::string_view fallback = value.substr(sep + 2, value.size() - sep - 3);
    if (fallback.find_first_of("${}") != std::string_view::npos || unclear.count(name) != 0) {
      known = false;
      return;
    }
    std::string chosen;
    if (const char* set = getenv(name.c_str()); set && *set) {
      chosen = set;
    } else if (auto it = fromFile.find(name); it != fromFile.end() && !it->second.empty()) {
      chosen = it->second;
    } else {
      chosen = fallback;
    }
    if (chosen.empty() || chosen.find_first_of(" \t$") != std::string::npos) known = false;
    else images.push_back(std::move(chosen));
  });
  if (!known || images.empty()) return std::nullopt;
  return images;
}

}  // namespace varo
