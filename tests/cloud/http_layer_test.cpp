/*
 * Checks the HTTP layer from the bottom up: URL parsing and resolution, query and form encoding,
 * cookie parsing and the cookie jar, then the client that joins them. The plain functions run over
 * literals and tables; the client cases start the fixture's server, script replies by method and
 * path, send requests, and read back what the server recorded to see which headers really went
 * out. A client keeps one jar across its requests, so the order of calls inside a case matters.
 * The last case starts a separate program, because a test process that has already sent requests
 * could not show when libcurl is first mapped.
 */
#include <gmock/gmock.h>
#include <thread>

#include "cloud_fixture.h"
#include "net/curl_library.h"
#include "net/http_client.h"

namespace varo::net {
namespace {

using ::testing::HasSubstr;
using varo::cloud::testing::CloudTest;

TEST(Url, ParseAndResolve) {
  auto base = ParseUrl("https://h:8443/a/b/c?q=1");
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(base->Hostname(), "h");
  EXPECT_EQ(base->Port(), "8443");
  // A relative path replaces what follows the last slash of the base path: "d" against /a/b/c
  // gives /a/b/d, and the base's own query is dropped. A reference holding just a query keeps the
  // path. Climbing above the root stops there, so four ".." from /a/b/ still end at /x. With
  // "//o/p" the scheme alone is inherited, which also drops port 8443.
  const std::pair<const char*, const char*> refs[] = {
      {"/x?y=1", "https://h:8443/x?y=1"}, {"d", "https://h:8443/a/b/d"},
      {"../d", "https://h:8443/a/d"},     {"?z", "https://h:8443/a/b/c?z"},
      {"//o/p", "https://o/p"},           {"http://o", "http://o"},
      {"./", "https://h:8443/a/b/"},      {"../../../../x", "https://h:8443/x"},
  };
  for (const auto& [ref, want] : refs) {
    auto r = ParseUrl(ref);
    ASSERT_TRUE(r.ok()) << ref;
    EXPECT_EQ(ResolveReference(*base, *r).String(), want) << ref;
  }
  // In order: a control character, a missing scheme, a port that is no number, a space in the
  // host, a scheme that starts with a digit, and a percent sign not followed by two hex digits.
  const char* const bad[] = {"http://h\n", "://x", "http://h:port/", "http://a b/", "1:x", "/%zz"};
  for (const char* b : bad) EXPECT_FALSE(ParseUrl(b).ok()) << b;
}

// A redirect keeps the request's Authorization and Cookie headers only
// within one origin: https to http on the same host and default ports is
// another origin, and so is another port.
TEST(Url, SameOriginTellsSchemeHostAndPortApart) {
  const struct {
    const char* from;
    const char* to;
    bool same;
  } cases[] = {
      {"https://h/", "https://h/next", true},
      {"https://h/", "https://H:443/", true},
      {"http://h/a", "http://h:80/b", true},
      {"https://h:8443/", "https://h:8443/x", true},
      {"https://h/", "http://h/", false},
      {"http://h/", "https://h/", false},
      {"https://h:443/", "http://h:443/", false},
      {"https://h/", "https://h:8443/", false},
      {"http://h/", "http://h:8080/", false},
      {"https://h/", "https://g/", false},
      {"https://h/", "https://h.evil.test/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameOrigin(ParseUrl(c.from).value(), ParseUrl(c.to).value()), c.same) << c.from << " -> " << c.to;
  }
}

TEST(Url, QueryEscapingAndForms) {
  // A space becomes a plus sign rather than %20, and the tilde stays as it is. Unescaping turns
  // the plus back into a space.
  EXPECT_EQ(QueryEscape("https://h/platform/solutions a~"), "https%3A%2F%2Fh%2Fplatform%2Fsolutions+a~");
  EXPECT_EQ(QueryUnescape("a+b%2Fc").value(), "a b/c");
  EXPECT_FALSE(QueryUnescape("%4").ok());
  // One undecodable pair does not spoil the query: "bad" reads as empty while its neighbours keep
  // their values. For a repeated name the first value is returned, so "a" gives 1 and not 2.
  auto q = ParseQuery("a=1&acr_values=idp%3Ax+tenantId%3At1&bad=%zz&a=2");
  EXPECT_EQ(QueryGet(q, "a"), "1");
  EXPECT_EQ(QueryGet(q, "acr_values"), "idp:x tenantId:t1");
  EXPECT_EQ(QueryGet(q, "bad"), "");
  // Fields come out ordered by name, not in the order written here, so the encoded text is
  // predictable and can be compared as a whole.
  EXPECT_EQ(EncodeForm({{"z", "1 2"}, {"a", "&="}}), "a=%26%3D&z=1+2");
}

TEST(Cookies, ParseSetCookie) {
  // Covers the clean-up done while parsing: the leading space goes, the quotes around the value
  // go, and the domain loses its leading dot and its capital letter. Later comparisons with host
  // names rely on that form.
  auto c = ParseSetCookie(" MorOidc.Login=\"v1\"; Domain=.Example.test; Path=/p; Secure; HttpOnly; Max-Age=10");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "MorOidc.Login");
  EXPECT_EQ(c->value, "v1");
  EXPECT_EQ(c->domain, "example.test");
  EXPECT_EQ(c->path, "/p");
  EXPECT_TRUE(c->secure && c->httpOnly);
  EXPECT_EQ(c->maxAge, 10);
  auto empty = ParseSetCookie("a=; Path=/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");
  // A name and an equals sign are required, a value is not: "a=" was accepted above, while "=x"
  // and a bare word give no cookie.
  for (const char* bad : {"novalue", "=x", "", "; Path=/"}) EXPECT_FALSE(ParseSetCookie(bad)) << bad;
  // Max-Age values that are no number are ignored, never fatal.
  for (const char* odd : {"a=1; Max-Age=-", "a=1; Max-Age=", "a=1; Max-Age=1x", "a=1; Max-Age=999999999999"}) {
    // The last entry is all digits but too large, and it is treated like the malformed ones: the
    // cookie survives with no maxAge set.
    auto c = ParseSetCookie(odd);
    ASSERT_TRUE(c) << odd;
    EXPECT_FALSE(c->maxAge) << odd;
  }
  // A negative number is valid and must stay distinct from an unset maxAge, since it means the
  // cookie has already expired.
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=-5")->maxAge, -5);
}

TEST(Cookies, JarMatching) {
  CookieJar jar;
  auto at = [](const char* u) { return ParseUrl(u).value(); };
  // dirCookie has no Path, so it gets the directory of the URL that set it, /platform/sso. The
  // cookie for other.test is refused because the answering host does not lie in that domain.
  jar.SetCookies(at("https://app.example.test/platform/sso/login"),
                 {*ParseSetCookie("dirCookie=1"), *ParseSetCookie("root=2; Path=/"),
                  *ParseSetCookie("dom=3; Domain=example.test; Path=/"), *ParseSetCookie("sec=4; Path=/; Secure"),
                  *ParseSetCookie("foreign=5; Domain=other.test")});
  auto names = [&](const char* u) {
    std::vector<std::string> out;
    for (const Cookie& c : jar.Cookies(at(u))) out.push_back(c.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("https://app.example.test/platform/sso/x"), (V{"dirCookie", "root", "dom", "sec"}));
  EXPECT_EQ(names("https://app.example.test/"), (V{"root", "dom", "sec"}));
  // Over plain http the Secure cookie is held back, though host and path match.
  EXPECT_EQ(names("http://app.example.test/"), (V{"root", "dom"}));
  // A cookie set without Domain belongs to the exact host that set it, so a sibling host is given
  // just the one with Domain=example.test.
  EXPECT_EQ(names("https://api.example.test/"), (V{"dom"}));
  // Path matching stops at a slash: /platform/ssox begins with the letters of /platform/sso but is
  // not below it, so dirCookie is missing.
  EXPECT_EQ(names("https://app.example.test/platform/ssox"), (V{"root", "dom", "sec"}));
  // A cookie with the same name, domain and path replaces the stored one and keeps its place,
  // which is why root=9 still comes first in the header.
  jar.SetCookies(at("https://app.example.test/"), {*ParseSetCookie("root=9; Path=/")});
  EXPECT_EQ(jar.CookieHeader(at("https://app.example.test/")), "root=9; dom=3; sec=4");
  jar.SetCookies(at("https://app.example.test/"), {*ParseSetCookie("root=; Path=/; Max-Age=0")});
  EXPECT_EQ(names("https://app.example.test/"), (V{"dom", "sec"}));
}

// A domain matches itself and the names below it at a dot, never a name
// that merely ends with the same letters.
TEST(Cookies, DomainMatchStopsAtTheDot) {
  auto at = [](const char* u) { return ParseUrl(u).value(); };
  auto names = [&](const CookieJar& jar, const char* u) {
    std::vector<std::string> out;
    for (const Cookie& c : jar.Cookies(at(u))) out.push_back(c.name);
    return out;
  };
  using V = std::vector<std::string>;
  CookieJar jar;
  jar.SetCookies(at("https://example.test/"),
                 {*ParseSetCookie("dom=1; Domain=example.test; Path=/"), *ParseSetCookie("host=2; Path=/")});
  EXPECT_EQ(names(jar, "https://example.test/"), (V{"dom", "host"}));
  EXPECT_EQ(names(jar, "https://www.example.test/"), (V{"dom"}));
  EXPECT_EQ(names(jar, "https://evilexample.test/"), V{});
  EXPECT_EQ(names(jar, "https://www.evilexample.test/"), V{});
  EXPECT_EQ(names(jar, "https://xample.test/"), V{});

  // Nor can such a name set a cookie for the other.
  CookieJar planted;
  planted.SetCookies(at("https://evilexample.test/"), {*ParseSetCookie("evil=1; Domain=example.test; Path=/"),
                                                       *ParseSetCookie("evil2=1; Domain=.example.test; Path=/")});
  EXPECT_EQ(names(planted, "https://example.test/"), V{});
  EXPECT_EQ(names(planted, "https://evilexample.test/"), V{});
  // The other direction is allowed: a host may set a cookie for the domain above it, and the
  // cookie then reaches example.test itself.
  planted.SetCookies(at("https://www.example.test/"), {*ParseSetCookie("parent=1; Domain=example.test; Path=/")});
  EXPECT_EQ(names(planted, "https://example.test/"), (V{"parent"}));
  EXPECT_EQ(names(planted, "https://evilexample.test/"), V{});
}

TEST(Cookies, ParseCookieDate) {
  using namespace std::chrono;
  // The texts below all name this instant. They differ in month case, in dashes or spaces, in
  // where the year stands and in its length; the two-digit 15 is read as 2015.
  const sys_seconds want = sys_days(2015y / October / 21) + 7h + 28min;
  for (const char* text : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT",
                           "Wed Oct 21 07:28:00 2015", "21 oct 2015 07:28:00", "Wed, 21-Oct-2015 7:28:0 GMT"}) {
    EXPECT_EQ(ParseCookieDate(text), want) << text;
  }
  // The epoch is a successful result whose value is zero. It must not be confused with the empty
  // result of a failed parse, because servers use this date to delete cookies.
  EXPECT_EQ(ParseCookieDate("Thu, 01 Jan 1970 00:00:00 GMT"), sys_seconds{});
  EXPECT_EQ(ParseCookieDate("Fri, 31 Dec 9999 23:59:59 GMT"), sys_days(9999y / December / 31) + 86399s);
  // Fields are checked against the calendar and not just for shape: 31 Feb and hour 25 fail. A
  // year of 1600 and a date without a time of day are refused as well.
  for (const char* bad : {"", "tomorrow", "Wed, 32 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 25:00:00 GMT",
                          "Wed, 31 Feb 2015 07:28:00 GMT", "Wed, 21 Oct 1600 07:28:00 GMT", "21 Oct 2015"}) {
    EXPECT_FALSE(ParseCookieDate(bad)) << bad;
  }
  // The comma and spaces inside the date belong to the Expires value. Attributes end at a
  // semicolon, so the Path after it is still found.
  auto c = ParseSetCookie("s=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->expires, want);
  EXPECT_EQ(c->path, "/");
}

TEST(Cookies, JarHonoursMaxAgeAndExpires) {
  using namespace std::chrono;
  // The jar asks this clock through a reference, so moving "now" ages the stored cookies without
  // any waiting. The variable has to outlive the jar.
  system_clock::time_point now = sys_days(2030y / January / 1);
  CookieJar jar([&] { return now; });
  const Url url = ParseUrl("https://app.example.test/").value();
  auto names = [&] {
    std::string out;
    for (const Cookie& c : jar.Cookies(url)) out += c.name + " ";
    return out;
  };
  jar.SetCookies(url, {*ParseSetCookie("keep=1; Path=/"), *ParseSetCookie("short=1; Path=/; Max-Age=60"),
                       *ParseSetCookie("dated=1; Path=/; Expires=Tue, 01 Jan 2030 01:00:00 GMT"),
                       // Max-Age wins over Expires.
                       *ParseSetCookie("both=1; Path=/; Max-Age=7200; Expires=Tue, 01 Jan 2030 00:00:01 GMT"),
                       *ParseSetCookie("bad=1; Path=/; Expires=someday")});
  EXPECT_EQ(names(), "keep short dated both bad ");
  // At 61 seconds "short" is past its 60. "both" is still there although its Expires was one
  // second after the start.
  now += 61s;
  EXPECT_EQ(names(), "keep dated both bad ");
  // The clock now stands at 01:01:01, past the 01:00:00 of "dated". "both" has used 3661 of its
  // 7200 seconds.
  now += 1h;
  EXPECT_EQ(names(), "keep both bad ");
  // At 7261 seconds "both" is gone too. "bad" stays, since an unreadable Expires counts as none.
  now += 1h;
  EXPECT_EQ(names(), "keep bad ");
  // A date in the past deletes a stored cookie and stores nothing.
  jar.SetCookies(url, {*ParseSetCookie("keep=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"),
                       *ParseSetCookie("new=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT")});
  EXPECT_EQ(names(), "bad ");
}

// Adds nothing to the shared fixture, which supplies StartServer and the server; it gives these
// cases a suite name of their own.
class HttpLayerTest : public CloudTest {};

TEST_F(HttpLayerTest, CookieTheServerDeletesIsNotSentAgain) {
  StartServer(testserver::Transport::kPlain);
  using testserver::Reply;
  server->Script("GET", "/set", {Reply(200, "").With("Set-Cookie", "MorOidc.Login=placeholder; Path=/")});
  server->Script("GET", "/delete",
                 {Reply(200, "").With("Set-Cookie", "MorOidc.Login=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT")});
  HttpClient client(HttpOptions{});
  const std::string base = server->BaseURL();
  ASSERT_TRUE(client.Do(Context::Background(), {"GET", base + "/set", {}, ""}).ok());
  ASSERT_TRUE(client.Do(Context::Background(), {"GET", base + "/delete", {}, ""}).ok());
  // The deleting request still carries the cookie, because the order to drop it arrives with that
  // request's answer. The next request is the first that can go without it.
  EXPECT_EQ(server->Requests().back().cookie, "MorOidc.Login=placeholder");
  ASSERT_TRUE(client.Do(Context::Background(), {"GET", base + "/check", {}, ""}).ok());
  EXPECT_EQ(server->Requests().back().cookie, "");
  EXPECT_TRUE(client.Jar().Cookies(ParseUrl(base + "/").value()).empty());
}

TEST_F(HttpLayerTest, RedirectToAnotherHostCarriesNoCredentials) {
  StartServer(testserver::Transport::kPlain);
  testserver::Settings second;
  // Another loopback address makes the redirect target a different host on the same machine.
  second.address = "127.0.0.2";
  auto other = testserver::CoreTestServer::Start(testserver::Transport::kPlain, nullptr, second);
  ASSERT_TRUE(other.ok()) << other.error().message();
  using testserver::Reply;
  server->Script("GET", "/away", {Reply(302, "").With("Location", (*other)->BaseURL() + "/landing")});
  // A Location without a host is resolved against the request's own URL, so this redirect stays on
  // the first server.
  server->Script("GET", "/here", {Reply(302, "").With("Location", "/landing")});
  // These headers come from the caller and not from the jar, so the redirect code itself has to
  // remove them when the origin changes.
  const Headers credentials = {{"Authorization", "Bearer top-secret"}, {"Cookie", "own=1"}, {"X-Trace", "t1"}};
  HttpClient client(HttpOptions{});

  ASSERT_TRUE(client.Do(Context::Background(), {"GET", server->BaseURL() + "/away", credentials, ""}).ok());
  const auto away = (*other)->Requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].path, "/landing");
  EXPECT_EQ(away[0].authorization, "");
  EXPECT_EQ(away[0].cookie, "");

