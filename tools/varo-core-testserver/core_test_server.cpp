#include "core_test_server.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "net/url.h"

namespace varo::testserver {
namespace {

constexpr const char* kPlatform = "/platform";
const std::string kRest = std::string(kPlatform) + "/solutions/api/v1";
using json = nlohmann::ordered_json;

// Returns two lowercase hex digits per random byte, so RandomHex(24) is 48 characters long. The
// high half of a byte comes first: 0xA7 becomes "a7".
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Splits the Cookie header at semicolons and returns the value of the first cookie with this exact
// name, or "" if there is none. For "a=1; b=2" and "b", the first part "a=1" fails, the second
// loses its leading space and gives "2". Comparing the name together with "=" keeps a longer name
// with the same beginning from matching.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!part.empty() && part[0] == ' ') part.erase(0, 1);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

}  // namespace

struct CoreTestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string scheme;
  int port = 0;

  // Held by handle() for a whole request except while it waits on `released`, so routed requests
  // change the state one at a time. It is not recursive: code that runs inside a handler must not
  // lock it again.
  mutable std::mutex mu;
  std::condition_variable released;
  // Set once by Stop and never cleared; it is the condition that waits on `released` check, so a
  // hang that begins after Stop returns at once.
  bool stopping = false;
  Settings settings;
  std::map<std::string, std::deque<Reply>> scripts;  // "METHOD PATH"
  std::vector<SeenRequest> seen;
  std::set<std::string> identitySessions;  // OIDC.Identity values
  std::set<std::string> codes;             // one-time form codes
  std::set<std::string> platformSessions;  // MorOidc.Login values
  std::set<std::string> accessTokens;
  // Collects values from the sets above plus some that no handler checks later, such as the
  // refresh token. Entries stay here after a code has been used up.
  std::vector<std::string> issued;
  std::vector<json> orgs;
  std::map<std::string, json> devices;  // deviceId -> registration
  std::string masterKey;

  // Creates a value that a later step will accept: it goes into the set which that step looks in,
  // and into `issued` for leak checks. The caller must hold mu.
  std::string issue(std::set<std::string>& into, std::size_t bytes) {
    std::string v = RandomHex(bytes);
    into.insert(v);
    issued.push_back(v);
    return v;
  }

