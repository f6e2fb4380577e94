/*
 * Drives the wizard's cloud path from domain clean-up and input checks to the downloaded key,
 * without contacting a server. The pure helpers are checked with tables. The screens are driven by
 * key messages sent to a wizard in a temporary install root, after which its fields, its drawn
 * view and the returned command are inspected. Results of the background work are made by hand and
 * delivered as messages, so the commands that would do the work are looked for but not executed.
 * Several tests depend on the VARO_DEBUG variable, which decides whether the log of exchanges is
 * shown and whether the timeout setting counts.
 */
#include "screens/wizard/install_wizard_cloud.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "screens/wizard/install_wizard.h"
#include "support/screen_fixture.h"
#include "varo/build_config.h"

namespace varo::screens {
namespace {

using testing::HasLine;
using testing::ScopedEnv;
using testing::TempInstallRoot;
using Kind = tui::Cmd::Kind;

const std::string kDefault(build::kDefaultServiceDomain);

TEST(InstallWizardCloudTest, CleanDomain) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"core.example.com", "core.example.com"},
      {"  https://core.example.com///  ", "core.example.com"},
      {"http://core.example.com/", "core.example.com"},
      {"https://http://x.y", "x.y"},
      {"https://", ""},
      {"http://", ""},
      {"https:/", "https:"},
      {"127.0.0.1:8443", "127.0.0.1:8443"},
      {"core.example.com/base/", "core.example.com/base"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanDomain(c.in), c.want) << c.in;
}