  // On the same host the request keeps what it was given.
  ASSERT_TRUE(client.Do(Context::Background(), {"GET", server->BaseURL() + "/here", credentials, ""}).ok());
  const auto here = server->Requests().back();
  EXPECT_EQ(here.path, "/landing");
  EXPECT_EQ(here.authorization, "Bearer top-secret");
  EXPECT_EQ(here.cookie, "own=1");
  (*other)->Stop();
}

TEST_F(HttpLayerTest, RedirectChainLimitAndOneOffRequests) {
  StartServer(testserver::Transport::kPlain);
  HttpClient client(HttpOptions{});
  const std::string base = server->BaseURL();
  // Nine redirects (ten requests) end at the form page; ten are refused.
  auto nine = client.Do(Context::Background(), {"GET", base + "/identity/hop?n=9", {}, ""});
  ASSERT_TRUE(nine.ok()) << nine.error().message();
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->finalUrl, base + "/identity/hop?n=0");
  auto ten = client.Do(Context::Background(), {"GET", base + "/identity/hop?n=10", {}, ""});
  // Starting at 10, the tenth redirect points to n=0, which would be an eleventh request. The
  // error names that address and not the one the caller asked for.
  EXPECT_EQ(ten.error().message(), "Get \"" + base + "/identity/hop?n=0\": stopped after 10 redirects");

