// The page above all screens: it owns which screen is current and turns the
// navigation requests screens return into the next screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "node/node_env.h"
#include "screens/kit/navigation.h"
#include "screens/kit/screen.h"
#include "tui/model.h"

namespace varo {

// The screen a request leads to, made over `env`, and the command it
// starts with (the panel's first status fetch; nothing for the others).
struct OpenedScreen {
  std::unique_ptr<screens::Screen> screen;
  tui::Cmd cmd;
};
OpenedScreen OpenScreen(const std::shared_ptr<NodeEnv>& env, const screens::Request& to);

class ScreenRouter : public tui::Model {
 public:
  // `env` is handed to every screen the router opens.
  ScreenRouter(std::shared_ptr<NodeEnv> env, std::unique_ptr<screens::Screen> first);

  tui::Cmd Init() override;
  // Hands the message to the current screen. When it asks to go elsewhere,
  // the screen is destroyed, the one requested takes its place, and gets
  // the window size; the commands of both run.
  tui::Step Update(const tui::Msg& msg) override;
  tui::Cmd Interrupt(int signal) override;
  std::string View() const override;
  tui::PlainPage Plain() const override;

  const screens::Screen& Current() const { return *current_; }

 private:
  std::shared_ptr<NodeEnv> env_;
  std::unique_ptr<screens::Screen> current_;
  std::optional<tui::WindowSizeMsg> size_;  // the last one seen
};

}  // namespace varo
