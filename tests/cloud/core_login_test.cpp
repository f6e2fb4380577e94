#include <gmock/gmock.h>

#include "cloud_fixture.h"
#include "core/error_catalog.h"

namespace varo::cloud::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testserver::Transport;

const testserver::Settings kAccount;

TEST(CoreClientConstruction, BaseURLPrefixAndRestURLs) {
  struct Case {
    const char* base;
    const char* wantBase;
    const char* wantPrefix;
    const char* wantOrgsURL;
  };
  const Case cases[] = {
      {"https://core.test/", "https://core.test", "/platform", "https://core.test/platform/solutions/api/v1/orgs"},
      {"https://core.test", "https://core.test", "/platform", "https://core.test/platform/solutions/api/v1/orgs"},
      {"https://core.test:8443/tenant/extra//", "https://core.test:8443/tenant/extra", "/tenant",
       "https://core.test:8443/tenant/solutions/api/v1/orgs"},
      {"https://core.test/portal", "https://core.test/portal", "/portal",
       "https://core.test/portal/solutions/api/v1/orgs"},
      {"https://core.test/x/api/v1", "https://core.test/x/api/v1", "/x", "https://core.test/x/api/v1/orgs"},
      {"://bad", "://bad", "/platform", "://bad/orgs"},
  };
  for (const Case& c : cases) {
    VAROCoreClient client(c.base, false);
    EXPECT_EQ(client.BaseURL, c.wantBase) << c.base;
    EXPECT_EQ(client.platformPrefix(), c.wantPrefix) << c.base;
    EXPECT_EQ(client.buildAPIURL("/orgs"), c.wantOrgsURL) << c.base;
  }
}

class CoreLoginTest : public CloudTest {};

TEST_F(CoreLoginTest, PasswordLoginOverHttpsWithTenantInEachForm) {
  const std::pair<testserver::TenantForm, const char*> forms[] = {
      {testserver::TenantForm::kQuery, "\"tenantId\":\"tenant-42\""},
      {testserver::TenantForm::kAcrValues, "\"tenantId\":\"tenant-42\""},
      {testserver::TenantForm::kNone, "\"tenantId\":null"},
  };
  for (const auto& [form, wantTenant] : forms) {
    testserver::Settings s;
    s.tenantForm = form;
    StartServer(Transport::kCaSigned, s);
    auto client = NewCoreClient();
    Error e = client->Login(kAccount.username, kAccount.password);
    ASSERT_FALSE(e) << e.message();
    EXPECT_FALSE(client->AccessToken.empty());

    std::string loginBody;
    for (const auto& r : server->Requests()) {
      if (r.path == "/platform/sso/api/v1.0/account/login") {
        loginBody = r.body;
        EXPECT_EQ(r.origin, server->BaseURL());
        EXPECT_EQ(r.userAgent, kBrowserUserAgent);
        EXPECT_EQ(r.contentType, "application/json");
      }
    }
    EXPECT_THAT(loginBody, HasSubstr(wantTenant));
    EXPECT_THAT(loginBody, HasSubstr("\"account\":\"operator@example.test\""));

    // The first REST call carries the IAM token.
    auto orgs = client->GetOrganizations();
    ASSERT_TRUE(orgs.ok()) << orgs.error().message();
    EXPECT_EQ(server->Requests().back().authorization, "Bearer " + client->AccessToken);
    client.reset();
    server->Stop();
  }
}

TEST_F(CoreLoginTest, RecordedSessionShowsEveryStepWithoutSecrets) {
  StartServer();
  auto client = NewCoreClient();
  ASSERT_FALSE(client->Login(kAccount.username, kAccount.password));
  const auto& log = client->DebugLog();
  std::vector<std::string> steps;
  for (const auto& e : log) {
    if (steps.empty() || steps.back() != e.Step) steps.push_back(e.Step);
  }
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Login", "Discovery", "APILogin", "CookieManagement", "EstablishCorrelation",
                                      "FormPost", "FinalizeSession", "ExtractCookie", "Login"}));
  EXPECT_EQ(log.front().ReqBody, R"({"password":"***","username":"operator@example.test"})");
  EXPECT_EQ(log.back().RespBody, "AccessToken: ***... (length: 64)");
  EXPECT_EQ(log.back().StatusCode, 200);

  std::string all = AllRecordedText(log);
  EXPECT_THAT(all, HasSubstr("\"password\":\"***\""));
  EXPECT_THAT(all, HasSubstr("OIDC.Identity=***; Path=/; HttpOnly"));
  EXPECT_THAT(all, HasSubstr("Extracted: clientID=varo-platform, tenantID=tenant-42"));
  EXPECT_THAT(all, HasSubstr("Manually setting cookie OIDC.Identity for baseURL " + server->BaseURL()));
  EXPECT_THAT(all, HasSubstr("Contains form: true"));
  EXPECT_THAT(all, HasSubstr("scope=openid profile & roles"));
  EXPECT_THAT(all, HasSubstr("state=\"s1\""));
  EXPECT_THAT(all, HasSubstr("session_state= "));
  EXPECT_THAT(all,
              HasSubstr("Redirected: true (from " + server->BaseURL() + "/platform/signin-oidc?flow=login&step=2 to " +
                        server->BaseURL() + "/platform/solutions)"));
  EXPECT_THAT(all, HasSubstr("MorOidc.Login (path=/, domain=127.0.0.1)"));
  EXPECT_THAT(all, Not(HasSubstr(kAccount.password)));
  EXPECT_THAT(all, Not(HasSubstr(client->AccessToken)));
  for (const std::string& secret : server->IssuedSecrets()) {
    // The one-time code may show its first ten characters, nothing more.
    EXPECT_THAT(all, Not(HasSubstr(secret.substr(0, 11)))) << "leaked " << secret;
  }
}

