// Masks secrets in text that leaves the program as a record: the support
// bundle, the last install error (which holds Compose logs), the API debug
// log and the findings of -check. One table of shapes serves them all:
//
// - the node's messaging password wherever it appears;
// - the value of every setting whose name looks secret (password, passwd,
//   passphrase, token, secret, API key, private key, the device secrets
//   DEVICE_SS and DEVICE_SN) as KEY=value, key: value or "key": value, at
//   the start of a line or anywhere in it, also in JSON escaped into a
//   string ({\"password\":\"x\"}); a JSON value may be a string, a number,
//   an object or an array (spread over lines too);
// - command-line values: --password value (any secret-looking long option)
//   and -p value;
// - the Authorization header of any scheme, bearer tokens, JSON web tokens,
//   the Cookie and Set-Cookie headers;
// - the password of a URL (scheme://user:pass@host), up to the last "@";
// - the body of a PEM private key block (BEGIN ... PRIVATE KEY to its END).
//
// Each masked value reads "***".
#pragma once

#include <string>
#include <string_view>

namespace varo {

std::string RedactSecrets(std::string_view text);

// A URL with its user information (up to the last "@" before the host)
// shown as the Docker daemon shows it, "xxxxx:xxxxx"; a URL without any is
// returned as it is.
std::string MaskUrlUserInfo(std::string_view url);

}  // namespace varo
