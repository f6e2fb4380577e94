// The first screen: welcome text, the three menu items and the device footer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/models.h"
#include "screens/kit/screen.h"

namespace varo {
struct NodeEnv;
}  // namespace varo

namespace varo::screens {

class MainMenu : public Screen {
 public:
  std::vector<std::string> choices;  // item names, in display order
  int cursor = 0;                    // highlighted item
  std::string selected;              // item last chosen with Enter
  int width = 0;                     // 0 until the first window-size event
  int height = 0;
  Installation installation;  // install state found at creation
  std::string deviceID;
  std::string hwModel;
  std::string notice;  // what the start-up did to the node (an update rolled back), shown under the title

  tui::Cmd Init() override { return {}; }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  tui::PlainPage Plain() const override;
};

// What is installed at `env`'s layout, from files only: the install check
// and, when installed, the node version and the auth fields of the
// installation metadata. The service status needs Docker and is left empty;
// the management panel reads it itself.
Installation detectInstallation(const NodeEnv& env);

// A main menu for the install state at `env`'s layout, with the device
// identity read from `env`'s sources. Reads files, runs no process; the menu
// keeps nothing of `env` (the screens it leads to are given it again).
std::unique_ptr<MainMenu> NewMainMenu(std::shared_ptr<NodeEnv> env);

}  // namespace varo::screens
