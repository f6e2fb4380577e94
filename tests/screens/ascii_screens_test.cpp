// Every screen on a terminal that draws only ASCII (a serial console, a
// vt220): each page in its notable states, drawn in an 80x24 window, holds
// no byte outside ASCII and fits the window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/home/main_menu.h"
#include "screens/home/what_is_varo.h"
#include "screens/node/logs_view.h"
#include "screens/node/management_panel.h"
#include "screens/node/remove_node.h"
#include "screens/node/update_credentials.h"
#include "screens/wizard/install_wizard.h"
#include "support/scoped_charset.h"
#include "support/screen_fixture.h"
#include "tui/charset.h"

namespace varo::screens {
namespace {

using Snapshot = ManagementPanel::statusDataMsg;

// The state text, the third text and the final flag all follow from `running`, so one entry cannot
// contradict itself: Container("system-agent", false) gives "stopped", "N/A", "ok", false. Health
// is passed separately and stays "ok" for a stopped container unless the caller says otherwise.
ContainerInfo Container(const std::string& name, bool running, const std::string& health = "ok") {
  return {name, running ? "running" : "stopped", running ? "2 hours" : "N/A", health, running};
}

// Mixes a running but unhealthy container, a stopped one and a healthy one, so a single snapshot
// makes the panel draw all three kinds of row.
Snapshot Degraded() {
  Snapshot s;
  s.containers = {Container("nodekeeper", true, "unhealthy"), Container("system-agent", false),
                  Container("watchtower", true)};
  s.serviceStatus = "Degraded";
  s.isInstalled = true;
  s.nodeVersion = "v1.2.0";
  s.provisionStatus.ProvisionInfo = "Device ID: dev-1, Model: QRT-K4410";
  // The dash and the ellipsis are multi-byte UTF-8 characters, put here on purpose: plain text
  // would let the ASCII check pass without any conversion taking place.
  s.lastInstallError = "[E3001] Installation failed: images — not loaded…";
  return s;
}

using Env = std::shared_ptr<NodeEnv>;

// Takes only the panel out of the returned result and drops the rest, then fills in the status by
// hand. `set` runs last, so a case can override what was filled in, as the one that clears
// lastInstallError does.
std::unique_ptr<ManagementPanel> Panel(const Env& env, const std::function<void(ManagementPanel&)>& set) {
  auto panel = std::move(NewManagementPanelCmd(env, testing::InstalledNode("AUTO_PROVISION")).panel);
  panel->statusLoaded = true;
  panel->status = Degraded();
  set(*panel);
  return panel;
}

// `set` writes the wizard's fields directly, so a case lands on any step without walking through
// the ones before it. Whatever a step needs besides its number must be set by the case too.
std::unique_ptr<InstallWizard> Wizard(const Env& env, const std::function<void(InstallWizard&)>& set) {
  auto wizard = NewInstallWizard(env);
  set(*wizard);
  return wizard;
}

// The states of an update (running, finished, failed) come from flags set on the screen; no
// credential update is carried out to reach them.
std::unique_ptr<UpdateCredentials> Credentials(const Env& env, const std::function<void(UpdateCredentials&)>& set) {
  auto screen = NewUpdateCredentials(env, testing::InstalledNode("AUTH_INFO_FILE"));
  set(*screen);
  return screen;
}

// As with the other helpers, the step is assigned rather than reached, so the progress and
// completion pages are drawn without removing anything.
std::unique_ptr<RemoveNode> Removal(const Env& env, const std::function<void(RemoveNode&)>& set) {
  auto screen = NewRemoveNode(env, testing::InstalledNode());
  set(*screen);
  return screen;
}

// Each case is a factory plus a name. The loop builds the screen, sends it one window size, draws
// it once and checks that text. To cover a new state, add an entry to the table; the checks need
// no change.
TEST(AsciiScreensTest, EveryScreenDrawsAsciiOnlyAndFits80x24) {
  testing::RunningNode node;
  const Env env = node.shared_env();
  // Declared before the table and alive until the test ends, so every screen is both built and
  // drawn under the ASCII set.
  testing::ScopedCharset ascii(tui::Charset::kAscii);
  struct Case {
    const char* name;
    // A function instead of a finished screen: construction waits until the loop reaches the case,
    // so a failure while building is reported under its name. The lambdas hold `env` by reference,
    // which is sound because `env` outlives the table.
    std::function<std::unique_ptr<Screen>()> make;
  };
  const std::vector<Case> cases = {
      {"main menu",
       [&] {
         auto menu = NewMainMenu(env);
         // Another non-ASCII dash, this time in a notice handed to the menu from outside.
         menu->notice = "An interrupted credential update was rolled back — the node runs again";
         return menu;
       }},
      {"information", [&] { return NewWhatIsVARO(env); }},
      {"wizard licence", [&] { return Wizard(env, [](InstallWizard&) {}); }},
      {"wizard licence accepted", [&] { return Wizard(env, [](InstallWizard& w) { w.licenseAccepted = true; }); }},
      {"wizard credential source",
       [&] { return Wizard(env, [](InstallWizard& w) { w.step = StepCredentialSource; }); }},
      {"wizard login method", [&] { return Wizard(env, [](InstallWizard& w) { w.step = StepLoginMethodSelection; }); }},
      {"wizard core login",
       [&] {
         return Wizard(env, [](InstallWizard& w) {
           w.step = StepVAROCoreLogin;
           // Assigning the step runs no code of the wizard, so the inputs this page draws have to
           // be created explicitly. The token login case below does the same with its own
           // initializer.
           w.initializePasswordLoginInputs();
           w.trustSelfSignedCerts = true;
         });
       }},
      {"wizard core token login failed",
       [&] {
         return Wizard(env, [](InstallWizard& w) {
           w.step = StepVAROCoreSetup;
           w.initializeTokenLoginInputs();
           // Accented letters as well as a dash and an ellipsis: a server's message may be in any
           // language, so replacing typographic punctuation alone would not be enough.
           w.varoCoreError = "[E5002] Connexion refusée — le serveur ne répond pas…";
         });
       }},
      {"wizard auth file", [&] { return Wizard(env, [](InstallWizard& w) { w.step = StepAuth; }); }},
      {"wizard file picker",
       [&] {
         return Wizard(env, [](InstallWizard& w) {
           w.step = StepAuth;
           w.inFilePicker = true;
         });
       }},
      {"wizard confirmation", [&] { return Wizard(env, [](InstallWizard& w) { w.step = StepConfirmation; }); }},
      {"wizard installing",
       [&] {
         return Wizard(env, [](InstallWizard& w) {
           w.step = StepInstalling;
           w.installing = true;
           // A value between 0 and 1, so the bar has both a filled and an unfilled part to draw.
           w.progressPercent = 0.45;
           w.spinnerFrame = 3;
           w.statusMessage = "Loading images…";
         });
       }},
      {"wizard complete", [&] { return Wizard(env, [](InstallWizard& w) { w.step = StepComplete; }); }},
      {"wizard failed",
       [&] {
         return Wizard(env, [](InstallWizard& w) {
           w.step = StepComplete;
           w.installError = "[E3001] Installation failed: interrupted — by SIGINT";
         });
       }},
      {"panel loading", [&] { return std::move(NewManagementPanelCmd(env, testing::InstalledNode()).panel); }},
      {"panel degraded", [&] { return Panel(env, [](ManagementPanel&) {}); }},
      {"panel containers", [&] { return Panel(env, [](ManagementPanel& p) { p.status.lastInstallError.clear(); }); }},
      {"panel troubleshooting", [&] { return Panel(env, [](ManagementPanel& p) { p.showTroubleshooting = true; }); }},
      {"panel restarting", [&] { return Panel(env, [](ManagementPanel& p) { p.restarting = true; }); }},
      {"panel restart failed",
       [&] {
         return Panel(env, [](ManagementPanel& p) {
           p.restartComplete = true;
           p.restartError = "[E2001] restart failed";
         });
       }},
      {"logs", [&] { return std::move(NewLogsView(testing::InstalledNode()).view); }},
      {"credentials options", [&] { return Credentials(env, [](UpdateCredentials&) {}); }},
      {"credentials unlink", [&] { return Credentials(env, [](UpdateCredentials& s) { s.confirmingUnlink = true; }); }},
      {"credentials updating", [&] { return Credentials(env, [](UpdateCredentials& s) { s.updating = true; }); }},
      {"credentials unlinked",
       [&] {
         return Credentials(env, [](UpdateCredentials& s) {
           s.updateComplete = true;
           s.isUnlink = true;
         });
       }},
      {"credentials failed",
       [&] {
         return Credentials(env, [](UpdateCredentials& s) {
           // With updateComplete set, the error text separates this failed result from the
           // successful unlink in the case above.
           s.updateComplete = true;
           s.updateError = "[E4001] bad file";
         });
       }},
      {"removal confirm", [&] { return Removal(env, [](RemoveNode& s) { s.removeDataChecked = true; }); }},
      {"removal progress", [&] { return Removal(env, [](RemoveNode& s) { s.step = RemovalStepProgress; }); }},
      {"removal complete", [&] { return Removal(env, [](RemoveNode& s) { s.step = RemovalStepComplete; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = c.make();
    // View takes no size, so the size must arrive before it is called. The returned step is
    // ignored, and with it any command the screen asks for.
    screen->Update(tui::WindowSizeMsg{80, 24});
    const std::string view = screen->View();
    // Checks the raw view, escape sequences included, and prints it on failure so that the
    // offending character can be found.
    EXPECT_TRUE(tui::IsAscii(view)) << view;
    testing::ExpectFitsShowing(view, 80, 24, {});
  }
}

}  // namespace
}  // namespace varo::screens