TEST_F(CoreLoginTest, FormActionPathIsPostedToTheFinalHost) {
  testserver::Settings s;
  s.formAction = testserver::FormAction::kRelative;
  s.correlationRedirects = 9;  // the longest chain allowed: 10 requests
  StartServer(Transport::kCaSigned, s);
  auto client = NewCoreClient();
  Error e = client->Login(kAccount.username, kAccount.password);
  ASSERT_FALSE(e) << e.message();
  std::string all = AllRecordedText(client->DebugLog());
  EXPECT_THAT(all, HasSubstr("FormPost\nPOST\n" + server->BaseURL() + "/platform/signin-oidc\n"));
}

TEST_F(CoreLoginTest, IamFailureFallsBackToTheSessionCookie) {
  testserver::Settings s;
  s.iamFails = true;
  StartServer(Transport::kCaSigned, s);
  auto client = NewCoreClient();
  ASSERT_FALSE(client->Login(kAccount.username, kAccount.password));
  std::string session;
  for (const auto& r : server->Requests()) {
    if (r.path == "/platform/solutions/iam/api/v1/auth/tokens") session = r.authorization.substr(7);
  }
  EXPECT_EQ(client->AccessToken, session);
  // The service accepts the session as bearer token.
  EXPECT_TRUE(client->GetOrganizations().ok());
}

TEST_F(CoreLoginTest, TokenLoginNeedsNoRequestUntilTheFirstCall) {
  StartServer();
  auto first = LoggedInClient();
  std::size_t before = server->Requests().size();
  auto client = NewCoreClient();
  client->AccessToken = first->AccessToken;
  EXPECT_EQ(server->Requests().size(), before);
  auto root = client->GetRootOrganization();
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(root->ID, "org-root");
}