// The message tells which check failed. A blank domain counts as missing, while "///" is not blank
// but is empty once cleaned, so it is invalid instead. A name without a dot fails the format
// check. The 260-character domain passes, so length is not limited here. User name and password
// are refused when they hold only blanks, but blanks around or inside real text are accepted.
TEST(InstallWizardCloudTest, DomainAndInputChecks) {
  const std::string format = "Invalid domain format (e.g., " + kDefault + ")";
  struct Case {
    std::string domain;
    std::string user;
    std::string password;
    std::string want;
  } cases[] = {
      {"", "u", "p", "VARO Core domain is required"},
      {"   ", "u", "p", "VARO Core domain is required"},
      {"///", "u", "p", "Invalid domain"},
      {"https://", "u", "p", "Invalid domain"},
      {"localhost", "u", "p", format},
      {"https://localhost/", "u", "p", format},
      {"core example.com", "u", "p", "Domain must not contain spaces"},
      {"core.example.com/a b", "u", "p", "Domain must not contain spaces"},
      {std::string(256, 'a') + ".com", "u", "p", ""},
      {"core.example.com", "  ", "p", "Username is required"},
      {"core.example.com", "u", " \t", "Password is required"},
      {"core.example.com", " u ", " p a ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateVAROCoreLoginInputs(c.domain, c.user, c.password), c.want) << c.domain;
  }
  // The token variant applies the same domain rules and treats a blank token as missing.
  EXPECT_EQ(validateVAROCoreInputs("core.example.com", "  "),
            "Access token is required. Please login via browser and paste the token");
  EXPECT_EQ(validateVAROCoreInputs("nodot", "tok"), format);
  EXPECT_EQ(validateVAROCoreInputs("core.example.com", "tok"), "");
}

// A bare domain gets the default path "/platform" before "/solutions". A domain that already has a
// path, such as "/base", keeps it and gets only "/solutions" added.
TEST(InstallWizardCloudTest, PortalURL) {
  EXPECT_EQ(portalURL("https://core.example.com/"), "https://core.example.com/platform/solutions");
  EXPECT_EQ(portalURL("core.example.com/base"), "https://core.example.com/base/solutions");
}

// The wizard is declared after the install root, so it is destroyed first, while the root it works
// in still exists.
struct CloudFixture {
  TempInstallRoot root;
  std::unique_ptr<InstallWizard> w = NewInstallWizard(root.shared_env());
  Step Press(const std::string& key) { return w->Update(tui::KeyMsg{key}); }
  // Sends one key message per byte, so typed text takes the same route as shortcut keys do. Text
  // for this helper must be ASCII.
  void Type(const std::string& text) {
    for (char c : text) Press(std::string(1, c));
  }
  // Jumps straight to the method selection and confirms the given method, so a test need not walk
  // through the earlier steps. The method's value doubles as the cursor position.
  void Enter(LoginMethod method) {
    w->step = StepLoginMethodSelection;
    w->loginMethodCursor = method;
    EXPECT_TRUE(Press("enter").cmd.Contains(Kind::kClearScreen));
  }
};

TEST(InstallWizardCloudTest, LoginMethodSelection) {
  CloudFixture f;
  f.w->step = StepLoginMethodSelection;
  struct Case {
    const char* key;
    int cursor;
  } cases[] = {{"k", 0}, {"down", 1}, {"j", 1}, {"up", 0}};
  // The cursor stops at both ends instead of wrapping: "k" at 0 stays at 0, and "j" after "down"
  // stays at 1.
  for (const Case& c : cases) {
    f.Press(c.key);
    EXPECT_EQ(f.w->loginMethodCursor, c.cursor) << c.key;
  }
  EXPECT_TRUE(HasLine(f.w->View(), "⦿ Login with Username and Password"));
  EXPECT_TRUE(HasLine(f.w->View(), "Username/Password Login:"));
  // With no text input on this step, "q" works as a back key. On the login form it is an ordinary
  // character.
  f.Press("q");
  EXPECT_EQ(f.w->step, StepCredentialSource);

  f.Enter(LoginMethodPassword);
  EXPECT_EQ(f.w->step, StepVAROCoreLogin);
  // The inputs are domain, user name and password, in that order. The domain comes prefilled and
  // has the focus.
  ASSERT_EQ(f.w->varoCoreInputs.size(), 3u);
  EXPECT_EQ(f.w->varoCoreInputs[0].Value(), kDefault);
  EXPECT_TRUE(f.w->varoCoreInputs[0].Focused());
  f.Press("esc");
  EXPECT_EQ(f.w->step, StepLoginMethodSelection);
  f.Enter(LoginMethodToken);
  EXPECT_EQ(f.w->step, StepVAROCoreSetup);
  ASSERT_EQ(f.w->varoCoreInputs.size(), 2u);
  // The token field takes up to 4096 characters, leaving room for long access tokens.
  EXPECT_EQ(f.w->varoCoreInputs[1].char_limit(), 4096);
  EXPECT_TRUE(HasLine(f.w->View(), "https://" + kDefault + "/platform/solutions"));
}

// The trust option takes the index after the last input, so the password form cycles through 0 to
// 3 and wraps in both directions. At index 3 none of the inputs is focused, which the inner loop
// checks.
TEST(InstallWizardCloudTest, FocusCyclesThroughInputsAndTrustOption) {
  CloudFixture f;
  f.Enter(LoginMethodPassword);
  struct Case {
    const char* key;
    int focus;
  } cases[] = {{"tab", 1}, {"tab", 2}, {"tab", 3}, {"tab", 0}, {"shift+tab", 3}, {"shift+tab", 2}};
  for (const Case& c : cases) {
    f.Press(c.key);
    EXPECT_EQ(f.w->varoCoreFocusIndex, c.focus) << c.key;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.w->varoCoreInputs[i].Focused(), i == c.focus) << c.key << i;
  }
  // The focus was at 2 before this. Entering the token form must reset it to 0, from where going
  // back wraps to 2, the trust option behind two inputs. Without the reset the result would be 1.
  f.Enter(LoginMethodToken);
  f.Press("shift+tab");
  EXPECT_EQ(f.w->varoCoreFocusIndex, 2);
}

