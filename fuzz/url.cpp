// URL parsing and resolution, query splitting and the escaping round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Up to the first line break: the URL; after it: a reference to resolve.
  const std::size_t nl = text.find('\n');
  const std::string_view first = text.substr(0, nl);
  const std::string_view second = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  if (auto url = varo::net::ParseUrl(first); url.ok()) {
    (void)url->Hostname();
    (void)url->Port();
    (void)varo::net::ParseUrl(url->String());
    (void)varo::net::ParseQuery(url->rawQuery);
    if (auto ref = varo::net::ParseUrl(second); ref.ok()) {
      (void)varo::net::ResolveReference(*url, *ref).String();
    }
  }
  const auto pairs = varo::net::ParseQuery(text);
  (void)varo::net::QueryGet(pairs, "client_id");

  // Escaping then unescaping gives the text back.
  auto back = varo::net::QueryUnescape(varo::net::QueryEscape(text));
  if (!back.ok() || *back != text) std::abort();
  (void)varo::net::QueryUnescape(text);
  return 0;
}
