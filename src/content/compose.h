// The Compose file and the .env file beside it, and the node version derived
// from the Compose template.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// The image reference inside a Compose variable reference with a default:
// "${X:-repo/img:v2}" gives "repo/img:v2", "${X-repo/img}" gives "repo/img",
// "${X}" gives "". Text that is not wrapped in "${...}" comes back trimmed.
std::string unwrapComposeDefault(std::string_view text);

// The tag of the nodekeeper service's image, cut before the first "_" that
// is not its first character ("v1.1.0_20260915.1" gives "v1.1.0"); empty
// when the document does not parse or names no such image or tag.
std::string extractNodekeeperVersion(std::string_view compose_yaml);

// Writes the compiled-in Compose template as `compose_path` (mode 0644,
// replacing any previous file, creating its directory), then the .env file
// as `env_path` through WriteDockerEnvFile.
Error CreateDockerComposeFile(const std::string& compose_path, const std::string& env_path);

// Writes the compiled-in .env content as `env_path` (mode 0644) unless a file
// already exists there: an operator-edited .env is never changed.
Error WriteDockerEnvFile(const std::string& env_path);

}  // namespace varo