  auto once = client.DoOnce(Context::Background(), {"GET", base + "/identity/hop?n=3", {}, ""});
  ASSERT_TRUE(once.ok());
  // DoOnce hands back the redirect itself, with Location as the server sent it and not resolved to
  // a full URL.
  EXPECT_EQ(once->status, 302);
  EXPECT_EQ(once->Header("location"), "/identity/hop?n=2");

  // The one-off request neither sends nor stores cookies.
  auto login = [&](bool oneOff) {
    HttpRequest req{"POST",
                    base + "/platform/sso/api/v1.0/account/login",
                    {{"Content-Type", "application/json"}},
                    R"({"account":"operator@example.test","password":"Pa55-word!"})"};
    return oneOff ? client.DoOnce(Context::Background(), req) : client.Do(Context::Background(), req);
  };
  auto url = ParseUrl(base + "/").value();
  ASSERT_TRUE(login(true).ok());
  EXPECT_EQ(client.Jar().Cookies(url).size(), 0u);
  auto stored = login(false);
  ASSERT_TRUE(stored.ok());
  // HeaderValues keeps repeated headers apart, so both Set-Cookie lines are counted, while the jar
  // offers one cookie for the root URL.
  EXPECT_EQ(stored->HeaderValues("Set-Cookie").size(), 2u);
  EXPECT_EQ(client.Jar().Cookies(url).size(), 1u);
  // The jar holds a cookie by now, so an empty Cookie header shows that DoOnce leaves the jar
  // alone and not merely that there was nothing to send.
  client.DoOnce(Context::Background(), {"GET", base + "/platform/solutions", {}, ""});
  EXPECT_EQ(server->Requests().back().cookie, "");
  client.Do(Context::Background(), {"GET", base + "/platform/solutions", {}, ""});
  EXPECT_THAT(server->Requests().back().cookie, HasSubstr("OIDC.Identity="));
}

