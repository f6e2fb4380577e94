/*
 * Checks the parts of the sign-in client one by one, then its login as a whole. The form parser
 * and the masking functions are plain functions run over literal texts. The debug record is filled
 * through logDebug and read back through GetDebugLog, also from two threads at once. The login
 * cases change the server's settings or script single replies to push Login off its usual path,
 * then compare the token or error, and in one case the recorded requests and the debug record too.
 */
#include <gmock/gmock.h>

#include <thread>

#include "cloud/masking.h"
#include "cloud/sso_client.h"
#include "cloud_fixture.h"

namespace varo::cloud::testing {
namespace {

using ::testing::HasSubstr;

TEST(ParseOIDCForm, Pages) {
  struct Case {
    const char* name;
    std::string html;
    std::string action;
    std::map<std::string, std::string> fields;
  };
  // Entities are decoded in the action and in the values, and either kind of quote is accepted. An
  // input without a name adds no field, one without a value adds an empty one, and a repeated name
  // keeps the last value, so "b" ends as 2. An empty action does not end the search, even on
  // another element.
  const Case cases[] = {
      {"typical",
       R"(<form method="post" action="https://h/signin?a=1&amp;b=2"><input type="hidden" name="code" value="abc" />)"
       R"(<input name='state' value='x&amp;y&quot;z'/></form>)",
       "https://h/signin?a=1&b=2",
       {{"code", "abc"}, {"state", "x&y\"z"}}},
      {"inputs without values and repeated names",
       R"(<form method="post" action="/p"><input name="a"><input name="b" value=""><input name="b" value="2">)"
       R"(<input type="submit"></form>)",
       "/p",
       {{"a", ""}, {"b", "2"}}},
      {"empty action is skipped for the next one",
       R"(<a action=""></a><form method="post" action='/q'></form>)",
       "/q",
       {}},
  };
  for (const Case& c : cases) {
    auto form = parseOIDCForm(c.html);
    ASSERT_TRUE(form.ok()) << c.name;
    EXPECT_EQ(form->action, c.action) << c.name;
    EXPECT_EQ(form->fields, c.fields) << c.name;
  }
  // Fields alone are not enough: without an action there is nowhere to post them, so the result is
  // an error and not a partly filled form.
  EXPECT_EQ(parseOIDCForm("<form method=post><input name=\"a\"></form>").error().message(),
            "could not find form action");
  // A megabyte-long attribute is no problem for the parser.
  std::string huge = "<form action=\"/" + std::string(1 << 20, 'a') + "\"><input name=\"n\" value=\"" +
                     std::string(1 << 20, 'v') + "\">";
  auto form = parseOIDCForm(huge);
  ASSERT_TRUE(form.ok());
  // The extra one is the slash in front of the million letters. The text has no closing form tag
  // either, and is still accepted.
  EXPECT_EQ(form->action.size(), (1u << 20) + 1);
  EXPECT_EQ(form->fields.at("n").size(), 1u << 20);
}

TEST(MaskPassword, Texts) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"password":"hunter2","account":"a"})", R"({"account":"a","password":"***"})"},
      {R"({"account":"a","tenantId":null})", R"({"account":"a","tenantId":null})"},
      {R"({"password":{"nested":1}})", R"({"password":"***"})"},
      {R"({"b":"<&>"})", R"({"b":"\u003c\u0026\u003e"})"},
      {"not json password=hunter2", "not json password=hunter2"},
      {R"(["password","x"])", R"(["password","x"])"},
      {R"({"password":"p","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       R"({"password":"p","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(maskPassword(in), want) << in;
}

TEST(MaskedSetCookieList, EveryValueHidden) {
  // The value runs from the first equals sign to the semicolon, so "x=y" is hidden as one piece.
  // Attributes stay readable, and an entry without an equals sign has no value to hide.
  EXPECT_EQ(maskedSetCookieList({"a=1; Path=/", "b=", "flag", "c=x=y"}), "[a=***; Path=/ b=*** flag c=***]");
  EXPECT_EQ(maskedSetCookieList({}), "[]");
}

// Adds nothing to the shared fixture but a suite name for the cases that build a client.
class SsoClientTest : public CloudTest {};

TEST_F(SsoClientTest, Construction) {
  EXPECT_EQ(SsoClient::NewClient("", "", {}, false).error().message(), "BaseURL is required");
  EXPECT_THAT(SsoClient::NewClient("http://h\x01", "", {}, false).error().message(), HasSubstr("invalid BaseURL: "));
  // An empty prefix or a lone slash falls back to /platform. Others get one leading slash and lose
  // their trailing ones, so "portal//" becomes /portal and paths can be appended directly.
  const std::pair<const char*, const char*> prefixes[] = {{"", "/platform"},
                                                          {"/", "/platform"},
                                                          {"portal//", "/portal"},
                                                          {"/a/b/", "/a/b"}};
  for (const auto& [in, want] : prefixes) {
    auto c = SsoClient::NewClient("https://h//", in, {}, false);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)->platformPrefix(), want) << in;
    EXPECT_EQ((*c)->baseURL(), "https://h");
  }
}

