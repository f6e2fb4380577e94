#include <gmock/gmock.h>
#include <sys/stat.h>

#include "cloud/debug_log_file.h"
#include "cloud_fixture.h"
#include "core/error_catalog.h"
#include "device/credential_file.h"

namespace varo::cloud::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testserver::Reply;

// Holds the scratch folder and the cached token for one test. GoogleTest builds a new fixture
// object for each test, so neither carries over to the next.
class CoreRestTest : public CloudTest {
 protected:
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  void SetUp() override {
    CloudTest::SetUp();
    StartServer();
    dir = ::testing::TempDir() + "/varo-cloud-rest-" + std::to_string(getpid());
    ASSERT_FALSE(MkdirAll(dir));
  }
  // The single quotes let the path contain spaces, but a quote character inside it would end the
  // quoting early. The folder goes before the base class tears down.
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    CloudTest::TearDown();
  }
  // A fresh client holding a token the stand-in accepts: the sign-on runs
  // once per test, and each client after it starts with that token and
  // without the sign-on's records.
  std::unique_ptr<VAROCoreClient> Client() {
    // Signs on only while the cache is empty. The check below is an EXPECT because the ASSERT
    // macros return without a value and so do not compile in a function that returns a pointer.
    if (token.empty()) {
      token = LoggedInClient()->AccessToken;
      EXPECT_FALSE(token.empty());
    }
    auto c = NewCoreClient();
    c->AccessToken = token;
    return c;
  }
  std::string dir;
  std::string token;
};

TEST_F(CoreRestTest, RegistrationAndDownloadEndToEnd) {
  auto client = Client();
  auto root = client->GetRootOrganization();
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(*root, (Organization{"org-root", "Acme Root", std::nullopt}));

  auto reg = client->RegisterDevice(kDeviceId, kModel, root->ID);
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->DeviceID, kDeviceId);
  EXPECT_EQ(reg->OrgID, "org-root");
  EXPECT_EQ(server->Requests().back().body,
            R"({"deviceId":"VARO-TEST-0001","hwModel":"EdgeBox 100","orgId":"org-root"})");
  EXPECT_EQ(server->Requests().back().contentType, "application/json");

  const std::string path = dir + "/masterkey.bin";
  Error e = client->DownloadMasterKey(path);
  ASSERT_FALSE(e) << e.message();
  auto written = ReadFile(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, server->MasterKeyFile());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(ValidateAuthFile(path, AuthMethod{std::string(AuthMethod::kAutoProvision)}));

  const DebugEntry& last = client->DebugLog().back();
  EXPECT_EQ(last.Step, "DownloadMasterKey");
  EXPECT_EQ(last.URL, server->BaseURL() + RestPath("/devices/bootstrap?enc=true"));
  EXPECT_EQ(last.RespBody, "(binary data, " + std::to_string(written->size()) + " bytes)");
}

TEST_F(CoreRestTest, ConflictIsCleanedAndRetriedOnce) {
  server->PreRegister(kDeviceId, "org-old");
  auto client = Client();
  std::size_t before = client->DebugLog().size();
  auto reg = client->RegisterDevice(kDeviceId, kModel, "org-root");
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->OrgID, "org-root");

  std::vector<std::pair<std::string, std::string>> steps;
  for (std::size_t i = before; i < client->DebugLog().size(); ++i) {
    steps.emplace_back(client->DebugLog()[i].Step, client->DebugLog()[i].Method);
  }
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, std::string>>{{"RegisterDevice", "POST"},
                                                                     {"RegisterDevice", "INFO"},
                                                                     {"DeactivateDevice", "PUT"},
                                                                     {"DeleteDevice", "DELETE"},
                                                                     {"RegisterDevice", "INFO"},
                                                                     {"RegisterDevice-Retry", "POST"}}));
  EXPECT_EQ(client->DebugLog()[before].StatusCode, 409);
  EXPECT_EQ(client->DebugLog()[before + 2].ReqBody, R"({"status":"Deactivated"})");
}

