// Masks secrets in text that leaves the program as a record (the support
// bundle, the Compose logs in an install error): the node's messaging
// password wherever it appears, the value of every setting whose name looks
// like a password, token or secret (KEY=value, key: value, "key": "value"),
// bearer tokens and JSON web tokens. Each masked value reads "***".
#pragma once

#include <string>
#include <string_view>

namespace varo {

std::string RedactSecrets(std::string_view text);

}  // namespace varo
