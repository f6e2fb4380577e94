#include "compose_source.h"

#include <yaml-cpp/yaml.h>

namespace varo {

namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// The nodekeeper service's image text, empty when the document does not
// parse or has none.
std::string nodekeeperImage(std::string_view compose_yaml) {
  try {
    const YAML::Node doc = YAML::Load(std::string(compose_yaml));
    if (!doc.IsMap()) return {};
    const YAML::Node services = doc["services"];
    if (!services.IsMap()) return {};
    const YAML::Node service = services["nodekeeper"];
    if (!service.IsMap()) return {};
    const YAML::Node image = service["image"];
    if (!image.IsScalar()) return {};
    return image.as<std::string>();
  } catch (const YAML::Exception&) {
    return {};
  }
}

}  // namespace

std::string unwrapComposeDefault(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  if (!s.starts_with("${") || !s.ends_with("}")) return std::string(s);
  const std::string_view inner = s.substr(2, s.size() - 3);
  if (auto pos = inner.find(":-"); pos != std::string_view::npos) {
    return std::string(inner.substr(pos + 2));
  }
  if (auto pos = inner.find('-'); pos != std::string_view::npos) {
    return std::string(inner.substr(pos + 1));
  }
  return {};
}

std::string extractNodekeeperVersion(std::string_view compose_yaml) {
  const std::string image = unwrapComposeDefault(nodekeeperImage(compose_yaml));
  const auto colon = image.rfind(':');
  if (colon == std::string::npos || colon + 1 == image.size()) return {};
  std::string tag = image.substr(colon + 1);
  // Release tags carry a build suffix ("v1.1.0_20260915.1"); the version is
  // the part before it. A tag starting with "_" has no version part to keep.
  if (auto underscore = tag.find('_'); underscore != std::string::npos && underscore > 0) {
    tag.resize(underscore);
  }
  return tag;
}

}  // namespace varo