// Every character reaches the focused input, space, "q", "t", "j" and the
// scrolling letters included; on the trust option "t", "T" and space flip it.
TEST(InstallWizardCloudTest, TypingAndTrustToggle) {
  CloudFixture f;
  ::setenv("VARO_DEBUG", "1", 1);
  f.Enter(LoginMethodPassword);
  // An entry in the log gives the debug view something to show, so that its scrolling keys compete
  // with typing.
  f.w->varoCoreDebugLog = {cloud::DebugEntry{"Login", "POST", "https://x/login", "", 401, "{}", ""}};
  f.Press("tab");
  f.Type("qtjkgGfb n");
  EXPECT_EQ(f.w->varoCoreInputs[1].Value(), "qtjkgGfb n");
  f.Press("tab");
  f.Type(" pass word ");
  EXPECT_EQ(f.w->varoCoreInputs[2].Value(), " pass word ");
  EXPECT_FALSE(f.w->trustSelfSignedCerts);
  f.Press("tab");  // the trust option
  struct Case {
    const char* key;
    bool trust;
  } cases[] = {{"t", true}, {"T", false}, {" ", true}, {"x", true}};
  // The last case shows that other keys leave the option as it is: after the space turned it on,
  // "x" does not turn it off.
  for (const Case& c : cases) {
    f.Press(c.key);
    EXPECT_EQ(f.w->trustSelfSignedCerts, c.trust) << c.key;
  }
  EXPECT_TRUE(HasLine(f.w->View(), "[✓] Trust Self-Signed Certificates"));
  // Home/End scroll the log only while no input has the focus.
  f.w->debugViewport.SetContent(std::string(200, '\n'));
  // The focus is still on the trust option here, and 200 line breaks make the log taller than its
  // viewport, so there is something to scroll.
  f.Press("end");
  EXPECT_TRUE(f.w->debugViewport.AtBottom());
  f.Press("pgup");
  EXPECT_FALSE(f.w->debugViewport.AtBottom());
  f.Press("tab");  // the domain input
  f.Press("home");
  // The key went to the domain input, so the log stays where "pgup" left it, between top and
  // bottom.
  EXPECT_FALSE(f.w->debugViewport.AtTop());
  ::unsetenv("VARO_DEBUG");
}

TEST(InstallWizardCloudTest, EnterValidatesBeforeAnythingStarts) {
  CloudFixture f;
  f.Enter(LoginMethodPassword);
  f.Press("tab");
  f.Type("user");
  // Enter submits from the user name field too. The missing password stops it before a command is
  // made.
  Step s = f.Press("enter");
  EXPECT_FALSE(s.cmd);
  EXPECT_FALSE(f.w->varoCoreProcessing);
  EXPECT_EQ(f.w->varoCoreError, "Password is required");
  f.w->Update(tui::WindowSizeMsg{100, 40});
  EXPECT_TRUE(HasLine(f.w->View(), "Password is required"));
  EXPECT_TRUE(HasLine(f.w->View(), "Press Enter to retry or Esc to skip"));

  // The failed attempt left the focus on the user name, so one tab reaches the password.
  f.Press("tab");
  f.Type("pw");
  s = f.Press("enter");
  EXPECT_TRUE(f.w->varoCoreProcessing);
  EXPECT_TRUE(f.w->varoCoreError.empty());
  // A valid form starts two things at once: the timer for the animation and the background login.
  // The login command is not executed here, so the wizard stays in its running state for the
  // checks below.
  EXPECT_TRUE(s.cmd.Contains(Kind::kTick));
  EXPECT_TRUE(s.cmd.Contains(Kind::kRun));
  EXPECT_TRUE(HasLine(f.w->View(), "Connecting to VARO Core"));
  EXPECT_TRUE(HasLine(f.w->View(), "Authenticating..."));
  // While it runs: keys go nowhere, Esc and Enter do nothing, ticks animate.
  EXPECT_FALSE(f.Press("esc").cmd);
  EXPECT_FALSE(f.Press("enter").cmd);
  f.Press("x");
  EXPECT_EQ(f.w->varoCoreInputs[2].Value(), "pw");
  // The tick has to carry the id of the current wait to count. One such tick asks for the next and
  // raises the progress from 0 to 0.03.
  EXPECT_EQ(f.w->Update(tickMsg{{}, f.w->waitId}).cmd.kind(), Kind::kTick);
  EXPECT_NEAR(f.w->varoCoreProgress, 0.03, 1e-9);
}

