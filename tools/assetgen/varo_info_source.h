// Reads the information document (YAML) into the record the program shows.
// The build runs this once and compiles the record into the program, so a
// document that does not fit fails the build instead of a screen.
#pragma once

#include <string_view>

#include "content/varo_info.h"
#include "core/error.h"

namespace varo {

// `info_yaml` is parsed ("failed to parse varo-info.yml: ..." when it is not
// a valid document; missing keys leave their fields empty), `license` always
// becomes VaroLicenseAgreement, and the nodekeeper version of
// `compose_template`, when it has one, becomes VaroNodeVersion.
Result<VaroInfo> LoadVaroInfoFrom(std::string_view info_yaml, std::string_view license,
                                  std::string_view compose_template);

}  // namespace varo
