/*
 * Signs in to the platform and sends requests that carry the resulting bearer token. The
 * constructor derives a path prefix from the base URL; Login hands it to the SSO client, and
 * buildAPIURL puts it into request addresses. Login stores the token that send reads, so it has to
 * succeed before requests carry a new one. Failed sign-ins become coded errors, while each step is
 * also kept in a debug log with response bodies truncated.
 */
#include "cloud/core_api_client.h"

#include <fmt/format.h>

#include "cloud/masking.h"
#include "core/error_catalog.h"
#include "core/json_util.h"

namespace varo::cloud {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string PlatformPrefixOf(const std::string& baseURL) {
  auto u = net::ParseUrl(baseURL);
  if (!u.ok() || u->path.empty() || u->path == "/") return "/platform";
  std::string_view path = u->path;
  if (path[0] == '/') path.remove_prefix(1);
  // Appended to a "/" rather than "/" + std::string(...): GCC 12 at -O3 warns
  // (-Wrestrict, a false positive) on the inlined insert at the front.
  std::string prefix = "/";
  prefix += path.substr(0, path.find('/'));
  return prefix;
}

}  // namespace

// Trailing slashes go so that appending a path that starts with "/" does not double it. Members
// are initialised in declaration order: BaseURL must stay declared ahead of platformPrefix_, and
// httpClient_ ahead of settings_, which moves from the settings the client reads.
VAROCoreClient::VAROCoreClient(std::string baseURL, bool insecureSkipVerify, ClientSettings settings)
    : BaseURL([&] {
        while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
        return baseURL;
      }()),
      platformPrefix_(PlatformPrefixOf(BaseURL)),
      httpClient_(net::HttpOptions{settings.requestTimeout, insecureSkipVerify, settings.extras.caFile,
                                   "stopped after 10 redirects", settings.extras.fault}),
      insecureSkipVerify_(insecureSkipVerify),
      settings_(std::move(settings)) {}

std::string VAROCoreClient::buildAPIURL(std::string_view path) const {
  if (BaseURL.find("/api/v1") != std::string::npos) return BaseURL + std::string(path);
  auto u = net::ParseUrl(BaseURL);
  if (!u.ok()) return BaseURL + std::string(path);
  return u->scheme + "://" + u->host + platformPrefix_ + "/solutions/api/v1" + std::string(path);
}

void VAROCoreClient::record(std::string step, std::string method, std::string url, std::string reqBody, int status,
                            std::string_view respBody, std::string error) {
  debugLog_.push_back(DebugEntry{std::move(step), std::move(method), std::move(url), std::move(reqBody), status,
                                 TruncateResponse(respBody), std::move(error)});
}

// The two error slots stay apart: the first means the URL did not parse and nothing was sent, the
// second that the transfer itself failed.
VAROCoreClient::Exchange VAROCoreClient::send(const std::string& method, const std::string& url,
                                              const std::string& body) {
  if (auto parsed = net::ParseUrl(url); !parsed.ok()) return Exchange{{}, parsed.error(), Error()};
  net::HttpRequest req{method, url, {{"Authorization", "Bearer " + AccessToken}}, body};
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  auto result = httpClient_.Do(Context::Background(), req);
  if (!result.ok()) return Exchange{{}, Error(), result.error()};
  return Exchange{std::move(*result), Error(), Error()};
}

