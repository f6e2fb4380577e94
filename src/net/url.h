// URL parsing, resolution and query escaping for the HTTP client: the small
// subset of RFC 3986 the cloud client needs (absolute http(s) URLs, relative
// references in redirects and form actions, query values and form bodies).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varo::net {

struct Url {
  std::string scheme;    // lower case, empty for a relative reference
  std::string userinfo;  // raw, without "@"
  std::string host;      // host with ":port" when given; empty when relative
  std::string path;      // raw (escaped) path
  std::string rawQuery;  // without "?"
  std::string fragment;  // without "#"
  bool hasQuery = false;

  // Host without port (brackets of an IPv6 literal removed).
  std::string Hostname() const;
  std::string Port() const;
  // The whole URL in text form.
  std::string String() const;
};

// Parses an absolute URL or a relative reference. Fails on control
// characters, bad percent escapes, an invalid port and a missing scheme
// before "://".
Result<Url> ParseUrl(std::string_view text);

// `ref` resolved against `base` (RFC 3986 section 5.2).
Url ResolveReference(const Url& base, const Url& ref);

// Whether two absolute URLs have the same origin: scheme, host (without
// regard to case) and port, an absent port read as the scheme's default
// (80 for http, 443 for https).
bool SameOrigin(const Url& a, const Url& b);

// Escapes a text for use as a query component: unreserved characters stay,
// space becomes "+", everything else is percent-encoded.
std::string QueryEscape(std::string_view s);

// Decodes "+" and percent escapes; invalid escapes are an error.
Result<std::string> QueryUnescape(std::string_view s);

using QueryValues = std::vector<std::pair<std::string, std::string>>;

// Splits a raw query into its decoded pairs, in order; malformed pairs are
// skipped.
QueryValues ParseQuery(std::string_view rawQuery);

// The first value of `key`, or empty.
std::string QueryGet(const QueryValues& values, std::string_view key);

// "k1=v1&k2=v2" with keys sorted and both sides query-escaped.
std::string EncodeForm(const std::map<std::string, std::string>& fields);

}  // namespace varo::net