  // Entry point for each request. The request is recorded before a reply is chosen, so hung and
  // scripted requests show up in Requests() too.
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu);
    seen.push_back(SeenRequest{req.method, req.path, req.params.empty() ? "" : QueryOf(req), req.body,
                               req.get_header_value("Authorization"), req.get_header_value("Cookie"),
                               req.get_header_value("User-Agent"), req.get_header_value("Origin"),
                               req.get_header_value("Content-Type")});
    auto script = scripts.find(req.method + " " + req.path);
    // The queue can be empty although its map entry exists, because used replies are popped and
    // the entry stays. In that case the request falls through to route.
    if (script != scripts.end() && !script->second.empty()) {
      // Works on a copy, since the waits below release mu and another thread may then change or
      // erase the queue.
      Reply reply = script->second.front();
      // A sticky reply stays at the front, so replies queued behind it are not reached until
      // Unscript drops the queue.
      if (!reply.sticky) script->second.pop_front();
      if (reply.hang) {
        // Answer only when the server stops; the client gives up first.
        released.wait(lock, [&] { return stopping; });
        res.status = 503;
        return;
      }
      // Waiting on the condition variable instead of sleeping frees mu for other requests during
      // the delay and lets Stop cut it short.
      if (reply.delay.count() > 0) released.wait_for(lock, reply.delay, [&] { return stopping; });
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (reply.stall) {
        // httplib calls this provider after handle() has returned and released mu, which is why it
        // takes the lock itself. The first call, at offset 0, sends the prepared bytes; the next
        // one blocks until Stop and then returns false to abort the response. The body is captured
        // by value because `reply` is gone by then.
        res.set_chunked_content_provider(reply.contentType.c_str(),
                                         [this, first = reply.body](std::size_t offset, httplib::DataSink& sink) {
                                           if (offset == 0) return sink.write(first.data(), first.size());
                                           std::unique_lock wait(mu);
                                           released.wait(wait, [&] { return stopping; });
                                           return false;
                                         });
        return;
      }
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    route(req, res);
  }

  // Rebuilds the query from httplib's decoded parameters, so order and escaping can differ from
  // what the client sent.
  static std::string QueryOf(const httplib::Request& req) {
    std::string q;
    for (const auto& [k, v] : req.params) {
      if (!q.empty()) q += '&';
      q += net::QueryEscape(k) + "=" + net::QueryEscape(v);
    }
    return q;
  }

  void jsonReply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Gives the built-in answer when no script applies. Paths are compared in full except for the
  // REST prefix, whose remainder goes to rest(): "/platform/solutions/api/v1/orgs" arrives there
  // as "/orgs".
  void route(const httplib::Request& req, httplib::Response& res) {
    const std::string p = kPlatform;
    const std::string& path = req.path;
    if (req.method == "GET" && path == p + "/desk/external-login") return externalLogin(req, res);
    if (req.method == "POST" && path == p + "/sso/api/v1.0/account/login") return accountLogin(req, res);
    if (req.method == "GET" && path == "/identity/hop") return hop(req, res);
    if (req.method == "POST" && path == p + "/signin-oidc") return formPost(req, res);
    if (req.method == "GET" && path == p + "/solutions") {
      res.set_header("Set-Cookie", "platform.lang=en-US; Path=/");
      res.set_content("<html><body>VARO Core</body></html>", "text/html");
      return;
    }
    if (req.method == "POST" && path == p + "/solutions/iam/api/v1/auth/tokens") return iamToken(req, res);
    if (path.rfind(kRest, 0) == 0) return rest(req, res, path.substr(kRest.size()));
    jsonReply(res, 404, {{"message", "not found"}});
  }

  // Serves two stages of the login at one path. Without a known identity cookie it redirects to
  // the authorize address, which carries the tenant; after accountLogin has issued the cookie, it
  // starts the redirect chain towards the form.
  void externalLogin(const httplib::Request& req, httplib::Response& res) {
    std::string identity = CookieValue(req.get_header_value("Cookie"), "OIDC.Identity");
    if (!identity.empty() && identitySessions.count(identity)) {
      // Signed in at the identity service: continue to the form.
      res.status = 302;
      // This redirect counts as the first of the chain, hence the minus one. With
      // correlationRedirects at 3 the client goes to n=2, n=1 and n=0, which is three redirects
      // before the form page.
      res.set_header("Location", settings.redirectLoop
                                     ? "/identity/hop?n=loop"
                                     : "/identity/hop?n=" + std::to_string(settings.correlationRedirects - 1));
      return;
    }
    std::string location = "/identity/connect/authorize?client_id=varo-platform&redirect_uri=" +
                           net::QueryEscape(BaseURL() + kPlatform + "/signin-oidc") + "&response_mode=form_post";
    if (settings.tenantForm == TenantForm::kQuery) location += "&tenantId=" + net::QueryEscape(settings.tenantId);
    // Here the tenant sits between two other space-separated entries and the whole value is
    // escaped, so a client has to decode it and pick out the tenantId entry.
    if (settings.tenantForm == TenantForm::kAcrValues) {
      location += "&acr_values=" + net::QueryEscape("idp:local tenantId:" + settings.tenantId + " ui_locales:en");
    }
    res.status = settings.discoveryStatus;
    // With another discoveryStatus the client gets a page and no Location header, so it cannot
    // learn the tenant from this answer.
    if (res.status == 301 || res.status == 302) {
      res.set_header("Location", location);
    } else {
      res.set_content("<html><body>sign in</body></html>", "text/html");
    }
  }

  void accountLogin(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    bool ok = body.is_object() && body.value("account", "") == settings.username &&
              body.value("password", "") == settings.password;
    if (!ok) return jsonReply(res, settings.rejectStatus, {{"message", "Invalid account or password"}});
    std::string identity = issue(identitySessions, 24);
    // Without the platform session the identity cookie stays on the login
    // page's path, so no session cookie reaches the root path.
    res.set_header("Set-Cookie", "OIDC.Identity=" + identity +
                                     "; Path=" + (settings.setSessionCookie ? "/" : "/platform/desk") + "; HttpOnly");
    std::string idsrv = RandomHex(8);
    issued.push_back(idsrv);
    res.set_header("Set-Cookie", "idsrv.session=" + idsrv + "; Path=/identity");
    jsonReply(res, 200, {{"success", true}});
  }

  void hop(const httplib::Request& req, httplib::Response& res) {
    std::string n = req.get_param_value("n");
    if (n == "loop" || (n != "0" && !n.empty() && n[0] != '-')) {
      res.status = 302;
      res.set_header("Location",
                     n == "loop" ? "/identity/hop?n=loop" : "/identity/hop?n=" + std::to_string(std::stoi(n) - 1));
      return;
    }
    if (!settings.formPage) {
      res.set_content("<html><body>Signed in.</body></html>", "text/html");
      return;
    }
    std::string code = issue(codes, 16);
    std::string action;
    if (settings.formAction == FormAction::kAbsolute) {
      action = " action=\"" + BaseURL() + kPlatform + "/signin-oidc?flow=login&amp;step=2\"";
    } else if (settings.formAction == FormAction::kRelative) {
      action = " action='" + std::string(kPlatform) + "/signin-oidc'";
    }
    std::string idToken = RandomHex(32);
    issued.push_back(idToken);
    res.set_content(
        "<html><head><title>Submit this form</title></head>"
        "<body onload=\"javascript:document.forms[0].submit()\">"
        "<form method=\"post\"" +
            action +
            ">"
            "<input type=\"hidden\" name=\"code\" value=\"" +
            code +
            "\" />"
            "<input type=\"hidden\" name=\"id_token\" value=\"" +
            idToken +
            "\" />"
            "<input type=\"hidden\" name=\"scope\" value=\"openid profile &amp; roles\" />"
            "<input type=\"hidden\" name=\"state\" value=\"&quot;s1&quot;\" />"
            "<input type=\"hidden\" name=\"session_state\" />"
            "<noscript><button>Click here to proceed</button></noscript>"
            "</form></body></html>",
        "text/html");
  }

  // Trades the form code for a platform session. httplib parses URL-encoded form bodies into the
  // request parameters, so get_param_value finds the posted field.
  void formPost(const httplib::Request& req, httplib::Response& res) {
    if (!codes.count(req.get_param_value("code"))) {
      res.status = 400;
      res.set_content("<html><body>invalid code</body></html>", "text/html");
      return;
    }
    // Erasing the code makes it valid once; posting the same form again gets the 400 above.
    codes.erase(req.get_param_value("code"));
    // When this is off, the redirect below still happens, so the login looks finished but leaves
    // the client without a platform session.
    if (settings.setSessionCookie) {
      std::string session = issue(platformSessions, 32);
      res.set_header("Set-Cookie", "MorOidc.Login=" + session + "; Path=/; HttpOnly; SameSite=Lax");
    }
    res.status = 302;
    res.set_header("Location", std::string(kPlatform) + "/solutions");
  }

  void iamToken(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::string session = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    if (settings.iamFails || !platformSessions.count(session)) {
      return jsonReply(res, 500, {{"message", "token exchange failed"}});
    }
    std::string token = issue(accessTokens, 32);
    std::string refresh = RandomHex(16);
    issued.push_back(refresh);
    jsonReply(res, 200,
              {{"accessToken", token}, {"refreshToken", refresh}, {"expiresIn", 3600}, {"tokenType", "Bearer"}});
  }

  // Accepts an access token from iamToken or the platform session value itself. The expiredToken
  // setting overrides both.
  bool authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (settings.expiredToken || auth.rfind("Bearer ", 0) != 0) return false;
    std::string token = auth.substr(7);
    return accessTokens.count(token) || platformSessions.count(token);
  }

  void rest(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    if (!authorized(req)) return jsonReply(res, 401, {{"message", "token expired"}});
    const std::string devicesPrefix = "/devices/physical/";
    if (path == "/orgs" && req.method == "GET") {
      return jsonReply(res, 200, {{"totalCount", orgs.size()}, {"items", orgs}});
    }
    if (path == "/orgs" && req.method == "POST") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("name")) return jsonReply(res, 400, {{"message", "name required"}});
      json org = {{"orgId", "org-" + RandomHex(4)}, {"name", body["name"]}};
      orgs.push_back(org);
      return jsonReply(res, 201, org);
    }
    if (path == "/devices/physical" && req.method == "POST") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || body.value("deviceId", "").empty()) {
        return jsonReply(res, 400, {{"message", "deviceId required"}});
      }
      std::string id = body["deviceId"];
      if (devices.count(id)) return jsonReply(res, 409, json::object());
      json reg = {{"deviceId", id},
                  {"hwModel", body.value("hwModel", "")},
                  {"orgId", body.value("orgId", "")},
                  {"status", "Registered"}};
      devices[id] = reg;
      return jsonReply(res, 201, reg);
    }
    if (path.rfind(devicesPrefix, 0) == 0) {
      std::string rest = path.substr(devicesPrefix.size());
      bool status = rest.size() > 7 && rest.compare(rest.size() - 7, 7, "/status") == 0;
      std::string id = status ? rest.substr(0, rest.size() - 7) : rest;
      auto it = devices.find(id);
      if (it == devices.end()) return jsonReply(res, 404, {{"message", "device not found"}});
      if (status && req.method == "PUT") {
        it->second["status"] = "Deactivated";
        return jsonReply(res, 200, it->second);
      }
      if (!status && req.method == "DELETE") {
        if (it->second["status"] != "Deactivated") return jsonReply(res, 400, {{"message", "device is active"}});
        devices.erase(it);
        res.status = 204;
        return;
      }
    }
    if (path == "/devices/bootstrap" && req.method == "GET" && req.get_param_value("enc") == "true") {
      if (devices.empty()) return jsonReply(res, 404, {{"message", "no credential generated"}});
      res.set_content(masterKey, "application/octet-stream");
      return;
    }
    jsonReply(res, 404, {{"message", "not found"}});
  }

  // Takes no lock because handlers call it while they already hold mu.
  std::string BaseURL() const { return scheme + "://" + settings.address + ":" + std::to_string(port); }
};

