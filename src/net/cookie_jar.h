// Cookies: parsing of Set-Cookie headers and an in-memory jar that stores
// cookies per host and path and answers which cookies go with a URL
// (RFC 6265 host, domain and path matching; nothing is persisted).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"

namespace varo::net {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // Domain attribute without a leading "."; empty when absent
  std::string path;    // Path attribute; empty when absent
  bool secure = false;
  bool httpOnly = false;
  std::optional<long> maxAge;  // Max-Age attribute in seconds, when given
};

// One Set-Cookie header value; nullopt when it has no "name=" pair.
std::optional<Cookie> ParseSetCookie(std::string_view header);

class CookieJar {
 public:
  // Stores the cookies as received from `url`: without Domain they belong to
  // the URL's host alone, without Path to the directory of the URL's path.
  // A cookie with Max-Age <= 0 removes a stored one. Cookies whose Domain
  // does not cover the host are ignored.
  void SetCookies(const Url& url, const std::vector<Cookie>& cookies);

  // The cookies that a request to `url` carries, longest path first. The
  // returned records hold name, value, domain and path.
  std::vector<Cookie> Cookies(const Url& url) const;

  // The Cookie header value for `url`, or empty.
  std::string CookieHeader(const Url& url) const;

 private:
  struct Entry {
    Cookie cookie;  // domain and path hold the effective values
    bool hostOnly = true;
    unsigned long long seq = 0;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  unsigned long long nextSeq_ = 0;
};

}  // namespace varo::net