TEST_F(SsoClientTest, DebugSwitchAndRecordLimit) {
  const std::pair<const char*, bool> switches[] = {{"1", true},
                                                   {"TRUE", true},
                                                   {"true", true},
                                                   {"yes", false},
                                                   {"0", false}};
  for (const auto& [value, on] : switches) {
    // The variable is set before the client is built, and a new client is made for each value, so
    // the count of 0 or 1 belongs to that value alone. "yes" does not switch recording on.
    setenv("VARO_DEBUG", value, 1);
    auto c = SsoClient::NewClient("https://h", "", {}, false);
    (*c)->logDebug("S", "GET", "u", "", 0, "", "");
    EXPECT_EQ((*c)->GetDebugLog().size(), on ? 1u : 0u) << value;
  }
  setenv("VARO_DEBUG", "1", 1);
  auto c = SsoClient::NewClient("https://h", "", {}, false);
  // One record more than the limit: the oldest, S1, is dropped and S2 moves to the front. The
  // 2000-character body is cut to 1024 before the marker is added.
  for (int i = 1; i <= 101; ++i) (*c)->logDebug("S" + std::to_string(i), "", "", "", i, std::string(2000, 'r'), "");
  auto log = (*c)->GetDebugLog();
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log.front().Step, "S2");
  EXPECT_EQ(log.back().Step, "S101");
  EXPECT_EQ(log.back().RespBody, std::string(1024, 'r') + "... (truncated)");
}

TEST_F(SsoClientTest, ConcurrentRecordingAndReading) {
  auto c = SsoClient::NewClient("https://h", "", {}, false);
  SsoClient& client = **c;
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) client.logDebug("W", "", "", "", i, "", "");
  });
  std::size_t seen = 0;
  // How many records each read meets depends on scheduling, so during the run just the upper bound
  // can be checked. The exact count is compared after the join.
  for (int i = 0; i < 500; ++i) seen = std::max(seen, client.GetDebugLog().size());
  writer.join();
  EXPECT_EQ(client.GetDebugLog().size(), 100u);
  EXPECT_LE(seen, 100u);
}

TEST_F(SsoClientTest, StepsAgainstTheStandIn) {
  // A discovery page that does not redirect, both session cookies set by
  // hand, and an IAM answer carrying "failed".
  testserver::Settings s;
  // With status 200 in place of a redirect, Login learns no client, tenant or redirect address and
  // has to go on without them.
  s.discoveryStatus = 200;
  StartServer(testserver::Transport::kPlain, s);
  server->Script("POST", "/platform/solutions/iam/api/v1/auth/tokens",
                 {testserver::Reply(200, R"({"accessToken":"x","message":"refresh failed"})")});
  auto c = SsoClient::NewClient(server->BaseURL(), "", std::chrono::seconds(5), false);
  ASSERT_TRUE(c.ok());
  SsoClient& client = **c;
  auto url = net::ParseUrl(server->BaseURL());
  // No domain, no flags and no expiry: a cookie for this host that lasts as long as the jar. It
  // has to be in place before Login runs.
  net::Cookie identity{"OIDC.Identity", "identity-value", "", "/", false, false, {}, {}};
  client.http().Jar().SetCookies(*url, {identity});
  auto token = client.Login(Context::Background(), s.username, s.password);
  ASSERT_TRUE(token.ok()) << token.error().message();
  std::string session;
  for (const auto& r : server->Requests()) {
    // Drops the seven characters of "Bearer " to leave the bare token. substr throws if the header
    // is shorter than that.
    if (r.path == "/platform/solutions/iam/api/v1/auth/tokens") session = r.authorization.substr(7);
    if (r.path == "/platform/sso/api/v1.0/account/login") {
      EXPECT_THAT(r.body, HasSubstr("\"tenantId\":null"));
    }
  }
  EXPECT_NE(session, "identity-value");  // MorOidc.Login wins
  // The token is the session value sent to the IAM endpoint, not the "x" from its answer: a
  // message containing "failed" makes Login fall back to the session.
  EXPECT_EQ(token->AccessToken, session);
  // The scripted answer carries neither a lifetime nor a type, so these values are supplied by the
  // client.
  EXPECT_EQ(token->ExpiresIn, 28800);
  EXPECT_EQ(token->TokenType, "Bearer");
  EXPECT_EQ(token->RefreshToken, "");
  std::string all = AllRecordedText(client.GetDebugLog());
  EXPECT_THAT(all, HasSubstr("Extracted: clientID=, tenantID=, redirectURI="));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("Captured redirect")));
}

TEST_F(SsoClientTest, LoginWithoutIdentityCookieAndEndedDeadline) {
  StartServer(testserver::Transport::kPlain);
  // This answer sets no cookie, so the steps after the password login have no identity to present.
  server->Script("POST", "/platform/sso/api/v1.0/account/login", {testserver::Reply(200, "{}")});
  auto c = SsoClient::NewClient(server->BaseURL(), "", std::chrono::seconds(5), false);
  auto token = (*c)->Login(Context::Background(), "u", "p");
  // No identity cookie: the correlation chain does not reach a form.
  EXPECT_EQ(token.error().message(), "no OIDC form found in correlation response");

  // A timeout of zero has run out before the first request, so Login fails in discovery. The kind
  // survives the added message prefix, and it names the caller's deadline, not the client's own
  // timeout.
  Context ended = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(0));
  auto late = (*c)->Login(ended, "u", "p");
  EXPECT_THAT(late.error().message(), HasSubstr("discovery request failed: "));
  EXPECT_THAT(late.error().message(), HasSubstr("context deadline exceeded"));
  EXPECT_EQ(late.error().kind(), ErrorKind::kDeadlineExceeded);
}

}  // namespace
}  // namespace varo::cloud::testing