// The lambda picks the reply so that stickiness is applied in one place, and only when the kind is
// known. A "redirect-loop" needs sticky to go on: a single reply is used up by the first request.
Result<Reply> BadAnswer(std::string_view kind, const std::string& path, bool sticky) {
  auto make = [&]() -> Result<Reply> {
    if (kind == "html") return Reply(200, "<html><body><h1>Scheduled maintenance</h1></body></html>", "text/html");
    if (kind == "html502") return Reply(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
    if (kind == "truncated") return Reply(200, R"({"accessToken": "a1b2c3", "deviceId": "dev)");
    if (kind == "redirect-loop") return Reply(302, "").With("Location", path);
    if (kind == "hang") return Reply::Hang();
    return Error("unknown answer \"" + std::string(kind) + "\"");
  };
  auto reply = make();
  if (reply.ok()) reply->sticky = sticky;
  return reply;
}

CoreTestServer::CoreTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CoreTestServer::~CoreTestServer() { Stop(); }

// Steps that can fail come before the thread is started, so an early return has only the Impl to
// destroy. `certs` may be null for plain HTTP.
Result<std::unique_ptr<CoreTestServer>> CoreTestServer::Start(Transport transport, const TestCertificates* certs,
                                                              Settings settings, int port) {
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  // The child comes before its root, so a client that simply takes the first organisation gets the
  // wrong one; the root is the entry without parentOrgId.
  impl->orgs = {json{{"orgId", "org-child"}, {"name", "Site A"}, {"parentOrgId", "org-root"}},
                json{{"orgId", "org-root"}, {"name", "Acme Root"}}};
  // The certificate inside the served key is a secret as well.
  const std::string certificate = RandomHex(16);
  impl->issued.push_back(certificate);
  json dto = {{"deviceCert", Base64Encode("test device certificate " + certificate)},
              {"serviceEndPoint", impl->settings.serviceEndPoint}};
  // Sealed once here, so MasterKeyFile() returns exactly the bytes that the bootstrap request
  // serves.
  auto sealed = SealCredential(PassphraseKey(GetDevicSS()).value(), dto.dump());
  if (!sealed.ok()) return sealed.error();
  impl->masterKey = *sealed;

  if (transport == Transport::kPlain) {
    impl->scheme = "http";
    impl->server = std::make_unique<httplib::Server>();
  } else {
    if (!certs) return Error("HTTPS needs certificates");
    const std::string& certPem = transport == Transport::kCaSigned ? certs->caSignedCertPem : certs->selfSignedCertPem;
    const std::string& keyPem = transport == Transport::kCaSigned ? certs->caSignedKeyPem : certs->selfSignedKeyPem;
    // These BIOs read the PEM strings in place without copying them, so the strings must outlive
    // the parsing.
    BIO* cb = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    BIO* kb = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO_free(kb);
    if (!cert || !key) {
      // One of the two may have been read; the free functions accept null, so both can be called.
      X509_free(cert);
      EVP_PKEY_free(key);
      return Error("cannot read the test certificate");
    }
    impl->scheme = "https";
    impl->server = std::make_unique<httplib::SSLServer>(cert, key);
    // The TLS context holds its own references to the certificate and key, so these are released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  httplib::Server& srv = *impl->server;
  if (!srv.is_valid()) return Error("cannot set up the test server");
  srv.set_keep_alive_timeout(1);
  srv.set_payload_max_length(std::size_t(8) << 20);
  // Moving the unique_ptr into the CoreTestServer below does not move the Impl, so this pointer
  // stays valid.
  Impl* raw = impl.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); };
  srv.Get(".*", handler);
  srv.Post(".*", handler);
  srv.Put(".*", handler);
  srv.Delete(".*", handler);
  const std::string address = impl->settings.address;
  // A text check on the address: "localhost" is refused as well, although it normally resolves to
  // loopback.
  if (!address.starts_with("127.")) return Error("the test server listens on loopback addresses only");
  if (port == 0) {
    impl->port = srv.bind_to_any_port(address);
  } else {
    // Maps a failed bind to -1, so one check below covers both ways of binding.
    impl->port = srv.bind_to_port(address, port) ? port : -1;
  }
  if (impl->port <= 0) return Error("cannot listen on " + address);
  // The port is already bound, so its number is known before the thread begins to accept
  // connections.
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<CoreTestServer>(new CoreTestServer(std::move(impl)));
}

