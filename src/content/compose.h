// The Compose file and the .env file beside it.
#pragma once

#include <string>

#include "core/error.h"

namespace varo {

// Writes the compiled-in Compose template as `compose_path` (mode 0644,
// replacing any previous file, creating its directory), then the .env file
// as `env_path` through WriteDockerEnvFile.
Error CreateDockerComposeFile(const std::string& compose_path, const std::string& env_path);

// Writes the compiled-in .env content as `env_path` (mode 0644) unless a file
// already exists there: an operator-edited .env is never changed.
Error WriteDockerEnvFile(const std::string& env_path);

}  // namespace varo