// Only plain decimal digits count, so a sign, a blank, a unit, a fraction or a hex prefix makes
// the value unset, and so does zero. Leading zeros are harmless: "007" is 7 seconds. Larger values
// are cut to the maximum, even one with too many digits for a 64-bit integer.
TEST(InstallWizardCloudTest, CloudTimeoutSetting) {
  using std::chrono::seconds;
  struct Case {
    const char* value;
    std::optional<seconds> want;
  } cases[] = {
      {nullptr, std::nullopt},  {"", std::nullopt},
      {"0", std::nullopt},      {"-3", std::nullopt},
      {"+3", std::nullopt},     {" 3", std::nullopt},
      {"3s", std::nullopt},     {"2.5", std::nullopt},
      {"0x10", std::nullopt},   {"1", seconds(1)},
      {"007", seconds(7)},      {"30", seconds(30)},
      {"31", kMaxCloudTimeout}, {"99999999999999999999999", kMaxCloudTimeout},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCloudTimeout(c.value), c.want) << (c.value ? c.value : "(unset)");

  // Only debug mode honours it, and it only ever shortens the limits.
  const cloud::ClientSettings defaults = CloudFixture().w->cloudSettings;
  // The login limit is twice the request limit: 3 seconds give 6, and 30 give 60. An unreadable
  // value, or debug mode being off, leaves both defaults.
  struct Mode {
    const char* debug;
    const char* timeout;
    std::chrono::milliseconds request;
    std::chrono::milliseconds login;
  } modes[] = {
      {"1", "3", seconds(3), seconds(6)},
      {"1", "30", seconds(30), seconds(60)},
      {"1", "abc", defaults.requestTimeout, defaults.loginTimeout},
      {nullptr, "3", defaults.requestTimeout, defaults.loginTimeout},
  };
  for (const Mode& m : modes) {
    ScopedEnv debug("VARO_DEBUG", m.debug ? std::optional<std::string>(m.debug) : std::nullopt);
    ScopedEnv timeout("VARO_CLOUD_TIMEOUT", m.timeout);
    const cloud::ClientSettings s = cloudPathSettings(defaults);
    EXPECT_EQ(s.requestTimeout, m.request) << m.timeout;
    EXPECT_EQ(s.loginTimeout, m.login) << m.timeout;
  }
  // Limits a test made shorter stay shorter.
  cloud::ClientSettings shorter = defaults;
  // The setting acts as an upper limit: of 500 milliseconds and 3 seconds the smaller one remains.
  shorter.requestTimeout = std::chrono::milliseconds(500);
  {
    ScopedEnv debug("VARO_DEBUG", "1");
    ScopedEnv timeout("VARO_CLOUD_TIMEOUT", "3");
    EXPECT_EQ(cloudPathSettings(shorter).requestTimeout, std::chrono::milliseconds(500));
  }
}

TEST(InstallWizardCloudTest, ResultHandling) {
  CloudFixture f;
  f.Enter(LoginMethodToken);
  // Stands in for a started request, so that the failure below has something to end.
  f.w->varoCoreProcessing = true;
  varoCoreCompleteMsg failed;
  failed.err = "[Step 2/3] No Organizations Found\n\nYour account does not have access to any organizations.";
  f.w->Update(failed);
  EXPECT_FALSE(f.w->varoCoreProcessing);
  EXPECT_EQ(f.w->step, StepVAROCoreSetup);
  // Finding the text at position 0 is a starts-with check. The step does not change on failure, so
  // the user can retry on the same form.
  EXPECT_EQ(f.w->varoCoreError.rfind("[Step 2/3] No Organizations Found", 0), 0u);

  // A downloaded key: confirmation with it as the master key; leaving the
  // wizard without installing removes it.
  char tmpl[] = "/tmp/varo_masterXXXXXX";
  // A real file is needed, because the end of the test checks that it is deleted.
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  varoCoreCompleteMsg ok;
  ok.credFilePath = tmpl;
  ok.isMasterKey = true;
  EXPECT_TRUE(f.w->Update(ok).cmd.Contains(Kind::kClearScreen));
  EXPECT_EQ(f.w->step, StepConfirmation);
  EXPECT_EQ(f.w->config.MasterKeyFile, tmpl);
  EXPECT_EQ(f.w->authMethod.value, "AUTO_PROVISION");
  EXPECT_TRUE(f.w->credentialFromAPI);
  // Going back returns to the form the key came from, not to the credential source. The wizard
  // still owns the file until it is destroyed.
  f.Press("esc");
  EXPECT_EQ(f.w->step, StepVAROCoreSetup);
  f.w.reset();
  EXPECT_FALSE(std::filesystem::exists(tmpl));
}