// Can be called repeatedly: after the first join the thread is no longer joinable. The Impl is
// kept, so recorded requests can still be read afterwards.
void CoreTestServer::Stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a handler cannot check the flag, miss the notification and then sleep
    // for good.
    impl_->stopping = true;
  }
  // Must come before the join, because the server thread ends only after its workers do, and a
  // hung handler occupies a worker.
  impl_->released.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

std::string CoreTestServer::BaseURL() const { return impl_->BaseURL(); }
int CoreTestServer::Port() const { return impl_->port; }

// Appends to what is still queued for this request; it does not replace it.
void CoreTestServer::Script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  auto& queue = impl_->scripts[method + " " + path];
  for (Reply& r : replies) queue.push_back(std::move(r));
}

void CoreTestServer::Unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.erase(method + " " + path);
}

// Runs `change` with mu held, so it must not call other methods here that lock it. Handlers read
// the settings per request, but the service endpoint was sealed into the key file in Start and
// does not change any more.
void CoreTestServer::Configure(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->settings);
}

void CoreTestServer::PreRegister(const std::string& deviceId, const std::string& orgId) {
  std::lock_guard lock(impl_->mu);
  impl_->devices[deviceId] =
      json{{"deviceId", deviceId}, {"hwModel", "old"}, {"orgId", orgId}, {"status", "Registered"}};
}

std::vector<SeenRequest> CoreTestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::vector<std::string> CoreTestServer::IssuedSecrets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued;
}

std::string CoreTestServer::MasterKeyFile() const {
  std::lock_guard lock(impl_->mu);
  return impl_->masterKey;
}

bool CoreTestServer::DeviceRegistered(const std::string& deviceId) const {
  std::lock_guard lock(impl_->mu);
  return impl_->devices.count(deviceId) > 0;
}

}  // namespace varo::testserver
