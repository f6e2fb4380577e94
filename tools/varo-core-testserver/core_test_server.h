// A VARO Core stand-in for tests and manual runs: the platform's external
// login page, the identity service's account login and redirect chain, the
// auto-submitting form and its post, session finalisation, the IAM token
// exchange and the REST API (organisations, physical devices, credential
// download). It listens on a loopback address only (127.0.0.1 unless told
// otherwise), over plain HTTP or HTTPS, and can
// be told to answer any request with a scripted reply to produce the
// failures the client must handle.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "test_certificates.h"

namespace varo::testserver {

enum class Transport { kPlain, kSelfSigned, kCaSigned };
enum class TenantForm { kQuery, kAcrValues, kNone };
enum class FormAction { kAbsolute, kRelative, kMissing };

// A scripted answer. Replies queued for a request are used in order; a
// sticky reply stays for every later request.
struct Reply {
  Reply(int status_, std::string body_, std::string contentType_ = "application/json", bool sticky_ = false)
      : status(status_), body(std::move(body_)), contentType(std::move(contentType_)), sticky(sticky_) {}
  // A reply that never comes: the connection stays silent until the server stops.
  static Reply Hang() {
    Reply r(503, "");
    r.hang = true;
    return r;
  }

  // A reply whose header and first body bytes arrive, and then nothing more
  // until the server stops.
  static Reply Stall(int status, std::string firstBytes) {
    Reply r(status, std::move(firstBytes));
    r.stall = true;
    return r;
  }

  // The reply held back for `pause` first (for a test to see the client wait).
  Reply After(std::chrono::milliseconds pause) && {
    delay = pause;
    return std::move(*this);
  }

  // The reply with one more response header (Location, Set-Cookie, ...).
  Reply With(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool sticky = false;
  bool hang = false;
  bool stall = false;
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers;
};

// A bad answer by name, for `path`: "html" (200 with an HTML page),
// "html502" (a proxy's 502 page), "truncated" (200, JSON cut short),
// "redirect-loop" (302 back to the same path, for ever) or "hang" (no
// answer at all). The reply is sticky when `sticky` is set.
Result<Reply> BadAnswer(std::string_view kind, const std::string& path, bool sticky = false);

struct Settings {
  std::string username = "operator@example.test";
  std::string password = "Pa55-word!";
  std::string tenantId = "tenant-42";
  TenantForm tenantForm = TenantForm::kQuery;
  int discoveryStatus = 302;
  int rejectStatus = 401;        // account login with wrong credentials
  int correlationRedirects = 3;  // redirects before the form page
  bool redirectLoop = false;     // the correlation chain never ends
  FormAction formAction = FormAction::kAbsolute;
  bool formPage = true;          // false: the chain ends in a page without a form
  bool setSessionCookie = true;  // false: no session cookie for the root path
  bool iamFails = false;         // token exchange answers 500
  bool expiredToken = false;     // every REST call answers 401
  std::string serviceEndPoint = "mqtts://127.0.0.1:8883";
  std::string address = "127.0.0.1";  // any loopback address, e.g. 127.0.0.2 for a second host
};

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::string authorization;
  std::string cookie;
  std::string userAgent;
  std::string origin;
  std::string contentType;
};

class CoreTestServer {
 public:
  ~CoreTestServer();

  // Starts listening on the settings' loopback address at a free port (or `port`).
  static Result<std::unique_ptr<CoreTestServer>> Start(Transport transport, const TestCertificates* certs,
                                                       Settings settings = {}, int port = 0);
  void Stop();

  // "http(s)://<address>:<port>"
  std::string BaseURL() const;
  int Port() const;

  // Queues replies for METHOD PATH (path without query, e.g.
  // "/platform/solutions/api/v1/orgs").
  void Script(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // Drops the replies still queued (sticky ones included) for METHOD PATH.
  void Unscript(const std::string& method, const std::string& path);
  void Configure(const std::function<void(Settings&)>& change);
  // Registers a device as if an earlier install had done it.
  void PreRegister(const std::string& deviceId, const std::string& orgId);

  std::vector<SeenRequest> Requests() const;
  // Values the server handed out (session cookies, one-time codes, tokens,
  // the certificate inside the served key), for tests that look for leaks.
  std::vector<std::string> IssuedSecrets() const;
  // The bytes served as the device's master key file.
  std::string MasterKeyFile() const;
  bool DeviceRegistered(const std::string& deviceId) const;

  struct Impl;

 private:
  explicit CoreTestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::testserver
