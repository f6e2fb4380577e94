#include "app/screen_router.h"

#include <utility>
#include <vector>

#include "screens/home/main_menu.h"
#include "screens/home/what_is_varo.h"
#include "screens/node/logs_view.h"
#include "screens/node/management_panel.h"
#include "screens/node/remove_node.h"
#include "screens/node/update_credentials.h"
#include "screens/wizard/install_wizard.h"

namespace varo {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

OpenedScreen OpenScreen(const std::shared_ptr<NodeEnv>& env, const screens::Request& to) {
  // Each screen judges the cloud connection from what it reads itself.
  env->cloud.Forget();
  return std::visit(Overloaded{
                        [&](const screens::ToMainMenu&) {
                          return OpenedScreen{screens::NewMainMenu(env), {}};
                        },
                        [&](const screens::ToInformation&) {
                          return OpenedScreen{screens::NewWhatIsVARO(env), {}};
                        },
                        [&](const screens::ToWizard&) {
                          return OpenedScreen{screens::NewInstallWizard(env), {}};
                        },
                        [&](const screens::ToPanel& r) {
                          screens::PanelStart start = screens::NewManagementPanelCmd(env, r.installation);
                          return OpenedScreen{std::move(start.panel), std::move(start.cmd)};
                        },
                        [&](const screens::ToCredentials& r) {
                          return OpenedScreen{screens::NewUpdateCredentials(env, r.installation), {}};
                        },
                        [&](const screens::ToRemoval& r) {
                          return OpenedScreen{screens::NewRemoveNode(env, r.installation), {}};
                        },
                        [](const screens::ToLogs& r) {
                          screens::LogsViewStart start = screens::NewLogsView(r.installation);
                          return OpenedScreen{std::move(start.view), std::move(start.cmd)};
                        },
                    },
                    to);
}

ScreenRouter::ScreenRouter(std::shared_ptr<NodeEnv> env, std::unique_ptr<screens::Screen> first)
    : env_(std::move(env)), current_(std::move(first)) {}

tui::Cmd ScreenRouter::Init() { return current_->Init(); }

tui::Step ScreenRouter::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) size_ = *size;
  screens::Step step = current_->Update(msg);
  std::vector<tui::Cmd> cmds;
  cmds.push_back(std::move(step.cmd));
  while (step.go) {
    OpenedScreen next = OpenScreen(env_, *step.go);
    current_ = std::move(next.screen);
    cmds.push_back(std::move(next.cmd));
    if (!size_) break;
    step = current_->Update(*size_);
    cmds.push_back(std::move(step.cmd));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd ScreenRouter::Interrupt(int signal) { return current_->Interrupt(signal); }

std::string ScreenRouter::View() const { return current_->View(); }

tui::PlainPage ScreenRouter::Plain() const { return current_->Plain(); }

}  // namespace varo
