// Set-Cookie headers, one per input line, stored in a jar and read back for
// a few URLs of the same and of other hosts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/cookie_jar.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<varo::net::Cookie> cookies;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto c = varo::net::ParseSetCookie(text.substr(start, end - start))) cookies.push_back(*c);
    start = end + 1;
  }
  static const char* const kUrls[] = {"https://core.example.test/platform/login/account",
                                      "https://sub.core.example.test/", "http://127.0.0.1:8080/a/b?c=d",
                                      "https://other.test/platform"};
  varo::net::CookieJar jar;
  auto from = varo::net::ParseUrl(kUrls[0]);
  if (from.ok()) jar.SetCookies(*from, cookies);
  for (const char* u : kUrls) {
    auto url = varo::net::ParseUrl(u);
    if (!url.ok()) continue;
    (void)jar.Cookies(*url);
    (void)jar.CookieHeader(*url);
  }
  return 0;
}
