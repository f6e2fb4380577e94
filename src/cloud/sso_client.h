// Single sign-on login to VARO Core without a browser. The client walks the
// web portal's road: discovery of the tenant on the platform's external
// login page, the identity service's account login, the redirect chain that
// ends in an auto-submitting OpenID Connect form, the form post, the
// platform's session finalisation, and the exchange of the platform session
// cookie for an IAM token. Each step is recorded (secrets masked) when
// VARO_DEBUG is on.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/debug_entry.h"
#include "core/context.h"
#include "core/error.h"
#include "net/http_client.h"

namespace varo::cloud {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
inline constexpr std::size_t kMaxSsoDebugEntries = 100;
inline constexpr long long kFallbackTokenLifetime = 28800;

struct IAMToken {
  std::string AccessToken;
  std::string RefreshToken;
  long long ExpiresIn = 0;
  std::string TokenType;
};

// Transport settings beyond the ones the login takes: a certificate file to
// trust in addition to the system's, and a fault hook standing in for
// transport failures. Both are empty in the program.
struct TransportExtras {
  std::string caFile;
  net::TransportFault fault;
};

class SsoClient {
 public:
  // Fails with "BaseURL is required" or "invalid BaseURL: ...". A zero
  // time-out means 30 seconds; an empty prefix means "/platform".
  static Result<std::unique_ptr<SsoClient>> NewClient(std::string baseURL, std::string platformPrefix,
                                                      std::chrono::milliseconds timeout, bool insecureSkipVerify,
                                                      const TransportExtras& extras = {});

  Result<IAMToken> Login(const Context& ctx, const std::string& username, const std::string& password);

  // A copy of the recorded entries, oldest first.
  std::vector<DebugEntry> GetDebugLog() const;

  void logDebug(std::string step, std::string method, std::string url, std::string reqBody, int statusCode,
                std::string respBody, std::string error);

  const std::string& baseURL() const { return baseURL_; }
  const std::string& platformPrefix() const { return platformPrefix_; }
  bool debugEnabled() const { return debugEnabled_; }
  net::HttpClient& http() { return *client_; }

 private:
  SsoClient() = default;
  std::string discoveryURL() const;

  std::unique_ptr<net::HttpClient> client_;
  std::string baseURL_;
  std::string platformPrefix_;
  bool debugEnabled_ = false;
  mutable std::shared_mutex mu_;
  std::vector<DebugEntry> debugLog_;
};

struct OIDCForm {
  std::string action;
  std::map<std::string, std::string> fields;
};

// Reads the action and the named inputs of an auto-submitting form page.
// Fails with "could not find form action".
Result<OIDCForm> parseOIDCForm(std::string_view html);

}  // namespace varo::cloud
