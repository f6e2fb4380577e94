// The images a node's Compose file names: read from the file and its .env
// where the forms are plain, else from what Compose itself resolved. The
// install, its plan and -check all name the node's images this one way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

// The images the node's own Compose file names, its ${NAME:-default}
// references resolved as Compose does: the environment (`getenv`) first,
// then the .env text, then the default, each when not empty. Nullopt when a
// line uses any other form, or the .env sets such a name in a form that
// this reading could take otherwise: Compose itself is asked then.
std::optional<std::vector<std::string>> ResolveComposeImages(std::string_view compose, std::string_view env,
                                                             const std::function<const char*(const char*)>& getenv);

// The images named in a resolved Compose file (`config` output of either
// Compose variant): the value of every "image:" line, quotes removed.
std::vector<std::string> ImagesInComposeConfig(std::string_view resolved);

}  // namespace varo