TEST_F(CoreRestTest, ConflictRecoveryWhenTheOldRegistrationIsGone) {
  // Deactivate and delete both answer 404: the retry still goes out.
  server->Script("POST", RestPath("/devices/physical"), {Reply(409, "")});
  // Only the first POST is scripted, and no device was registered beforehand, so the 409 has
  // nothing behind it on the server. The retry is answered by the server itself.
  auto client = Client();
  auto reg = client->RegisterDevice(kDeviceId, kModel, "org-root");
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  // Counted from the end of the six-entry sequence in the test above: the last entry is the retry,
  // the one before it an INFO note, then the delete at size - 3 and the deactivation at size - 4.
  EXPECT_EQ(client->DebugLog()[client->DebugLog().size() - 4].StatusCode, 404);
  EXPECT_EQ(client->DebugLog()[client->DebugLog().size() - 3].StatusCode, 404);
}

TEST_F(CoreRestTest, OrganisationsWhenNoneExistAreCreated) {
  // An empty list, text that is not JSON and an "items" value of the wrong type are all treated as
  // having no organizations, and each leads to a creation rather than a parse error.
  const char* const emptyBodies[] = {R"({"totalCount":0,"items":[]})", "not json", R"({"items":"x"})"};
  for (const char* body : emptyBodies) {
    server->Script("GET", RestPath("/orgs"), {Reply(200, body)});
    auto client = Client();
    auto root = client->GetRootOrganization();
    ASSERT_TRUE(root.ok()) << body << ": " << root.error().message();
    EXPECT_EQ(root->Name, "Default Organization");
    // The last request is the POST that creates the organization. It is not scripted, so the
    // server makes up the ID that the log line below must repeat.
    EXPECT_EQ(server->Requests().back().body, R"({"name":"Default Organization"})");
    const auto& log = client->DebugLog();
    EXPECT_EQ(log.back().RespBody, "Created default organization: Default Organization (ID: " + root->ID + ")");
  }
}

// Shows which entry of the list counts as the root, with the list itself scripted in each case.
TEST_F(CoreRestTest, OrganisationChoice) {
  struct Case {
    const char* name;
    std::string body;
    std::string wantId;  // empty: E8021
  };
  // clang-format off
  const Case cases[] = {
      {"root in third place",
       R"({"items":[{"orgId":"a","name":"A","parentOrgId":"r"},{"orgId":"b","name":"B","parentOrgId":""},)"
       R"({"orgId":"r","name":"R","parentOrgId":null}]})",
       "r"},
      {"all have parents", R"({"items":[{"orgId":"a","name":"A","parentOrgId":"x"}]})", ""},
      {"keys in other case", R"({"ITEMS":[{"OrgId":"k","Name":"K"}]})", "k"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // One reply is queued per case and used up by the one GET below, so the cases do not affect
    // each other.
    server->Script("GET", RestPath("/orgs"), {Reply(200, c.body)});
    auto client = Client();
    auto root = client->GetRootOrganization();
    if (c.wantId.empty()) {
      EXPECT_EQ(root.error().message(), FormatError("E8021")) << c.name;
    } else {
      ASSERT_TRUE(root.ok()) << c.name << ": " << root.error().message();
      EXPECT_EQ(root->ID, c.wantId) << c.name;
    }
  }
}

TEST_F(CoreRestTest, CreationAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string wantError;  // empty: success with id "n1"
  };
  // clang-format off
  const Case cases[] = {
      {201, R"({"id":"n1","name":"X"})", ""},
      {200, R"({"orgId":"n1","id":"other","name":"X","parentId":"p"})", ""},
      {201, R"({"name":"X"})", FormatError("E8023", "API response missing organization ID")},
      {201, "<html></html>", ""},
      {403, R"({"title":"Forbidden"})", FormatError("E8023", "Forbidden (HTTP 403)")},
      {500, "", FormatError("E8023", "HTTP 500")},
  };
  // clang-format on
  for (const Case& c : cases) {
    server->Script("POST", RestPath("/orgs"), {Reply(c.status, c.body)});
    auto client = Client();
    auto org = client->CreateOrganization("X");
    // This row has an empty wantError like the successful ones, so it has to be picked out before
    // the next branch. The parser's own wording follows the prefix, which is why only the fixed
    // parts are matched.
    if (c.body == "<html></html>") {
      EXPECT_THAT(org.error().message(), HasSubstr("[E8023] ")) << c.body;
      EXPECT_THAT(org.error().message(), HasSubstr(": failed to parse response: ")) << c.body;
    } else if (c.wantError.empty()) {
      ASSERT_TRUE(org.ok()) << c.body << ": " << org.error().message();
      EXPECT_EQ(org->ID, "n1");
    } else {
      EXPECT_EQ(org.error().message(), c.wantError) << c.body;
    }
  }
  auto client = Client();
  // An empty name gives a plain message without an error code, unlike the failures above.
  EXPECT_EQ(client->CreateOrganization("").error().message(), "organization name cannot be empty");
}

