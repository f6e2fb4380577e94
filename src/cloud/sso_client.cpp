#include "cloud/sso_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cloud/json_fields.h"
#include "cloud/masking.h"
#include "core/json_util.h"
#include "core/models.h"

namespace varo::cloud {
namespace {

constexpr std::string_view kSessionCookie = "MorOidc.Login";
constexpr std::string_view kIdentityCookie = "OIDC.Identity";

// First capture of the pattern <attr>=["']([^"']+)["'] in `text`, searched
// by hand: a backtracking regex engine recurses per character of the
// capture, which a hostile page of a megabyte turns into a stack overflow.
std::optional<std::string> QuotedAttribute(std::string_view text, std::string_view attr) {
  std::string needle = std::string(attr) + "=";
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
    std::size_t open = pos + needle.size();
    // An unquoted or empty value does not end the search; the loop moves on to the next hit.
    // Either quote character closes the value, whichever one opened it.
    if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) continue;
    std::size_t close = text.find_first_of("\"'", open + 1);
    if (close == std::string_view::npos || close == open + 1) continue;
    return std::string(text.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not replaced again:
  // "&amp;amp;" becomes "&amp;" and stays so. `from` must not be empty, since it would match at
  // every position.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

std::string BoolText(bool b) { return b ? "true" : "false"; }

// How a form field's value appears in the record: the one-time "code" is
// shortened, token values are hidden.
std::string RecordedFieldValue(const std::string& name, const std::string& value) {
  if (name == "code" && value.size() > 10) return value.substr(0, 10) + "...";
  if (AsciiLower(name).find("token") != std::string::npos && !value.empty()) return "***";
  return value;
}

std::vector<net::Cookie> ParseCookies(const std::vector<std::string>& headers) {
  std::vector<net::Cookie> cookies;
  for (const std::string& h : headers) {
    if (auto c = net::ParseSetCookie(h)) cookies.push_back(std::move(*c));
  }
  return cookies;
}

// Only "1", or "true" in any letter case, turns logging on. The variable is read once per client,
// in NewClient.
bool DebugSwitchOn() {
  const char* v = std::getenv("VARO_DEBUG");
  return v && (std::string_view(v) == "1" || AsciiLower(v) == "true");
}

Result<IAMToken> DecodeIAMToken(std::string_view body) {
  auto members = ParseJsonObject(body);
  if (!members.ok()) return members.error();
  IAMToken t;
  if (Error e = DecodeStringField(*members, "accessToken", t.AccessToken)) return e;
  if (Error e = DecodeStringField(*members, "refreshToken", t.RefreshToken)) return e;
  if (Error e = DecodeIntegerField(*members, "expiresIn", t.ExpiresIn)) return e;
  if (Error e = DecodeStringField(*members, "tokenType", t.TokenType)) return e;
  return t;
}

}  // namespace

// Brings the two URL parts into one form, so that Login can join them by plain concatenation: the
// base has no trailing slash, and the prefix has a leading one but no trailing one.
Result<std::unique_ptr<SsoClient>> SsoClient::NewClient(std::string baseURL, std::string platformPrefix,
                                                        std::chrono::milliseconds timeout, bool insecureSkipVerify,
                                                        const TransportExtras& extras) {
  if (baseURL.empty()) return Error("BaseURL is required");
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  if (auto parsed = net::ParseUrl(baseURL); !parsed.ok()) return parsed.error().Wrap("invalid BaseURL");
  while (!platformPrefix.empty() && platformPrefix.back() == '/') platformPrefix.pop_back();
  // A prefix that is empty or only slashes falls back to the default, which also makes the
  // indexing below valid. A prefix of "desk/" becomes "/desk".
  if (platformPrefix.empty()) platformPrefix = "/platform";
  if (platformPrefix[0] != '/') platformPrefix = "/" + platformPrefix;

  std::unique_ptr<SsoClient> c(new SsoClient());
  net::HttpOptions options;
  options.timeout = timeout.count() > 0 ? timeout : std::chrono::seconds(30);
  options.insecureSkipVerify = insecureSkipVerify;
  options.caFile = extras.caFile;
  options.fault = extras.fault;
  options.redirectLimitText = "too many redirects";
  c->client_ = std::make_unique<net::HttpClient>(std::move(options));
  c->baseURL_ = std::move(baseURL);
  c->platformPrefix_ = std::move(platformPrefix);
  c->debugEnabled_ = DebugSwitchOn();
  return c;
}

std::string SsoClient::discoveryURL() const {
  std::string p = baseURL_ + platformPrefix_;
  // The return address sits inside another URL's query, so it is escaped; otherwise a reserved
  // character such as & in it would end the parameter early.
  return p + "/desk/external-login?returnUrl=" + net::QueryEscape(p + "/solutions");
}

void SsoClient::logDebug(std::string step, std::string method, std::string url, std::string reqBody, int statusCode,
                         std::string respBody, std::string error) {
  if (!debugEnabled_) return;
  DebugEntry e{std::move(step), std::move(method),          std::move(url),  std::move(reqBody),
               statusCode,      TruncateResponse(respBody), std::move(error)};
  std::unique_lock lock(mu_);
  debugLog_.push_back(std::move(e));
  if (debugLog_.size() > kMaxSsoDebugEntries) {
    debugLog_.erase(debugLog_.begin(), debugLog_.begin() + static_cast<long>(debugLog_.size() - kMaxSsoDebugEntries));
  }
}

// Returns a copy taken under a shared lock, so the caller can read it while logDebug goes on
// appending.
std::vector<DebugEntry> SsoClient::GetDebugLog() const {
  std::shared_lock lock(mu_);
  return debugLog_;
}

Result<IAMToken> SsoClient::Login(const Context& ctx, const std::string& username, const std::string& password) {
  if (username.empty()) return Error("username cannot be empty");
  if (password.empty()) return Error("password cannot be empty");
  const std::string p = baseURL_ + platformPrefix_;
  const std::string ua(kBrowserUserAgent);

  // 1. Discovery: the external-login page redirects to the identity service
  //    and names the tenant in the redirect's query.
  const std::string d = discoveryURL();
  if (auto u = net::ParseUrl(d); !u.ok()) return u.error().Wrap("failed to create discovery request");
  logDebug("Discovery", "GET", d, "", 0, "", "");
  auto disc = client_->DoOnce(ctx, net::HttpRequest{"GET", d, {}, ""});
  if (!disc.ok()) return disc.error().Wrap("discovery request failed");
  std::string clientID, tenantID, redirectURI;
  if (disc->status == 301 || disc->status == 302) {
    std::string location = disc->Header("Location");
    logDebug("Discovery", "", "", "", 0, "Captured redirect to: " + location, "");
    if (auto loc = net::ParseUrl(location); loc.ok()) {
      net::QueryValues q = net::ParseQuery(loc->rawQuery);
      clientID = net::QueryGet(q, "client_id");
      redirectURI = net::QueryGet(q, "redirect_uri");
      tenantID = net::QueryGet(q, "tenantId");
      std::string acr = net::QueryGet(q, "acr_values");
      if (std::size_t at = acr.find("tenantId:"); tenantID.empty() && at != std::string::npos) {
        std::string rest = acr.substr(at + 9);
        tenantID = rest.substr(0, rest.find(' '));
      }
    }
  }
  logDebug("Discovery", "", "", "", 0,
           fmt::format("Extracted: clientID={}, tenantID={}, redirectURI={}", clientID, tenantID, redirectURI), "");

  // 2. Account login at the identity service.
  OrderedJson payload;
  payload["account"] = username;
  payload["password"] = password;
  payload["tenantId"] = tenantID.empty() ? OrderedJson(nullptr) : OrderedJson(tenantID);
  const std::string payloadText = compactJson(payload);
  const std::string loginURL = p + "/sso/api/v1.0/account/login";
  logDebug("APILogin", "POST", loginURL, maskPassword(payloadText), 0, "", "");
  if (auto u = net::ParseUrl(loginURL); !u.ok()) return u.error().Wrap("failed to create login request");
  auto login =
      client_->Do(ctx,
                  net::HttpRequest{"POST",
                                   loginURL,
                                   {{"Content-Type", "application/json"}, {"Origin", baseURL_}, {"User-Agent", ua}},
                                   payloadText});
  if (!login.ok()) return login.error().Wrap("login API request failed");
  if (login->bodyError) return login->bodyError.Wrap("failed to read login response");
  std::vector<std::string> setCookies = login->HeaderValues("Set-Cookie");
  logDebug("APILogin", "RESPONSE", "", "", login->status,
           fmt::format("Set-Cookie headers: {}, Cookies: {}, Response: {}", setCookies.size(),
                       maskedSetCookieList(setCookies), login->body),
           "");
  std::vector<net::Cookie> cookies = ParseCookies(setCookies);
  logDebug("CookieManagement", "", "", "", 0, fmt::format("Found {} cookies in API login response", cookies.size()),
           "");
  for (const net::Cookie& c : cookies) {
    logDebug("CookieManagement", "", "", "", 0,
             fmt::format("Examining cookie: {}, Domain={}, Path={}, Secure={}, HttpOnly={}", c.name, c.domain, c.path,
                         BoolText(c.secure), BoolText(c.httpOnly)),
             "");
    if (c.name == kIdentityCookie || c.name == kSessionCookie) {
      auto base = net::ParseUrl(baseURL_);
      if (!base.ok()) return base.error().Wrap("failed to parse baseURL for cookie");
      client_->Jar().SetCookies(*base, {c});
      logDebug("CookieManagement", "", "", "", 0,
               fmt::format("Manually setting cookie {} for baseURL {}", c.name, baseURL_), "");
    }
  }
  if (login->status != 200) return Error(fmt::format("login failed with status {}: {}", login->status, login->body));

  // 3. The same discovery page, now with the identity session, leads
  //    through the redirect chain to the auto-submitting form.
  logDebug("EstablishCorrelation", "GET", d, "", 0, "", "");
  auto corr = client_->Do(ctx, net::HttpRequest{"GET", d, {{"User-Agent", ua}}, ""});
  if (!corr.ok()) return corr.error().Wrap("correlation request failed");
  if (corr->bodyError) return corr->bodyError.Wrap("failed to read correlation response");
  bool hasForm = corr->body.find("<form") != std::string::npos;
  logDebug("EstablishCorrelation", "RESPONSE", "", "", corr->status,
           fmt::format("Final URL: {}, Body length: {}, Contains form: {}", corr->finalUrl, corr->body.size(),
                       BoolText(hasForm)),
           "");
  if (!hasForm) return Error("no OIDC form found in correlation response");

  // 4. The form: its action and hidden inputs.
  auto form = parseOIDCForm(corr->body);
  if (!form.ok()) {
    logDebug("FormParse", "", "", "", 0, "", "Failed to parse OIDC form: " + form.error().message());
    return form.error().Wrap("failed to parse OIDC form");
  }
  auto action = net::ParseUrl(form->action);
  if (!action.ok()) return action.error().Wrap("failed to parse form action URL");
  net::Url actionURL = *action;
  if (actionURL.scheme.empty()) {
    auto finalURL = net::ParseUrl(corr->finalUrl);
    if (finalURL.ok()) actionURL = net::ResolveReference(*finalURL, actionURL);
  }
  const std::string actionText = actionURL.String();

  // 5. Post the form as the browser's script would.
  std::vector<std::string> shown;
  for (const auto& [name, value] : form->fields) shown.push_back(name + "=" + RecordedFieldValue(name, value));
  logDebug("FormPost", "POST", actionText, "Form fields: " + bracketList(shown), 0, "", "");
  auto post = client_->Do(ctx,
                          net::HttpRequest{"POST",
                                           actionText,
                                           {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", ua}},
                                           net::EncodeForm(form->fields)});
  if (!post.ok()) return post.error().Wrap("form post failed");
  logDebug("FormPost", "RESPONSE", "", "", post->status,
           fmt::format("Body length: {} bytes, Set-Cookie headers: {}, Redirected: {} (from {} to {})",
                       post->body.size(), post->HeaderValues("Set-Cookie").size(),
                       BoolText(post->finalUrl != actionText), actionText, post->finalUrl),
           "");

  // 6. The platform finalises its session.
  const std::string solutions = p + "/solutions";
  logDebug("FinalizeSession", "GET", solutions, "", 0, "", "");
  if (auto u = net::ParseUrl(solutions); !u.ok()) return u.error().Wrap("failed to create finalize request");
  auto fin = client_->Do(ctx, net::HttpRequest{"GET", solutions, {{"User-Agent", ua}}, ""});
  if (!fin.ok()) return fin.error().Wrap("session finalization failed");
  std::vector<std::string> finCookies = fin->HeaderValues("Set-Cookie");
  logDebug("FinalizeSession", "RESPONSE", "", "", fin->status,
           fmt::format("Set-Cookie headers: {}, Cookies: {}", finCookies.size(), maskedSetCookieList(finCookies)), "");

  // 7. The session cookie the platform set for its root path.
  auto base = net::ParseUrl(baseURL_);
  if (!base.ok()) return base.error().Wrap("failed to parse baseURL for cookies");
  net::Url root = *base;
  root.path = "/";
  std::vector<net::Cookie> jarCookies = client_->Jar().Cookies(root);
  std::vector<std::string> names;
  for (const net::Cookie& c : jarCookies)
    names.push_back(fmt::format("{} (path={}, domain={})", c.name, c.path, c.domain));
  logDebug("ExtractCookie", "", "", "", 0,
           fmt::format("Found {} cookies for {}: {}", jarCookies.size(), baseURL_, bracketList(names)), "");
  auto firstValue = [&](std::string_view name) -> std::string {
    for (const net::Cookie& c : jarCookies) {
      if (c.name == name) return c.value;
    }
    return "";
  };
  std::string session = firstValue(kSessionCookie);
  if (session.empty()) session = firstValue(kIdentityCookie);
  if (session.empty()) return Error("no valid session cookie found after flow");

  // 8. Exchange the session for an IAM token; the session itself serves as
  //    the bearer token when the exchange does not succeed.
  const std::string tokenURL = p + "/solutions/iam/api/v1/auth/tokens";
  if (auto u = net::ParseUrl(tokenURL); !u.ok()) return u.error().Wrap("failed to create IAM token request");
  auto iam = client_->Do(ctx, net::HttpRequest{"POST",
                                               tokenURL,
                                               {{"Authorization", "Bearer " + session},
                                                {"Content-Type", "application/json"},
                                                {"User-Agent", ua}},
                                               ""});
  if (!iam.ok()) return iam.error().Wrap("IAM token request failed");
  if (iam->bodyError) return iam->bodyError.Wrap("failed to read IAM token response");
  if (iam->status == 200 && iam->body.find("failed") == std::string::npos) {
    auto token = DecodeIAMToken(iam->body);
    if (!token.ok()) return token.error().Wrap("failed to unmarshal IAM token");
    return *token;
  }
  IAMToken fallback;
  fallback.AccessToken = session;
  fallback.ExpiresIn = kFallbackTokenLifetime;
  fallback.TokenType = "Bearer";
  return fallback;
}

// Cuts the page at each "<input" and reads a name and value from each piece. The action is the
// first quoted action attribute on the page, so the wanted form has to come first. An input
// repeated under the same name overwrites the earlier value.
Result<OIDCForm> parseOIDCForm(std::string_view html) {
  auto action = QuotedAttribute(html, "action");
  if (!action) return Error("could not find form action");
  OIDCForm form;
  form.action = ReplaceAll(*action, "&amp;", "&");
  constexpr std::string_view kInput = "<input";
  std::size_t start = 0;
  while (true) {
    std::size_t next = html.find(kInput, start);
    std::string_view piece = html.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // The piece before the first input holds the form tag; the method= test keeps that tag's own
    // name from being taken for a field.
    if (piece.find("name=") != std::string_view::npos && piece.find("method=") == std::string_view::npos) {
      if (auto name = QuotedAttribute(piece, "name")) {
        // A value that is not found becomes empty text, so the field is still posted.
        std::string value = QuotedAttribute(piece, "value").value_or("");
        form.fields[*name] = ReplaceAll(ReplaceAll(value, "&amp;", "&"), "&quot;", "\"");
      }
    }
    // The test comes after the piece is handled, so the text behind the last "<input" is read as
    // well.
    if (next == std::string_view::npos) break;
    start = next + kInput.size();
  }
  return form;
}

}  // namespace varo::cloud
