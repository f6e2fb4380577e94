/*
 * Turns Set-Cookie values into cookie records, keeps them in memory and picks the ones a request
 * URL may carry. ParseSetCookie only splits the text and hands an Expires value to
 * ParseCookieDate; SetCookies then fills in the missing domain and path, checks the scope and
 * works out the expiry, so stored entries hold effective values. Cookies filters and orders those
 * entries, and CookieHeader joins the result into one line. The entry list and its sequence
 * counter are shared under one mutex, which SetCookies and Cookies each take for themselves.
 */
#include "net/cookie_jar.h"

#include <algorithm>
#include <arpa/inet.h>

#include "core/json_util.h"

namespace varo::net {
namespace {

// Strips only spaces and tabs at both ends; the result is a view into the caller's text and must
// not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsIpAddress(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms tried.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The directory of the URL path: "/a/b" gives "/a", while "/a" and a path without a leading slash
// give "/".
std::string DefaultPath(const std::string& urlPath) {
  if (urlPath.empty() || urlPath[0] != '/') return "/";
  std::size_t last = urlPath.rfind('/');
  return last == 0 ? "/" : urlPath.substr(0, last);
}

// A prefix match that ends at a path segment: "/app" covers "/app" and "/app/x" but not "/apple".
// The cookie path must not be empty because of back(); SetCookies ensures that. After the first
// two tests the request path is longer than the cookie path, so the index is in range.
bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Matches the domain itself or a name below it. For "example.com" (11 characters),
// "api.example.com" (15) has a dot at index 3 and matches; "notexample.com" (14) has "t" at index
// 2 and does not.
bool DomainMatches(const std::string& domain, const std::string& host) {
  return host == domain ||
         (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
          host[host.size() - domain.size() - 1] == '.');
}

// 400 days in seconds, 34,560,000; the upper bound for Max-Age.
constexpr long kMaxLifetime = 400L * 24 * 3600;

// The colon (0x3a) is left out of these ranges on purpose of the grammar: "07:28:00" stays one
// token, while the hyphens split "21-Oct-15" into three.
bool IsDateDelimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) || (u >= 0x5b && u <= 0x60) ||
         (u >= 0x7b && u <= 0x7e);
}

// Leading digits of a token: their value, when there are min..max of them.
std::optional<int> LeadingNumber(std::string_view token, std::size_t min, std::size_t max,
                                 std::size_t* used = nullptr) {
  std::size_t n = 0;
  while (n < token.size() && token[n] >= '0' && token[n] <= '9') ++n;
  // A run of digits that is too long is refused, not cut: "2015" with a maximum of 2 gives
  // nullopt, so a year is not taken for a day.
  if (n < min || n > max) return std::nullopt;
  if (used) *used = n;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (token[i] - '0');
  return v;
}

}  // namespace

