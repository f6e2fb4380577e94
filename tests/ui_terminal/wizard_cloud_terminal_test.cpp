// The install wizard's VARO Core road in a real terminal (debug mode),
// against the VARO Core stand-in over HTTPS with a self-signed certificate
// on 127.0.0.1: login, registration and download up to the confirmation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "cloud/core_api_client.h"
#include "core_test_server.h"
#include "support/plain_answers.h"
#include "support/startup_files_guard.h"
#include "support/tmux_session.h"
#include "support/wizard_road.h"
#include "test_certificates.h"

namespace {

const auto* const kStartupFiles = ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using namespace std::chrono_literals;
using varo::testserver::CoreTestServer;
using varo::testsupport::Session;
namespace fs = std::filesystem;

constexpr const char* kDevice = "wizard-cloud-device";
constexpr const char* kLogDir = "/var/log/varo-node";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class WizardCloudTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const auto certs = varo::testserver::GenerateTestCertificates();
    ASSERT_TRUE(certs.ok());
    auto s = CoreTestServer::Start(varo::testserver::Transport::kSelfSigned, &*certs);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server = std::move(*s);
    char tmpl[] = "/tmp/varo-wizard-cloud-XXXXXX";
    tmp = ::mkdtemp(tmpl);
    hadLogDir = fs::exists(kLogDir);
    if (hadLogDir) {
      for (const auto& e : fs::directory_iterator(kLogDir)) logsBefore.insert(e.path().string());
    }
  }
  void TearDown() override {
    fs::remove_all(tmp);
    // The debug logs the program wrote go again.
    if (fs::exists(kLogDir)) {
      for (const auto& e : fs::directory_iterator(kLogDir)) {
        if (!logsBefore.count(e.path().string())) fs::remove(e.path());
      }
      if (!hadLogDir) fs::remove(kLogDir);
    }
  }

  std::string Domain() const { return "127.0.0.1:" + std::to_string(server->Port()); }

  std::unique_ptr<Session> Start(const std::string& env = "") const {
    return std::make_unique<Session>(100, 50,
                                     "VARO_DEBUG=1 DEVICE_ID=" + std::string(kDevice) + " TMPDIR=" + tmp + " " + env);
  }
  // Requests the server has seen for METHOD PATH.
  int Hits(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server->Requests()) n += r.method == method && r.path == path;
    return n;
  }

  // Main menu → licence → "Download from VARO Core" → the login method
  // `downs` below the first.
  static void ToCloudStep(const Session& s, int downs, const std::string& title) {
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::OpenWizard(s));
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::AcceptLicence(s));
    s.Keys("Down");
    s.Keys("Down");
    ASSERT_TRUE(s.WaitFor("⦿ Download from VARO Core (Recommended)"));
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("VARO Core Login Method"));
    for (int i = 0; i < downs; ++i) s.Keys("Down");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor(title));
  }
  // Types the domain and the step's other inputs in turn; the trust option
  // is the last stop of the Tab cycle.
  void Fill(const Session& s, const std::vector<std::string>& inputs, bool trust) const {
    s.Keys("C-u");
    s.Keys("-l " + varo::testsupport::Quote(Domain()));
    for (const std::string& text : inputs) {
      s.Keys("Tab");
      s.Keys("-l " + varo::testsupport::Quote(text));
    }
    s.Keys("Tab");
    if (trust) {
      s.Keys("t");
      ASSERT_TRUE(s.WaitFor("[✓] Trust Self-Signed Certificates"));
    }
  }
  void Login(const Session& s, bool trust, const std::string& user, const std::string& password) const {
    ToCloudStep(s, 0, "VARO Core Login");
    Fill(s, {user, password}, trust);
    s.Keys("Enter");
  }
  // The confirmation with the downloaded key: a private file in TMPDIR
  // holding the served master key.
  void ExpectConfirmationWithDownloadedKey(const Session& s) const {
    ASSERT_TRUE(s.WaitFor("Ready to Set Up", 30s));
    EXPECT_TRUE(s.WaitFor("Authentication:      Auto Provision"));
    varo::testsupport::ExpectShownPrivateKey(s, tmp, "varo_master", server->MasterKeyFile());
    EXPECT_TRUE(server->DeviceRegistered(kDevice));
  }

  std::unique_ptr<CoreTestServer> server;
  std::string tmp;
  bool hadLogDir = false;
  std::set<std::string> logsBefore;
};