Error VAROCoreClient::Login(const std::string& username, const std::string& password) {
  auto base = net::ParseUrl(BaseURL);
  if (!base.ok()) {
    record("Login", "INIT", BaseURL, "", 0, "", "invalid base URL: " + base.error().message());
    return base.error().Wrap("invalid base URL");
  }
  // The base URL's path is dropped here because the SSO client receives the prefix separately.
  const std::string h = base->scheme + "://" + base->host;
  auto sso = SsoClient::NewClient(h, platformPrefix_, settings_.requestTimeout, insecureSkipVerify_, settings_.extras);
  if (!sso.ok()) {
    record("Login", "INIT", h, "", 0, "", "failed to create auth client: " + sso.error().message());
    return sso.error().Wrap("internal error initializing auth client");
  }
  record("Login", "START", h, maskPassword(R"({"username":")" + username + R"(","password":"***"})"), 0, "", "");

  Context ctx = Context::WithTimeout(Context::Background(), settings_.loginTimeout);
  auto token = (*sso)->Login(ctx, username, password);
  ctx.Cancel();
  // Merged before the outcome is examined, so a failed sign-in keeps its detailed steps too.
  for (DebugEntry& e : (*sso)->GetDebugLog()) {
    e.RespBody = TruncateResponse(e.RespBody);
    debugLog_.push_back(std::move(e));
  }

  if (!token.ok()) {
    const Error& failure = token.error();
    const std::string& t = failure.message();
    record("Login", "COMPLETE", h, "", 0, "", t);
    // These checks match the wording of the SSO client's errors, so a change of that text would
    // send such failures to the general E8012 below.
    if (t.find("login failed with status 401") != std::string::npos) return CodedError("E8010");
    if (t.find("login failed with status 403") != std::string::npos) return CodedError("E8011");
    if (t.find("cookie") != std::string::npos && t.find("not found") != std::string::npos) return CodedError("E8014");
    if (isTimeout(failure) || isNetError(failure, "no such host") || isNetError(failure, "connection refused")) {
      return formatConnectionError(failure, h);
    }
    return CodedError("E8012", t);
  }
  // A reply without a token counts as a failure and leaves any earlier AccessToken in place.
  if (token->AccessToken.empty()) {
    record("Login", "COMPLETE", h, "", 0, "", "empty access token in response");
    return CodedError("E8014");
  }
  AccessToken = token->AccessToken;
  // Records the token's length, not its text; the 200 is set here rather than read from a
  // response.
  record("Login", "COMPLETE", h, "", 200, fmt::format("AccessToken: {}... (length: {})", "***", AccessToken.size()),
         "");
  return Error();
}

// The first match wins, so a time-out whose text also mentions "tls" is reported as E8003, not
// E8004. Only the fallback quotes the original message.
Error formatConnectionError(const Error& err, const std::string& url) {
  if (isNetError(err, "no such host")) return CodedError("E8001", url);
  if (isNetError(err, "connection refused")) return CodedError("E8002", url);
  if (isTimeout(err)) return CodedError("E8003", url);
  if (isNetError(err, "certificate") || isNetError(err, "tls") || isNetError(err, "x509")) {
    return CodedError("E8004", url);
  }
  return CodedError("E8005", url + " (" + err.message() + ")");
}

bool isNetError(const Error& err, std::string_view needle) {
  if (!err) return false;
  return AsciiLower(err.message()).find(AsciiLower(needle)) != std::string::npos;
}

bool isTimeout(const Error& err) {
  // Decided by the transport's own verdict, which wrapping keeps: the text
  // may quote a server's answer that merely mentions a time-out.
  return err.kind() == ErrorKind::kTimeout || err.kind() == ErrorKind::kDeadlineExceeded;
}

// Prefers message, then detail, title and error, skipping empty ones. If one of the four fails to
// decode, none is used and the raw body is shown instead.
std::string extractAPIErrorMessage(std::string_view body) {
  if (body.empty()) return "";
  if (auto members = ParseJsonObject(body); members.ok()) {
    std::string message, error, detail, title;
    bool ok = !DecodeStringField(*members, "message", message) && !DecodeStringField(*members, "error", error) &&
              !DecodeStringField(*members, "detail", detail) && !DecodeStringField(*members, "title", title);
    if (ok) {
      for (const std::string* m : {&message, &detail, &title, &error}) {
        if (!m->empty()) return *m;
      }
    }
  }
  std::string_view trimmed = TrimSpace(body);
  if (trimmed.empty()) return "";
  if (trimmed[0] == '<') return "Unexpected HTML response from server";
  if (trimmed.size() <= 200) return std::string(trimmed);
  // 197 bytes plus the three dots keep the result at the 200-byte limit.
  return std::string(trimmed.substr(0, 197)) + "...";
}

}  // namespace varo::cloud