TEST_F(HttpLayerTest, RedirectWithoutLocationIsTheAnswer) {
  StartServer(testserver::Transport::kPlain);
  server->Script("POST", "/moved", {testserver::Reply(303, "")});
  HttpClient client(HttpOptions{});
  // A 303 without Location is the answer itself.
  auto r = client.Do(Context::Background(), {"POST", server->BaseURL() + "/moved", {}, "x"});
  ASSERT_TRUE(r.ok());
  // ok() tells that an answer arrived and says nothing about its status, so callers must look at
  // the status themselves.
  EXPECT_EQ(r->status, 303);
}

TEST_F(HttpLayerTest, BodiesTimeoutsAndCancellation) {
  StartServer(testserver::Transport::kPlain);
  const std::string base = server->BaseURL();
  // One mebibyte is too much for a single read, so comparing the whole text shows that the pieces
  // are joined without loss or repetition.
  std::string big(1 << 20, 'b');
  server->Script("GET", "/big", {testserver::Reply(200, big, "text/plain")});
  HttpOptions options;
  options.timeout = std::chrono::milliseconds(300);
  HttpClient client(options);
  auto r = client.Do(Context::Background(), {"GET", base + "/big", {}, ""});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, big);

  // Two hanging replies, one for the request that times out and one for the request that is
  // cancelled.
  server->Script("GET", "/hang", {testserver::Reply::Hang(), testserver::Reply::Hang()});
  auto slow = client.Do(Context::Background(), {"GET", base + "/hang", {}, ""});
  EXPECT_EQ(slow.error().kind(), ErrorKind::kTimeout);
  EXPECT_THAT(slow.error().message(), HasSubstr("Client.Timeout exceeded"));

  HttpClient patient(HttpOptions{});
  Context ctx = Context::WithCancel(Context::Background());
  // Do blocks its caller, so the cancel must come from another thread; the pause lets the request
  // get under way first. The thread holds ctx by reference and has to be joined before ctx goes
  // out of scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto canceled = patient.Do(ctx, {"GET", base + "/hang", {}, ""});
  canceller.join();
  // Cancelling has a kind of its own, apart from kTimeout, so a caller can tell its own decision
  // from a slow server.
  EXPECT_EQ(canceled.error().kind(), ErrorKind::kCanceled);
  EXPECT_THAT(canceled.error().message(), HasSubstr("context canceled"));
}

