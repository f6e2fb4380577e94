// Putting a credential's bytes in place, shared by the install and the
// credential update. Internal to the node layer.
#pragma once

#include <string>

#include "core/error.h"

namespace varo {

// Writes a credential's bytes as `dest` (mode 0600 from the start,
// directory created): E2001 for the directory, E1003 for the file.
Error WriteCredential(const std::string& bytes, const std::string& dest);

}  // namespace varo
