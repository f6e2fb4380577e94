// Cookies: parsing of Set-Cookie headers and an in-memory jar that stores
// cookies per host and path and answers which cookies go with a URL
// (RFC 6265 host, domain and path matching; nothing is persisted).
#pragma once

#include <chrono>
#include <functional>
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
  std::optional<long> maxAge;                       // Max-Age attribute in seconds, when given
  std::optional<std::chrono::sys_seconds> expires;  // Expires attribute, when valid
};

// One Set-Cookie header value; nullopt when it has no "name=" pair.
std::optional<Cookie> ParseSetCookie(std::string_view header);

// A cookie date (the Expires attribute) read the lenient way browsers do:
// "Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
// "Wed Oct 21 07:28:00 2015" and their variants. nullopt when invalid.
std::optional<std::chrono::sys_seconds> ParseCookieDate(std::string_view text);

class CookieJar {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit CookieJar(Clock now = std::chrono::system_clock::now) : now_(std::move(now)) {}

  // Stores the cookies as received from `url`: without Domain they belong to
  // the URL's host alone, without Path to the directory of the URL's path.
  // A cookie lives until its Max-Age runs out or, without Max-Age, until its
  // Expires date (without either, as long as the jar); one that has already
  // expired removes a stored one. Cookies whose Domain does not cover the
  // host are ignored.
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
    std::optional<std::chrono::sys_seconds> expiry;
  };
  Clock now_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  unsigned long long nextSeq_ = 0;
};

}  // namespace varo::net