TEST_F(CoreLoginTest, FailuresMapToCodedErrors) {
  struct Case {
    const char* name;
    std::function<void(testserver::Settings&)> settings;
    std::function<void(testserver::CoreTestServer&)> script;
    const char* password;
    std::string want;  // whole text, or a prefix when it ends in ": "
  };
  const std::string loginPath = "/platform/sso/api/v1.0/account/login";
  const Case cases[] = {
      {"wrong password", nullptr, nullptr, "wrong", FormatError("E8010")},
      {"forbidden", [](auto& s) { s.rejectStatus = 403; }, nullptr, "wrong", FormatError("E8011")},
      {"no session cookie", [](auto& s) { s.setSessionCookie = false; }, nullptr, nullptr,
       FormatError("E8012", "no valid session cookie found after flow")},
      {"page without form", [](auto& s) { s.formPage = false; }, nullptr, nullptr,
       FormatError("E8012", "no OIDC form found in correlation response")},
      {"form without action", [](auto& s) { s.formAction = testserver::FormAction::kMissing; }, nullptr, nullptr,
       FormatError("E8012", "failed to parse OIDC form: could not find form action")},
      {"redirect loop", [](auto& s) { s.redirectLoop = true; }, nullptr, nullptr,
       FormatError("E8012", "correlation request failed: ")},
      {"empty token", nullptr,
       [](auto& srv) {
         srv.Script("POST", "/platform/solutions/iam/api/v1/auth/tokens",
                    {{200, R"({"accessToken":"","tokenType":"Bearer"})"}});
       },
       nullptr, FormatError("E8014")},
      {"truncated IAM token", nullptr,
       [](auto& srv) {
         srv.Script("POST", "/platform/solutions/iam/api/v1/auth/tokens", {{200, R"({"accessToken":"ab)"}});
       },
       nullptr, FormatError("E8012", "failed to unmarshal IAM token: ")},
      {"server error on login", nullptr,
       [&](auto& srv) {
         srv.Script("POST", loginPath, {{500, "<html>oops</html>", "text/html"}});
       },
       nullptr, FormatError("E8012", "login failed with status 500: <html>oops</html>")},
      // A server's words about a time-out are not the client timing out.
      {"server error mentioning a time-out", nullptr,
       [&](auto& srv) {
         srv.Script("POST", loginPath, {{504, "upstream request timeout", "text/plain"}});
       },
       nullptr, FormatError("E8012", "login failed with status 504: upstream request timeout")},
  };
  for (const Case& c : cases) {
    testserver::Settings s;
    if (c.settings) c.settings(s);
    StartServer(Transport::kCaSigned, s);
    if (c.script) c.script(*server);
    auto client = NewCoreClient();
    Error e = client->Login(kAccount.username, c.password ? c.password : kAccount.password);
    ASSERT_TRUE(e) << c.name;
    if (c.want.size() > 2 && c.want.substr(c.want.size() - 2) == ": ") {
      EXPECT_EQ(e.message().substr(0, c.want.size()), c.want) << c.name;
    } else {
      EXPECT_EQ(e.message(), c.want) << c.name;
    }
    EXPECT_TRUE(client->AccessToken.empty()) << c.name;
    EXPECT_EQ(client->DebugLog().back().Method, "COMPLETE") << c.name;
    EXPECT_FALSE(client->DebugLog().back().Error.empty()) << c.name;
    client.reset();
    server->Stop();
  }
}

TEST_F(CoreLoginTest, RedirectLoopNamesTheLimit) {
  testserver::Settings s;
  s.redirectLoop = true;
  StartServer(Transport::kCaSigned, s);
  auto client = NewCoreClient();
  Error e = client->Login(kAccount.username, kAccount.password);
  EXPECT_THAT(e.message(), HasSubstr("too many redirects"));
  std::size_t hops = 0;
  for (const auto& r : server->Requests()) {
    if (r.path == "/identity/hop") ++hops;
  }
  EXPECT_EQ(hops, 9u);  // the discovery page and nine redirects: ten requests
}

TEST_F(CoreLoginTest, CertificateChoices) {
  struct Case {
    const char* name;
    Transport transport;
    bool insecure;
    bool trustCa;
    bool wantOk;
  };
  const Case cases[] = {
      {"self-signed, verification on", Transport::kSelfSigned, false, true, false},
      {"self-signed, trusted by choice", Transport::kSelfSigned, true, false, true},
      {"test CA trusted", Transport::kCaSigned, false, true, true},
      {"test CA unknown", Transport::kCaSigned, false, false, false},
  };
  for (const Case& c : cases) {
    StartServer(c.transport);
    auto client = NewCoreClient(c.insecure, c.trustCa);
    Error e = client->Login(kAccount.username, kAccount.password);
    if (c.wantOk) {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
    } else {
      // At login a certificate failure is a login failure carrying the TLS text.
      EXPECT_EQ(e.message().rfind("[E8012] ", 0), 0u) << c.name << ": " << e.message();
      EXPECT_THAT(e.message(), HasSubstr("discovery request failed: "));
      EXPECT_THAT(e.message(), HasSubstr("certificate")) << c.name;
      // On REST calls the same failure is E8004.
      client->AccessToken = "anything";
      auto orgs = client->GetOrganizations();
      EXPECT_EQ(orgs.error().message(), FormatError("E8004", server->BaseURL())) << c.name;
    }
    client.reset();
    server->Stop();
  }
}

TEST_F(CoreLoginTest, TransportFailuresAtLogin) {
  // Nothing listens on the port of a stopped server.
  StartServer();
  std::string base = server->BaseURL();
  server->Stop();
  ClientSettings s;
  s.extras.caFile = CaFile();
  VAROCoreClient refused(base, false, s);
  EXPECT_EQ(refused.Login(kAccount.username, kAccount.password).message(), FormatError("E8002", base));

  // A name that does not resolve, injected.
  s.extras.fault = [](const net::HttpRequest&) {
    return Error("dial tcp: lookup core.invalid: no such host", ErrorKind::kDnsFailure);
  };
  VAROCoreClient unresolved("https://core.invalid/", false, s);
  EXPECT_EQ(unresolved.Login(kAccount.username, kAccount.password).message(),
            FormatError("E8001", "https://core.invalid"));
}

TEST_F(CoreLoginTest, HungLoginTimesOut) {
  StartServer();
  server->Script("POST", "/platform/sso/api/v1.0/account/login", {testserver::Reply::Hang()});
  auto client = NewCoreClient(false, true, std::chrono::milliseconds(300));
  Error e = client->Login(kAccount.username, kAccount.password);
  EXPECT_EQ(e.message(), FormatError("E8003", server->BaseURL()));

  // An answer whose body stops half-way.
  server->Script("POST", "/platform/sso/api/v1.0/account/login", {testserver::Reply::Stall(200, "{")});
  e = client->Login(kAccount.username, kAccount.password);
  EXPECT_EQ(e.message(), FormatError("E8003", server->BaseURL()));
  EXPECT_THAT(client->DebugLog().back().Error, HasSubstr("failed to read login response: "));
}

TEST_F(CoreLoginTest, EmptyInputsAreRejectedBeforeSending) {
  StartServer();
  auto client = NewCoreClient();
  EXPECT_EQ(client->Login("", "x").message(), FormatError("E8012", "username cannot be empty"));
  EXPECT_EQ(client->Login("x", "").message(), FormatError("E8012", "password cannot be empty"));
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace varo::cloud::testing
