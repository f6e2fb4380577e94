// Masks secrets in text that leaves the program as a record (the support
// bundle, the Compose logs in an install error): the node's messaging
// password wherever it appears, the value of every setting whose name looks
// like a password, token or secret (KEY=value, key: value, "key": "value"),
// at the start of a line or anywhere in it (a Compose log line, a URL's
// query) and in JSON escaped into a string ({\"password\":\"x\"}); the
// credentials of an Authorization header of any scheme, bearer tokens, JSON
// web tokens and the password of a URL (scheme://user:pass@host). Each masked
// value reads "***".
#pragma once

#include <string>
#include <string_view>

namespace varo {

std::string RedactSecrets(std::string_view text);

}  // namespace varo
