// The sign-on road's parsers: the auto-submitting OpenID Connect form page,
// and the redirect it and the discovery answer lead to (the Location value is
// the input's first line, resolved against the identity service's URL).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/sso_client.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto form = varo::cloud::parseOIDCForm(text); form.ok()) {
    (void)varo::net::EncodeForm(form->fields);
    (void)varo::net::ParseUrl(form->action);
  }
  const std::string_view location = text.substr(0, text.find('\n'));
  static const auto base = varo::net::ParseUrl("https://iam.example.test/account/login?x=1");
  if (auto loc = varo::net::ParseUrl(location); loc.ok() && base.ok()) {
    const auto q = varo::net::ParseQuery(loc->rawQuery);
    (void)varo::net::QueryGet(q, "client_id");
    (void)varo::net::QueryGet(q, "acr_values");
    (void)varo::net::ResolveReference(*base, *loc).String();
  }
  return 0;
}
