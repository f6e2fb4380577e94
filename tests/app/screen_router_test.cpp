#include "app/screen_router.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "screens/home/main_menu.h"
#include "screens/home/what_is_varo.h"
#include "screens/node/logs_view.h"
#include "screens/node/management_panel.h"
#include "screens/node/remove_node.h"
#include "screens/node/update_credentials.h"
#include "screens/wizard/install_wizard.h"
#include "support/sandbox.h"
#include "support/screen_fixture.h"

namespace varo {
namespace {

using screens::Request;
using Kind = tui::Cmd::Kind;
using testing::CmdKinds;

// The files that make the node at the sandbox's root count as installed.
void MarkInstalled(testing::Sandbox& sb) {
  testing::WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
  testing::WriteText(sb.env().layout.MasterKeyPath, "key");
}

// Each request opens its screen, for the installation it names, with the
// panel's status fetch and the logs view's wait for lines as the only first
// commands.
TEST(ScreenRouterTest, EachRequestOpensItsScreen) {
  testing::Sandbox sb;  // the logs view's readers ask the scripted docker
  const Installation inst = testing::InstalledNode("AUTH_INFO_FILE");
  struct Case {
    const char* name;
    Request to;
    std::vector<Kind> cmd;
    std::function<void(screens::Screen&)> check;
  };
  const std::vector<Case> cases = {
      {"main menu",
       screens::ToMainMenu{},
       {},
       [](screens::Screen& s) { ASSERT_NE(dynamic_cast<screens::MainMenu*>(&s), nullptr); }},
      {"information",
       screens::ToInformation{},
       {},
       [](screens::Screen& s) { ASSERT_NE(dynamic_cast<screens::WhatIsVARO*>(&s), nullptr); }},
      {"wizard",
       screens::ToWizard{},
       {},
       [](screens::Screen& s) {
         auto* wizard = dynamic_cast<screens::InstallWizard*>(&s);
         ASSERT_NE(wizard, nullptr);
         EXPECT_EQ(wizard->step, screens::StepLicense);
       }},
      {"panel",
       screens::ToPanel{inst},
       {Kind::kRun},
       [](screens::Screen& s) {
         auto* panel = dynamic_cast<screens::ManagementPanel*>(&s);
         ASSERT_NE(panel, nullptr);
         EXPECT_EQ(panel->installation.authMethod.value, "AUTH_INFO_FILE");
       }},
      {"credentials",
       screens::ToCredentials{inst},
       {},
       [](screens::Screen& s) {
         auto* credentials = dynamic_cast<screens::UpdateCredentials*>(&s);
         ASSERT_NE(credentials, nullptr);
         EXPECT_EQ(credentials->installation.authMethod.value, "AUTH_INFO_FILE");
       }},
      {"removal",
       screens::ToRemoval{inst},
       {},
       [](screens::Screen& s) {
         auto* removal = dynamic_cast<screens::RemoveNode*>(&s);
         ASSERT_NE(removal, nullptr);
         EXPECT_TRUE(removal->installation.Installed);
       }},
      {"logs",
       screens::ToLogs{inst},
       {Kind::kRun},
       [](screens::Screen& s) {
         auto* logs = dynamic_cast<screens::LogsView*>(&s);
         ASSERT_NE(logs, nullptr);
         EXPECT_EQ(logs->installation.authMethod.value, "AUTH_INFO_FILE");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedScreen opened = OpenScreen(sb.shared_env(), c.to);
    ASSERT_NE(opened.screen, nullptr);
    EXPECT_EQ(CmdKinds(opened.cmd), c.cmd);
    c.check(*opened.screen);
  }
}

// A walk through the router as the update loop drives it: the screen asked
// for takes over with the window size, and the commands of the screen left
// and of the one opened both run, in that order.
TEST(ScreenRouterTest, NavigatesAndSizesTheScreenOpened) {
  testing::Sandbox sb;
  MarkInstalled(sb);
  ScreenRouter router(sb.shared_env(), screens::NewMainMenu(sb.shared_env()));
  EXPECT_EQ(CmdKinds(router.Init()), std::vector<Kind>{});
  EXPECT_EQ(CmdKinds(router.Update(tui::WindowSizeMsg{100, 40}).cmd), std::vector<Kind>{});

  router.Update(tui::KeyMsg{"j"});
  tui::Step step = router.Update(tui::KeyMsg{"enter"});
  EXPECT_EQ(step.next, nullptr);  // the router stays the loop's one page
  EXPECT_EQ(CmdKinds(step.cmd), (std::vector<Kind>{Kind::kClearScreen, Kind::kRun}));
  auto* panel = dynamic_cast<const screens::ManagementPanel*>(&router.Current());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->installation.Installed);
  EXPECT_EQ(panel->width, 100);
  EXPECT_EQ(panel->height, 40);
  EXPECT_EQ(router.View(), panel->View());

  router.Update(tui::WindowSizeMsg{80, 24});
  step = router.Update(tui::KeyMsg{"esc"});
  EXPECT_EQ(CmdKinds(step.cmd), std::vector<Kind>{Kind::kClearScreen});
  auto* menu = dynamic_cast<const screens::MainMenu*>(&router.Current());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->width, 80);
  EXPECT_EQ(menu->choices[1], "Manage VARO Node");

  // A key the screen keeps for itself changes nothing.
  step = router.Update(tui::KeyMsg{"x"});
  EXPECT_FALSE(step.cmd);
  EXPECT_EQ(&router.Current(), menu);
}

// The screen current when the operator leaves decides: the menu quits, a
// removal running to its end stays.
TEST(ScreenRouterTest, InterruptGoesToTheCurrentScreen) {
  testing::Sandbox sb;
  ScreenRouter menu(sb.shared_env(), screens::NewMainMenu(sb.shared_env()));
  EXPECT_EQ(CmdKinds(menu.Interrupt(SIGINT)), std::vector<Kind>{Kind::kQuit});

  auto removal = screens::NewRemoveNode(sb.shared_env(), testing::InstalledNode());
  removal->removing = true;
  ScreenRouter removing(sb.shared_env(), std::move(removal));
  EXPECT_EQ(CmdKinds(removing.Interrupt(SIGTERM)), std::vector<Kind>{Kind::kClearScreen});
  EXPECT_TRUE(dynamic_cast<const screens::RemoveNode&>(removing.Current()).leaving);
}

}  // namespace
}  // namespace varo