// Every downloaded key that no running install reads goes: an earlier
// download when a new one arrives, and the last one with the wizard, also
// after a failed install. A key that a running install reads stays.
TEST(InstallWizardCloudTest, DownloadedKeysGoUnlessARunningInstallReadsThem) {
  CloudFixture f;
  f.Enter(LoginMethodToken);
  // Delivers a fresh key file as a finished download and returns its path. The step is set back
  // each time because a successful download moves the wizard on to the confirmation.
  auto download = [&] {
    char tmpl[] = "/tmp/varo_masterXXXXXX";
    const int fd = ::mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    ::close(fd);
    varoCoreCompleteMsg ok;
    ok.credFilePath = tmpl;
    ok.isMasterKey = true;
    f.w->step = StepVAROCoreSetup;
    f.w->Update(ok);
    EXPECT_EQ(f.w->config.MasterKeyFile, tmpl);
    return std::string(tmpl);
  };
  const std::string first = download();
  // The run is unfinished and names the first key, which protects that file when the second
  // download arrives.
  f.w->installRun = std::make_shared<InstallRun>(first);  // an install reads it
  const std::string second = download();
  EXPECT_TRUE(std::filesystem::exists(first));
  f.w->installRun->Finish();  // the install failed
  // The run has finished, so this arrival removes both older files. The first one must still be
  // remembered, although the second replaced it in the config.
  const std::string third = download();
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(third));
  f.w.reset();
  EXPECT_FALSE(std::filesystem::exists(third));
}

// The recorded exchanges hold what servers sent: a body that would set the
// clipboard or leave the full screen, and a transport error with a bell, are
// drawn with their control characters shown, never sent.
TEST(InstallWizardCloudTest, DebugLogDrawsServerTextHarmlessly) {
  CloudFixture f;
  f.Enter(LoginMethodToken);
  f.w->Update(tui::WindowSizeMsg{120, 60});
  f.w->varoCoreProcessing = true;
  varoCoreCompleteMsg failed;
  failed.err = "[Step 2/3] No Organizations Found";
  failed.debugLog = {
      cloud::DebugEntry{"Organizations", "GET", "https://x/orgs", "", 500,
                        "oops\x1b]52;c;aGVsbG8=\x07 then \x1b[?1049l gone", ""},
      cloud::DebugEntry{"Register", "POST", "https://x/devices", "", 0, "", "reset by peer\x1b[2J\x9b"},
  };
  f.w->Update(failed);  // debug mode off here: no log file is written
  ScopedEnv debug("VARO_DEBUG", "1");
  ASSERT_TRUE(f.w->showsDebugLog());
  // The page shows part of the log; the whole log as its viewport draws it.
  const std::string page = f.w->View();
  // A height of 500 lines makes the viewport draw the whole log instead of one page.
  f.w->debugViewport.SetHeight(500);
  const std::string log = f.w->debugViewport.View();
  for (const std::string& shown : {page, log}) {
    // Besides the escape sequences this looks for the bell and for 0x9b, the single-byte form of
    // the sequence introducer, which some terminals obey as well.
    for (const char* raw : {"\x1b]52", "\x1b[?1049l", "\x1b[2J", "\a", "\x9b"}) {
      EXPECT_EQ(shown.find(raw), std::string::npos) << ::testing::PrintToString(std::string(raw));
    }
  }
  // Caret notation adds 0x40 to the control byte: 0x1b becomes "[" and 0x07 becomes "G", so they
  // are drawn as ^[ and ^G.
  EXPECT_TRUE(HasLine(log, "oops^[]52;c;aGVsbG8=^G then ^[[?1049l gone")) << log;
  EXPECT_TRUE(HasLine(log, "reset by peer^[[2J")) << log;
}

}  // namespace
}  // namespace varo::screens