TEST_F(WizardCloudTerminalTest, PasswordRoadTrustedAndRefused) {
  {
    auto s = Start();
    Login(*s, true, varo::testserver::Settings{}.username, varo::testserver::Settings{}.password);
    ExpectConfirmationWithDownloadedKey(*s);
    // Back returns to the login step; leaving without installing removes
    // the downloaded key.
    s->Keys("Escape");
    ASSERT_TRUE(s->WaitFor("VARO Core Login"));
    s->Keys("C-c");
    s->ExpectEndedAndRestored();
    EXPECT_TRUE(fs::is_empty(tmp)) << "downloaded key left behind";
  }
  {
    // Without the trust option the self-signed certificate is refused.
    auto s = Start();
    Login(*s, false, varo::testserver::Settings{}.username, varo::testserver::Settings{}.password);
    ASSERT_TRUE(s->WaitFor("[Step 2/4] Login Failed", 30s));
    EXPECT_TRUE(s->WaitFor("[E8012]"));
    EXPECT_TRUE(s->WaitFor("Press Enter to retry or Esc to skip"));
    s->Keys("C-c");
    s->ExpectEndedAndRestored();
  }
}

// The same road in the plain line mode: every answer a number or a line,
// the password never echoed, nothing but text written.
TEST_F(WizardCloudTerminalTest, PasswordRoadInThePlainLineMode) {
  using varo::testsupport::Answer;
  using varo::testsupport::Choose;
  using varo::testsupport::WaitWritten;
  const varo::testserver::Settings account;
  Session s(100, 50, "TERM=dumb VARO_DEBUG=1 DEVICE_ID=" + std::string(kDevice) + " TMPDIR=" + tmp, false, "", true);
  ASSERT_NO_FATAL_FAILURE(Choose(s, "Setup VARO Node"));
  ASSERT_NO_FATAL_FAILURE(Choose(s, "I have read and accept"));
  ASSERT_NO_FATAL_FAILURE(Choose(s, "Download from VARO Core"));
  ASSERT_NO_FATAL_FAILURE(Choose(s, "Login with Username and Password"));
  ASSERT_TRUE(WaitWritten(s, "VARO Core Domain ("));
  Answer(s, Domain());
  ASSERT_TRUE(WaitWritten(s, "Username (empty"));
  Answer(s, account.username);
  ASSERT_TRUE(WaitWritten(s, "Password (empty"));
  Answer(s, account.password);
  ASSERT_NO_FATAL_FAILURE(Choose(s, "Trust self-signed certificates"));
  ASSERT_TRUE(WaitWritten(s, "Trust self-signed certificates: yes"));
  ASSERT_NO_FATAL_FAILURE(Choose(s, "Log in and register this device"));
  ASSERT_TRUE(WaitWritten(s, ") Begin setup", 0, 30s));
  EXPECT_TRUE(server->DeviceRegistered(kDevice));
  EXPECT_TRUE(WaitWritten(s, "Master Key: " + tmp + "/varo_master"));
  Answer(s, "q");
  s.ExpectEndedAndRestored();
  EXPECT_TRUE(fs::is_empty(tmp)) << "downloaded key left behind";
  const std::string raw = s.RawOutput();
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
  EXPECT_EQ(raw.find(account.password), std::string::npos) << "the password was echoed";
  EXPECT_NE(raw.find(account.username), std::string::npos) << "the user name was not echoed";
}