TEST_F(HttpLayerTest, TransportErrorKinds) {
  StartServer(testserver::Transport::kSelfSigned);
  // Built while the server runs and used again after it stops, so that the last request goes to an
  // address where nothing listens any more.
  const std::string tlsURL = server->BaseURL() + "/platform/solutions";
  HttpClient strict(HttpOptions{});
  auto tls = strict.Do(Context::Background(), {"GET", tlsURL, {}, ""});
  EXPECT_EQ(tls.error().kind(), ErrorKind::kTls);
  EXPECT_THAT(tls.error().message(), HasSubstr("x509: "));
  HttpOptions trusting;
  trusting.insecureSkipVerify = true;
  HttpClient lenient(trusting);
  EXPECT_TRUE(lenient.Do(Context::Background(), {"GET", tlsURL, {}, ""}).ok());
  server->Stop();
  auto refused = lenient.Do(Context::Background(), {"GET", tlsURL, {}, ""});
  EXPECT_EQ(refused.error().kind(), ErrorKind::kConnectionRefused);
  EXPECT_THAT(refused.error().message(), HasSubstr("connect: connection refused"));
  EXPECT_EQ(strict.Do(Context::Background(), {"GET", "ftp://127.0.0.1/", {}, ""}).error().message(),
            "Get \"ftp://127.0.0.1/\": unsupported protocol scheme \"ftp\"");
}

TEST(LazyLoad, LibcurlIsMappedOnFirstRequestOnly) {
  // A fresh process: building the clients leaves libcurl out of memory, the
  // first request brings it in.
  FILE* out = popen(LAZY_LOAD_PROBE, "r");
  // popen starts a shell, so a missing probe does not give null here. It shows up below as a
  // non-zero status from pclose.
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  EXPECT_EQ(pclose(out), 0);
  EXPECT_EQ(text, "constructed: 0\nrequested: 1\n");
}

}  // namespace
}  // namespace varo::net
