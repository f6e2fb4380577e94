// The removal screen: what will be removed, the optional removal of the
// operation data, the typed confirmation word, then the removal's progress
// and result. Leads back to the management panel or the main menu.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/models.h"
#include "screens/kit/screen.h"
#include "tui/widgets/text_input.h"

namespace varo {
struct NodeEnv;
}

namespace varo::screens {

enum RemovalStep {
  RemovalStepConfirm = 0,
  RemovalStepProgress = 1,
  RemovalStepComplete = 2,
};

class RemoveNode : public Screen {
 public:
  struct removalCompleteMsg {
    Error err;
  };

  RemoveNode(std::shared_ptr<NodeEnv> env, const Installation& installation);

  Installation installation;  // handed back to the panel
  RemovalStep step = RemovalStepConfirm;
  tui::TextInput confirmationInput;  // where REMOVE is typed
  bool removeDataChecked = false;
  bool removing = false;
  // The operator asked to leave during the removal: it runs to its end
  // (finished or refused) and the program then quits.
  bool leaving = false;
  std::string removalError;
  int width = 0;
  int height = 0;
  // What the removal acts through, and whose layout the page names.
  std::shared_ptr<NodeEnv> env;

  // The input does not blink, so there is nothing to start.
  tui::Cmd Init() override { return {}; }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  tui::PlainPage Plain() const override;
  // Quits at once unless the removal runs.
  tui::Cmd Interrupt(int signal) override;

  // Removes the node (and the operation data when ticked) in the
  // background; the Docker steps are limited to 60 seconds.
  tui::Cmd performRemoval() const;

 private:
  std::string viewConfirm() const;
  std::string viewProgress() const;
  std::string viewComplete() const;
};

// The screen at its confirmation step, over `env`.
std::unique_ptr<RemoveNode> NewRemoveNode(std::shared_ptr<NodeEnv> env, const Installation& installation);

}  // namespace varo::screens