TEST_F(WizardCloudTerminalTest, ConflictRoadAndPasswordWithSpaces) {
  server->PreRegister(kDevice, "org-root");
  server->Configure([](varo::testserver::Settings& st) { st.password = " pass word "; });
  auto s = Start();
  Login(*s, true, varo::testserver::Settings{}.username, " pass word ");
  ExpectConfirmationWithDownloadedKey(*s);
  // The conflict was cleared: the earlier registration was deleted.
  bool deleted = false;
  for (const auto& r : server->Requests()) deleted |= r.method == "DELETE";
  EXPECT_TRUE(deleted);
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

TEST_F(WizardCloudTerminalTest, TokenRoadAndRejectedTokenWithDebugLog) {
  // A token as the browser login would hand it out.
  varo::cloud::VAROCoreClient client("https://" + Domain(), true);
  ASSERT_FALSE(client.Login(varo::testserver::Settings{}.username, varo::testserver::Settings{}.password));
  const std::string token = client.AccessToken;
  ASSERT_FALSE(token.empty());

  auto s = Start();
  ToCloudStep(*s, 1, "VARO Core Registration");
  Fill(*s, {"bogus-token-value"}, true);
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("[Step 2/3] No Organizations Found", 30s));
  EXPECT_TRUE(s->WaitFor("Please contact your VARO Core administrator"));
  ASSERT_TRUE(s->WaitFor("Debug log saved to: "));
  const std::regex saved("Debug log saved to:[\\s│]+(/[^ │]+\\.log)");
  std::smatch m;
  std::string screen = s->Screen();
  ASSERT_TRUE(std::regex_search(screen, m, saved)) << screen;
  const std::string log = m[1];
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = Slurp(log);
  EXPECT_NE(text.find("401"), std::string::npos);
  EXPECT_EQ(text.find("bogus-token-value"), std::string::npos);
  // The recorded exchanges are drawn on the step as well.
  EXPECT_TRUE(s->WaitFor("API Debug Log"));

  // Retry with a good token (the focus is still on the trust option).
  s->Keys("Tab");
  s->Keys("Tab");
  s->Keys("C-u");
  s->Keys("-l " + varo::testsupport::Quote(token));
  s->Keys("Enter");
  ExpectConfirmationWithDownloadedKey(*s);
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
  for (const auto& e : fs::directory_iterator(kLogDir)) {
    if (logsBefore.count(e.path().string())) continue;
    const std::string t = Slurp(e.path());
    EXPECT_EQ(t.find(token), std::string::npos) << e.path();
    EXPECT_EQ(t.find(varo::testserver::Settings{}.password), std::string::npos) << e.path();
  }
}

// Bad answers of the server reach the step as its coded text in the error
// box; Enter retries with the same inputs, and the next good answer goes on.
TEST_F(WizardCloudTerminalTest, BadServerAnswersShowCodedErrorsAndRetry) {
  using varo::testserver::Reply;
  server->Script("GET", "/platform/solutions/api/v1/orgs",
                 {Reply(403, "{\"message\": \"forbidden\"}"),
                  Reply(500, "<html><body>boom</body></html>", "text/html")});
  auto s = Start();
  Login(*s, true, varo::testserver::Settings{}.username, varo::testserver::Settings{}.password);
  auto orgQueries = [&] { return Hits("GET", "/platform/solutions/api/v1/orgs"); };
  // Each attempt's own answer: the second error must replace the first.
  const char* details[] = {"(HTTP 403)", "(HTTP 500)"};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
         orgQueries() < attempt && std::chrono::steady_clock::now() < giveUp;) {
      std::this_thread::sleep_for(30ms);
    }
    ASSERT_EQ(orgQueries(), attempt);
    if (attempt > 1) {
      EXPECT_TRUE(s->WaitGone(details[attempt - 2]));
    }
    ASSERT_TRUE(s->WaitFor(details[attempt - 1], 30s)) << attempt;
    EXPECT_TRUE(s->WaitFor("[Step 3/4] Failed to Retrieve Organizations")) << attempt;
    EXPECT_TRUE(s->WaitFor("[E80")) << attempt;
    EXPECT_TRUE(s->WaitFor("Press Enter to retry or Esc to skip"));
    s->Keys("Enter");
  }
  ExpectConfirmationWithDownloadedKey(*s);
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

