// The information document as the build compiled it (tools/assetgen reads
// assets/templates/varo-info.yml and the Compose template's node version).
// The licence text is embedded on its own and left empty here.
#pragma once

#include <string_view>

#include "content/varo_info.h"

namespace varo::content {

VaroInfo CompiledVaroInfo();

// The node version of the same record, without building the rest of it.
std::string_view CompiledNodeVersion();

}  // namespace varo::content
