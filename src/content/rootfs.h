// Installs the compiled-in payload tree onto the host.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace varo {

using ProgressFunc = std::function<void(const std::string&)>;

// Walks the compiled-in payload tree depth first (each directory's entries in
// byte order of their names) and copies it below `target_root` ("/" on the
// host; tests use a temporary directory). Directories are created with mode
// 0755, "*.sh" and "*.desktop" files get 0755 and every other file 0644 when
// created; existing files keep their mode and owner. `progress`, when set,
// receives "Created directory: <path>" and "Installed: <path>" for each
// entry, with the path written (below `target_root`). A link met on the way
// is written through on the host but replaced itself below `install_root`
// (the node's install root, whose directories its containers may write).
// The first failure stops the walk: "failed to install rootfs: ...".
Error InstallRootFS(const std::string& target_root, const std::string& install_root, const ProgressFunc& progress);

}  // namespace varo