// Answers no client should trust, each in place of one call of the road:
// the step's coded text shows in the error box, Enter tries again (the
// server sees the call once more), Esc goes back to the login method, and
// a new login then meets the next bad answer. A hung call ends at the
// short limit VARO_CLOUD_TIMEOUT sets, well before the default 30 s, and
// keys are answered while it waits.
TEST_F(WizardCloudTerminalTest, UntrustworthyAnswersShowCodedErrorsRetryAndGoBack) {
  const std::string kLogin = "/platform/sso/api/v1.0/account/login";
  const std::string kTokens = "/platform/solutions/iam/api/v1/auth/tokens";
  const std::string kRegister = "/platform/solutions/api/v1/devices/physical";
  // Each bad answer is held back a little (`pause`, per hop of the loop), so
  // that every attempt shows its processing view: the sign the last error
  // is gone before the attempt's own error is checked.
  struct Case {
    const char* kind;
    std::string method;
    std::string path;
    const char* heading;
    const char* code;
    const char* detail;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"html502", "POST", kLogin, "[Step 2/4] Login Failed", "[E8012]", "status 502", 500ms},
      {"html", "POST", kTokens, "[Step 2/4] Login Failed", "[E8012]", "unmarshal", 500ms},
      {"truncated", "POST", kTokens, "[Step 2/4] Login Failed", "[E8012]", "unmarshal", 500ms},
      {"truncated", "POST", kRegister, "[Step 4/4] Device Registration Failed", "[E8031]", "unexpected response",
       500ms},
      {"redirect-loop", "GET", "/identity/hop", "[Step 2/4] Login Failed", "[E8012]", "redirects", 100ms},
      {"hang", "POST", kLogin, "[Step 2/4] Login Failed", "[E8003]", "Connection timed out", 0ms},
  };
  const varo::testserver::Settings account;
  auto s = Start("VARO_CLOUD_TIMEOUT=2");
  ToCloudStep(*s, 0, "VARO Core Login");
  bool trustSet = false;  // the trust option keeps its state on the way back
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.method + " " + c.path);
    auto reply = varo::testserver::BadAnswer(c.kind, c.path, true);
    ASSERT_TRUE(reply.ok());
    server->Script(c.method, c.path, {std::move(*reply).After(c.pause)});
    Fill(*s, {account.username, account.password}, !trustSet);
    trustSet = true;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const int before = Hits(c.method, c.path);
      s->Keys("Enter");
      // The last error gives way to the attempt's processing view.
      ASSERT_TRUE(s->WaitFor("Connecting to VARO Core")) << "attempt " << attempt;
      if (std::string(c.kind) == "hang") {
        // While the call waits: its bar still moving after keys that would
        // move the focus or scroll.
        const std::string first = s->Screen();
        for (const char* key : {"Tab", "PageUp", "BTab", "x"}) s->Keys(key);
        // The bar moves on each beat of the wait (five seconds apart at
        // the longest): a generous deadline only bounds a view that stands
        // still.
        std::string later = first;
        for (const auto giveUp = std::chrono::steady_clock::now() + 30s;
             later == first && std::chrono::steady_clock::now() < giveUp;) {
          std::this_thread::sleep_for(20ms);
          later = s->Screen();
        }
        EXPECT_NE(later.find("Connecting to VARO Core"), std::string::npos) << later;
        EXPECT_NE(later, first) << "the processing view stood still";
      }
      for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
           Hits(c.method, c.path) == before && std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::sleep_for(30ms);
      }
      ASSERT_GT(Hits(c.method, c.path), before) << "attempt " << attempt;
      ASSERT_TRUE(s->WaitFor(c.heading, 15s)) << "attempt " << attempt;
      EXPECT_TRUE(s->WaitFor(c.code));
      EXPECT_TRUE(s->WaitFor(c.detail));
      EXPECT_TRUE(s->WaitFor("Press Enter to retry or Esc to skip"));
    }
    server->Unscript(c.method, c.path);
    s->Keys("Escape");
    ASSERT_TRUE(s->WaitFor("VARO Core Login Method"));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("VARO Core Login"));
  }
  Fill(*s, {account.username, account.password}, false);
  s->Keys("Enter");
  ExpectConfirmationWithDownloadedKey(*s);
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

}  // namespace
