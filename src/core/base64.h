// Standard Base64 (RFC 4648 alphabet, "=" padding), strict: the input must be
// a whole number of 4-character groups with canonical padding. Carriage
// returns and line feeds are skipped, as PEM-style wrapped text has them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// Errors read "illegal base64 data at input byte N" (N counts input bytes).
Result<std::string> Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view bytes);

}  // namespace varo