std::optional<std::chrono::sys_seconds> ParseCookieDate(std::string_view text) {
  // RFC 6265, section 5.1.1: the first token that looks like a time, a day,
  // a month and a year, in any order.
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsDateDelimiter(text[i])) ++i;
    // A token is tried as time, day, month and year in that order, and only for fields still
    // unset. In "21 Oct 15" the 21 fills the day first, which leaves 15 for the year.
    const std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    if (!hour) {
      std::size_t a = 0, b = 0, c = 0;
      auto h = LeadingNumber(token, 1, 2, &a);
      // In "07:28:00" the hour uses 2 characters, so the minute starts at index 3, the second
      // colon is at 5 and the seconds start at 6. The three values are set together, so a set hour
      // implies the other two.
      if (h && a < token.size() && token[a] == ':') {
        auto m = LeadingNumber(token.substr(a + 1), 1, 2, &b);
        if (m && a + 1 + b < token.size() && token[a + 1 + b] == ':') {
          auto s = LeadingNumber(token.substr(a + 2 + b), 1, 2, &c);
          if (s) {
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      if (auto d = LeadingNumber(token, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
      // Three letters decide, so "October" counts as "oct"; a weekday such as "Wed" matches no
      // month and is passed over.
      const std::string prefix = AsciiLower(token.substr(0, 3));
      bool found = false;
      for (int m = 0; m < 12; ++m) {
        if (prefix == kMonths[m]) {
          month = m + 1;
          found = true;
        }
      }
      if (found) continue;
    }
    if (!year) {
      if (auto y = LeadingNumber(token, 2, 4)) year = y;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years: 70 to 99 become 1970 to 1999, 0 to 69 become 2000 to 2069, so 15 is read as
  // 2015.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(*month)),
                           std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days that the particular month lacks, such as 30 February, which pass the range test
  // above.
  if (!ymd.ok()) return std::nullopt;
  return sys_seconds(sys_days(ymd)) + hours(*hour) + minutes(*minute) + seconds(*second);
}

std::optional<Cookie> ParseSetCookie(std::string_view header) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t semi = header.find(';', start);
    // The loop pushes before it tests for the end, so there is at least one part even for an empty
    // header, and parts[0] is valid below.
    parts.push_back(Trim(header.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(Trim(parts[0].substr(0, eq)));
  if (c.name.empty()) return std::nullopt;
  std::string_view value = Trim(parts[0].substr(eq + 1));
  // Removes one surrounding pair of double quotes; a lone quote stays in the value.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  c.value = std::string(value);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view attr = parts[i];
    std::size_t aeq = attr.find('=');
    // Without "=" the position is npos, so the whole attribute is the key and the value stays
    // empty, as for Secure. When an attribute is repeated, the later one replaces the earlier.
    std::string key = AsciiLower(Trim(attr.substr(0, aeq)));
    std::string val(aeq == std::string_view::npos ? std::string_view() : Trim(attr.substr(aeq + 1)));
    if (key == "domain") {
      if (!val.empty() && val[0] == '.') val.erase(0, 1);
      c.domain = AsciiLower(val);
    } else if (key == "path") {
      c.path = val;
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "httponly") {
      c.httpOnly = true;
    } else if (key == "expires") {
      c.expires = ParseCookieDate(val);
    } else if (key == "max-age") {
      // An optional minus sign and at least one digit ("-" alone is ignored).
      const std::size_t sign = !val.empty() && val[0] == '-' ? 1 : 0;
      bool digits = val.size() > sign && std::all_of(val.begin() + static_cast<std::ptrdiff_t>(sign), val.end(),
                                                     [](char ch) { return ch >= '0' && ch <= '9'; });
      // At most 11 characters, sign included, fit a 64-bit long, so std::stol cannot overflow
      // there; a longer number is ignored.
      if (digits && val.size() < 12) c.maxAge = std::stol(val);
    }
  }
  return c;
}

void CookieJar::SetCookies(const Url& url, const std::vector<Cookie>& cookies) {
  std::string host = AsciiLower(url.Hostname());
  std::lock_guard lock(mu_);
  for (const Cookie& in : cookies) {
    Entry e;
    e.cookie = in;
    if (in.domain.empty() || in.domain == host) {
      e.cookie.domain = host;
      // A Domain equal to the host also admits subdomains, except for an IP address, which has
      // none.
      e.hostOnly = in.domain.empty() || IsIpAddress(host);
    } else {
      if (IsIpAddress(host) || !DomainMatches(in.domain, host)) continue;
      e.hostOnly = false;
    }
    if (e.cookie.path.empty() || e.cookie.path[0] != '/') e.cookie.path = DefaultPath(url.path);
    // Name, domain and path identify an entry, so the list holds at most one for each combination,
    // also when one batch repeats a cookie.
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) {
      return x.cookie.name == e.cookie.name && x.cookie.domain == e.cookie.domain && x.cookie.path == e.cookie.path;
    });
    // Max-Age wins over Expires; a lifetime is at most 400 days.
    const auto now = std::chrono::floor<std::chrono::seconds>(now_());
    if (in.maxAge) {
      // A negative Max-Age is clamped to 0, which makes the expiry equal to now; the test below
      // then treats the cookie as expired and removes the stored one.
      e.expiry = now + std::chrono::seconds(std::clamp(*in.maxAge, 0L, kMaxLifetime));
    } else if (in.expires) {
      e.expiry = *in.expires;
    }
    if (e.expiry && *e.expiry <= now) {
      if (same != entries_.end()) entries_.erase(same);
      continue;
    }
    if (same != entries_.end()) {
      e.seq = same->seq;  // a replaced cookie keeps its place
      *same = std::move(e);
    } else {
      e.seq = nextSeq_++;
      entries_.push_back(std::move(e));
    }
  }
}

std::vector<Cookie> CookieJar::Cookies(const Url& url) const {
  std::string host = AsciiLower(url.Hostname());
  std::string path = url.path.empty() ? "/" : url.path;
  bool https = url.scheme == "https";
  // These pointers lead into entries_, so the lock has to stay held until the values are copied
  // out.
  std::vector<const Entry*> hits;
  const auto now = std::chrono::floor<std::chrono::seconds>(now_());
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    // Expired entries are skipped but not erased here, since the method is const.
    if (e.expiry && *e.expiry <= now) continue;
    bool hostOk = e.hostOnly ? host == e.cookie.domain : DomainMatches(e.cookie.domain, host);
    if (!hostOk || !PathMatches(e.cookie.path, path) || (e.cookie.secure && !https)) continue;
    hits.push_back(&e);
  }
  // Longer paths come first, so "/a/b" precedes "/a"; equal lengths go by seq, the older cookie
  // first.
  std::stable_sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->seq < b->seq;
  });
  std::vector<Cookie> out;
  for (const Entry* e : hits) {
    Cookie c;
    c.name = e->cookie.name;
    c.value = e->cookie.value;
    c.domain = e->cookie.domain;
    c.path = e->cookie.path;
    out.push_back(std::move(c));
  }
  return out;
}

// Yields "a=1; b=2". It must not hold the mutex itself, because Cookies locks it and std::mutex is
// not recursive.
std::string CookieJar::CookieHeader(const Url& url) const {
  std::string header;
  for (const Cookie& c : Cookies(url)) {
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

}  // namespace varo::net
