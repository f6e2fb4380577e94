// The Compose file and the .env file beside it.
#pragma once

#include <string>

#include "core/error.h"
#include "core/install_layout.h"

namespace varo {

// The Compose file for a node installed at `install_root`: the compiled-in
// template, whose bind mounts of the node's own res and data directories
// take their host side from the install root (the paths inside the
// container stay). For the default root it is the template byte for byte.
// Fails when the root cannot be named in a bind mount (CheckInstallRoot).
Result<std::string> RenderComposeFile(const std::string& install_root);

// Writes the Compose file for `install_root` as `compose_path` (mode 0644,
// replacing any previous file, creating its directory), then the .env file
// as `env_path` through WriteDockerEnvFile.
Error CreateDockerComposeFile(const std::string& compose_path, const std::string& env_path,
                              const std::string& install_root = kDefaultInstallRoot);

// Writes the compiled-in .env content as `env_path` (mode 0644) unless a file
// already exists there: an operator-edited .env is never changed.
Error WriteDockerEnvFile(const std::string& env_path);

}  // namespace varo
