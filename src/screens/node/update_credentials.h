// The credentials screen of an installed node: apply a new master key or
// device auth-info file, or unlink the node, and follow the operation to its
// result. Leads back to the management panel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/models.h"
#include "screens/kit/screen.h"
#include "screens/kit/screen_id.h"
#include "tui/widgets/file_picker.h"

namespace varo {
struct NodeEnv;
}

namespace varo::screens {

class UpdateCredentials : public Screen {
 public:
  // The messages carry the screen that asked for them (`screen`); the
  // timer clears only the error line it was started for (`error`).
  struct updateCompleteMsg {
    Error err;
    AuthMethod authMethod;  // set on a successful update; empty after an unlink
    ScreenId screen = 0;
  };
  struct clearErrorMsg {
    ScreenId screen = 0;
    std::uint64_t error = 0;
  };

  UpdateCredentials(std::shared_ptr<NodeEnv> env, const Installation& installation);

  ScreenId id = NewScreenId();
  Installation installation;  // shown, and handed back to the panel
  int authMethodCursor = 0;   // 0 master key, 1 device credentials, 2 unlink
  tui::FilePicker filePicker;
  std::string selectedFile;
  std::string filePickerErr;
  std::uint64_t filePickerErrNumber = 0;  // which error line is shown
  bool updating = false;
  bool updateComplete = false;
  std::string updateError;
  bool inFilePicker = false;
  bool confirmingUnlink = false;
  bool isUnlink = false;
  // The operator asked to leave while the operation runs: the screen stays,
  // saying what it does, and quits on the operation's result.
  bool leaving = false;
  // Ends the running update (which then rolls back); an unlink is not cut
  // short, it ends with the services started.
  Context operation = Context::WithCancel(Context::Background());
  int width = 0;
  int height = 0;
  // What the update and the unlink act through, and whose layout the
  // result names.
  std::shared_ptr<NodeEnv> env;

  // Reads the picker's starting directory.
  tui::Cmd Init() override { return filePicker.Init(); }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  tui::PlainPage Plain() const override;
  // Quits at once unless an operation runs; an update is then cancelled.
  tui::Cmd Interrupt(int signal) override;

  // A new picker for the option under the cursor, in the old picker's
  // directory; returns its listing command.
  tui::Cmd updateAuthMethod();
  // Applies selectedFile with the method of the option under the cursor,
  // limited to 180 seconds.
  tui::Cmd performUpdate() const;
  // Resets the registration and restarts the services, limited to 180 seconds.
  tui::Cmd performUnlink() const;
  // Delivers clearErrorMsg for the error line shown now after `delay`.
  tui::Cmd clearErrorAfter(std::chrono::milliseconds delay) const;

 private:
  Step handleKey(const tui::KeyMsg& key, const tui::Msg& msg);
  Step toPicker(const tui::Msg& msg);
  tui::Cmd openPicker();
  Step backToPanel() const;
  std::string viewForm() const;
  std::string viewPicker() const;
  std::string viewConfirmUnlink() const;
  std::string viewRunning() const;
  std::string viewResult() const;
};

// The screen for the installation, over `env`.
std::unique_ptr<UpdateCredentials> NewUpdateCredentials(std::shared_ptr<NodeEnv> env, const Installation& installation);

}  // namespace varo::screens