// One table for the error code and detail text of each REST call. A row scripts its replies, runs
// one call on a new client and compares the complete message, so changing any wording in the
// client shows up here.
TEST_F(CoreRestTest, CodedFailuresOfTheRestCalls) {
  const std::string regPath = RestPath("/devices/physical");
  const std::string statusPath = RestPath(std::string("/devices/physical/") + kDeviceId + "/status");
  const std::string deletePath = RestPath(std::string("/devices/physical/") + kDeviceId);
  const std::string bootPath = RestPath("/devices/bootstrap");
  // The script lists method, path and reply in the order they are to be served. An empty want
  // means the call must succeed, since a successful Error has an empty message.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, Reply>> script;
    std::function<Error(VAROCoreClient&)> call;
    std::string want;
  };
  auto regCall = [](VAROCoreClient& c) { return c.RegisterDevice(kDeviceId, kModel, "org-root").error(); };
  auto orgsCall = [](VAROCoreClient& c) { return c.GetOrganizations().error(); };
  std::string dest = dir + "/key.bin";
  auto download = [dest](VAROCoreClient& c) { return c.DownloadMasterKey(dest); };
  const std::string html = "<!DOCTYPE html><html><body>Bad Gateway</body></html>";
  // clang-format off
  const Case cases[] = {
      {"orgs 500 html", {{"GET", RestPath("/orgs"), Reply(500, html, "text/html")}}, orgsCall,
       FormatError("E8022", "Unexpected HTML response from server (HTTP 500)")},
      {"orgs 403", {{"GET", RestPath("/orgs"), Reply(403, R"({"message":"","detail":"no access"})")}}, orgsCall,
       FormatError("E8022", "no access (HTTP 403)")},
      {"orgs create fails",
       {{"GET", RestPath("/orgs"), Reply(200, R"({"items":[]})")}, {"POST", RestPath("/orgs"), Reply(500, "")}},
       orgsCall,
       "no organizations found and failed to create default organization: " + FormatError("E8023", "HTTP 500")},
      {"register 400", {{"POST", regPath, Reply(400, "")}}, regCall,
       FormatError("E8030", "Device ID: VARO-TEST-0001, Model: EdgeBox 100")},
      {"register 400 message", {{"POST", regPath, Reply(400, R"({"message":"bad model"})")}}, regCall,
       FormatError("E8030", "bad model")},
      {"register error key", {{"POST", regPath, Reply(200, R"({"deviceId":"x","error":"quota exceeded"})")}},
       regCall, FormatError("E8031", "quota exceeded")},
      {"register truncated json", {{"POST", regPath, Reply(201, R"({"deviceId":"VARO-)")}}, regCall,
       FormatError("E8031", "unexpected response format")},
      {"register 500", {{"POST", regPath, Reply(500, "")}}, regCall,
       FormatError("E8031", "HTTP 500, Device ID: VARO-TEST-0001, Model: EdgeBox 100")},
      {"register 500 text", {{"POST", regPath, Reply(500, std::string(300, 'x'), "text/plain")}}, regCall,
       FormatError("E8031", std::string(197, 'x') + "... (HTTP 500)")},
      {"retry 409 again", {{"POST", regPath, Reply(409, "")}, {"POST", regPath, Reply(409, "")}}, regCall,
       FormatError("E8031", "HTTP 409 after deactivate+delete retry, Device ID: VARO-TEST-0001")},
      {"retry error key counts as success",
       {{"POST", regPath, Reply(409, "")},
        {"POST", regPath, Reply(201, R"({"deviceId":"VARO-TEST-0001","error":"late"})")}},
       regCall, ""},
      {"retry garbage", {{"POST", regPath, Reply(409, "")}, {"POST", regPath, Reply(201, "[]")}}, regCall,
       FormatError("E8031", "unexpected response format on retry")},
      {"deactivate 500",
       {{"POST", regPath, Reply(409, "")}, {"PUT", statusPath, Reply(500, R"({"error":"locked"})")}},
       regCall,
       FormatError("E8032", "force-clean failed (deactivate) for device VARO-TEST-0001: " +
                                FormatError("E8032", "locked (HTTP 500)"))},
      {"delete 500", {{"POST", regPath, Reply(409, "")}, {"DELETE", deletePath, Reply(500, "")}}, regCall,
       FormatError("E8033", "force-clean failed (delete) for device VARO-TEST-0001: " +
                                FormatError("E8033", "HTTP 500"))},
      {"no credential yet", {}, download, FormatError("E8040", "master key")},
      {"empty credential", {{"GET", bootPath, Reply(200, "", "application/octet-stream")}}, download,
       FormatError("E8042", "master key")},
      {"download 500", {{"GET", bootPath, Reply(500, R"({"title":"boom"})")}}, download,
       FormatError("E8041", "boom (HTTP 500)")},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Replies for the same method and path have to queue up rather than replace each other: "retry
    // 409 again" reaches its message only if the second 409 meets the retry.
    for (const auto& [method, path, reply] : c.script) server->Script(method, path, {reply});
    auto client = Client();
    Error e = c.call(*client);
    EXPECT_EQ(e.message(), c.want) << c.name;
    // The path is shared by all rows, so a failed download that left a file behind would be
    // noticed here.
    EXPECT_FALSE(PathExists(dest)) << c.name;
  }
}

// An expired token must give the same code from every listed call, in place of that call's own
// code such as E8031 or E8041.
TEST_F(CoreRestTest, ExpiredTokenIsE8020Everywhere) {
  auto client = Client();
  // Set only after the client has its token, so that the sign-on is not disturbed by the setting.
  server->Configure([](auto& s) { s.expiredToken = true; });
  std::string dest = dir + "/key.bin";
  const std::vector<std::pair<const char*, Error>> results = {
      {"GetOrganizations", client->GetOrganizations().error()},
      {"CreateOrganization", client->CreateOrganization("X").error()},
      {"RegisterDevice", client->RegisterDevice(kDeviceId, kModel, "o").error()},
      {"DeactivateDevice", client->DeactivateDevice(kDeviceId)},
      {"DeleteDevice", client->DeleteDevice(kDeviceId)},
      {"DownloadMasterKey", client->DownloadMasterKey(dest)},
  };
  for (const auto& [name, e] : results) EXPECT_EQ(e.message(), FormatError("E8020")) << name;
  // The rejected token must not be copied into the log along with the failures.
  EXPECT_THAT(AllRecordedText(client->DebugLog()), Not(HasSubstr(client->AccessToken)));
}

TEST_F(CoreRestTest, TransportFailuresOfTheRestCalls) {
  auto client = Client();
  std::string token = client->AccessToken;
  // A hung answer ends with the client's time-out.
  server->Script("GET", RestPath("/orgs"), {Reply::Hang()});
  auto slow = NewCoreClient(false, true, std::chrono::milliseconds(300));
  slow->AccessToken = token;
  EXPECT_EQ(slow->GetOrganizations().error().message(), FormatError("E8003", server->BaseURL()));
  EXPECT_EQ(slow->DebugLog().back().ReqBody, "");
  EXPECT_THAT(slow->DebugLog().back().Error, HasSubstr("Client.Timeout"));

  // A body that stops half-way is a read failure of the operation.
  const std::string readTimeout =
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
  server->Script("GET", RestPath("/orgs"), {Reply::Stall(200, R"({"items":[)")});
  EXPECT_EQ(slow->GetOrganizations().error().message(), FormatError("E8022", readTimeout));
  EXPECT_EQ(slow->DebugLog().back().Error, readTimeout);
  server->Script("POST", RestPath("/orgs"), {Reply::Stall(201, R"({"orgId":)")});
  EXPECT_EQ(slow->CreateOrganization("X").error().message(), FormatError("E8023", readTimeout));
  server->Script("GET", RestPath("/devices/bootstrap"), {Reply::Stall(200, "\x01\x02")});
  EXPECT_EQ(slow->DownloadMasterKey(dir + "/partial.bin").message(), FormatError("E8041", readTimeout));
  EXPECT_FALSE(PathExists(dir + "/partial.bin"));

  // Injected failures of each kind.
  struct Case {
    Error fault;
    const char* code;
  };
  const Case cases[] = {
      {Error("dial tcp: lookup core.invalid: no such host", ErrorKind::kDnsFailure), "E8001"},
      {Error("dial tcp 127.0.0.1:9: connect: connection refused", ErrorKind::kConnectionRefused), "E8002"},
      {Error("i/o timeout", ErrorKind::kTimeout), "E8003"},
      {Error("tls: failed to verify certificate: x509: certificate has expired", ErrorKind::kTls), "E8004"},
  };
  for (const Case& c : cases) {
    ClientSettings s;
    s.extras.fault = [&](const net::HttpRequest&) { return c.fault; };
    VAROCoreClient failing(server->BaseURL(), false, s);
    failing.AccessToken = token;
    EXPECT_EQ(failing.GetOrganizations().error().message(), FormatError(c.code, server->BaseURL()));
    EXPECT_EQ(failing.RegisterDevice(kDeviceId, kModel, "o").error().message(), FormatError(c.code, server->BaseURL()));
    EXPECT_EQ(failing.DebugLog().back().ReqBody,
              R"({"deviceId":"VARO-TEST-0001","hwModel":"EdgeBox 100","orgId":"o"})");
  }
  ClientSettings s;
  s.extras.fault = [](const net::HttpRequest&) { return Error("unexpected EOF"); };
  VAROCoreClient other(server->BaseURL(), false, s);
  EXPECT_EQ(other.DownloadMasterKey(dir + "/k.bin").message(),
            FormatError("E8005", server->BaseURL() + " (Get \"" + other.buildAPIURL("/devices/bootstrap?enc=true") +
                                     "\": unexpected EOF)"));
}

TEST_F(CoreRestTest, BearerTokenDoesNotFollowARedirectToAnotherHost) {
  auto client = Client();
  testserver::Settings second;
  // Another loopback address makes this a different host for the redirect rule, without needing a
  // second machine.
  second.address = "127.0.0.2";
  auto other = testserver::CoreTestServer::Start(testserver::Transport::kPlain, nullptr, second);
  ASSERT_TRUE(other.ok()) << other.error().message();
  server->Script("GET", RestPath("/orgs"), {Reply(302, "").With("Location", (*other)->BaseURL() + "/orgs")});
  // The result is ignored; only what the two servers received matters.
  client->GetOrganizations();
  // Proves that the redirect was followed. Without a request on the second server, the empty
  // authorization checked next would say nothing.
  ASSERT_EQ((*other)->Requests().size(), 1u);
  EXPECT_EQ((*other)->Requests()[0].authorization, "");
  EXPECT_EQ(server->Requests().back().authorization, "Bearer " + client->AccessToken);
  (*other)->Stop();
}

TEST_F(CoreRestTest, SecretsNeverReachRecordsOrTheLogFile) {
  auto client = LoggedInClient();  // the sign-on's records are searched too
  client->RegisterDevice(kDeviceId, kModel, "org-root");
  const std::string secret = "s3cr3t value&x=1";
  ASSERT_FALSE(client->DownloadMasterKey(dir + "/k.bin", "eu 1", secret));
  EXPECT_EQ(server->Requests().back().query, "enc=true&ep=eu+1&secret=s3cr3t+value%26x%3D1");
  EXPECT_EQ(client->DebugLog().back().URL,
            server->BaseURL() + RestPath("/devices/bootstrap?enc=true&ep=eu+1&secret=***"));
  std::string logPath = SaveDebugLogToFile(client->DebugLog(), dir + "/logs").value();
  ASSERT_FALSE(logPath.empty());
  auto file = ReadFile(logPath);
  ASSERT_TRUE(file.ok());
  EXPECT_THAT(*file, HasSubstr("Step: DownloadMasterKey"));
  // Nor the error of a download that failed in transport.
  ClientSettings broken;
  broken.extras.fault = [](const net::HttpRequest&) { return Error("unexpected EOF"); };
  VAROCoreClient failing(server->BaseURL(), false, broken);
  const std::string failure = failing.DownloadMasterKey(dir + "/k2.bin", "eu 1", secret).message();
  EXPECT_THAT(failure, HasSubstr("[E8005]"));
  EXPECT_THAT(failure, HasSubstr("&secret=***"));
  for (const std::string& text :
       {AllRecordedText(client->DebugLog()), *file, failure, AllRecordedText(failing.DebugLog())}) {
    EXPECT_THAT(text, Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(text, Not(HasSubstr(testserver::Settings{}.password)));
    EXPECT_THAT(text, Not(HasSubstr(client->AccessToken)));
    for (const std::string& issued : server->IssuedSecrets()) EXPECT_THAT(text, Not(HasSubstr(issued.substr(0, 11))));
  }
}

TEST_F(CoreRestTest, UnbuildableRequestsSendAndRecordNothing) {
  VAROCoreClient client("://no-scheme", false);
  // A base URL without a scheme cannot be parsed, so each call fails while the request is being
  // built, before anything is sent.
  EXPECT_THAT(client.GetOrganizations().error().message(), HasSubstr("internal error creating request: parse "));
  EXPECT_THAT(client.CreateOrganization("X").error().message(), HasSubstr("internal error creating request: "));
  EXPECT_THAT(client.DownloadMasterKey(dir + "/k.bin").message(), HasSubstr("internal error creating request: "));
  // Has to stand before the Login call, which does leave an entry of its own, with the method
  // INIT.
  EXPECT_TRUE(client.DebugLog().empty());
  EXPECT_EQ(client.Login("u", "p").message().rfind("invalid base URL: ", 0), 0u);
  EXPECT_EQ(client.DebugLog().back().Method, "INIT");
}

TEST_F(CoreRestTest, LargeAndHostileBodiesAreCutInRecords) {
  // One MiB, or 1,048,576 characters. The error message keeps 197 of them plus "...", and the log
  // entry keeps 1024 plus its own marker, so the two limits are independent.
  std::string big(1 << 20, 'y');
  server->Script("GET", RestPath("/orgs"), {Reply(502, big, "text/plain")});
  auto client = Client();
  auto orgs = client->GetOrganizations();
  EXPECT_EQ(orgs.error().message(), FormatError("E8022", std::string(197, 'y') + "... (HTTP 502)"));
  EXPECT_EQ(client->DebugLog().back().RespBody, std::string(1024, 'y') + "... (truncated)");
}

TEST_F(CoreRestTest, ExistingDestinationIsReplacedWithMode0600) {
  auto client = Client();
  client->RegisterDevice(kDeviceId, kModel, "org-root");
  const std::string path = dir + "/existing.bin";
  // The old file is shorter and readable by all, so the test would notice both leftover
  // permissions and leftover content.
  ASSERT_FALSE(WriteFileWithSync(path, "old", 0644));
  ASSERT_FALSE(client->DownloadMasterKey(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path).value(), server->MasterKeyFile());

  // An unwritable destination is E8043.
  Error e = client->DownloadMasterKey(dir + "/missing/dir/key.bin");
  // The parent folders do not exist and the download does not create them. Searching backwards
  // from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(e.message().rfind("[E8043] ", 0), 0u) << e.message();
}

}  // namespace
}  // namespace varo::cloud::testing
