// HTTP client on libcurl for the cloud client. One client owns one libcurl
// handle (so connections are reused) and one cookie jar. Redirects are
// followed here rather than by libcurl so that the jar sees every hop and a
// chain is limited the same way on every path: at most 10 requests, the
// redirect that would need an 11th is refused with the client's own text.
// A redirect to another origin (scheme, host or port, a default port
// being its scheme's) drops the request's own
// Authorization, Proxy-Authorization and Cookie headers.
// Every request is bounded by the client's time-out and by the caller's
// Context (deadline and cancellation).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "net/cookie_jar.h"
#include "net/url.h"

namespace varo::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty or when the method is POST/PUT
};

struct HttpResponse {
  int status = 0;
  Headers headers;       // of the last response of the chain
  std::string body;      // of the last response
  std::string finalUrl;  // URL of the last request of the chain
  Error bodyError;       // set when the body could not be read completely

  // First value of a header, name compared without regard to case.
  std::string Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// A hook that can fail a request before it is sent, standing in for a
// transport failure (used to simulate failures that cannot be produced on
// the loopback interface, such as a name that does not resolve). An empty
// Error lets the request go out.
using TransportFault = std::function<Error(const HttpRequest&)>;

inline constexpr int kMaxChainRequests = 10;
inline constexpr std::size_t kMaxBodyBytes = std::size_t(64) << 20;

struct HttpOptions {
  std::chrono::milliseconds timeout{30000};  // whole request, redirects and body included
  bool insecureSkipVerify = false;           // no peer and no host name check
  std::string caFile;                        // extra trusted certificates (PEM), optional
  std::string redirectLimitText = "stopped after 10 redirects";
  TransportFault fault;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request, following redirects and using the cookie jar.
  // Transport failures are errors worded like `Get "url": reason` whose kind
  // tells DNS failures, refused connections, time-outs, deadline and TLS
  // failures apart.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request);

  // Sends one request on the same connection settings, without the cookie
  // jar and without following a redirect (a redirect answer is the result).
  Result<HttpResponse> DoOnce(const Context& ctx, const HttpRequest& request);

  CookieJar& Jar() { return jar_; }
  const HttpOptions& Options() const { return options_; }

 private:
  struct Deadlines;
  Result<HttpResponse> Send(const Context& ctx, const HttpRequest& request, bool followAndJar);
  Result<HttpResponse> PerformOne(const Context& ctx, const HttpRequest& request, const Url& url, bool useJar,
                                  const Deadlines& deadlines);

  HttpOptions options_;
  CookieJar jar_;
  std::mutex mu_;         // one transfer at a time on the handle
  void* easy_ = nullptr;  // CURL*, created on first use
};

}  // namespace varo::net
