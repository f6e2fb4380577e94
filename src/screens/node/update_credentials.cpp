#include "screens/node/update_credentials.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/build_info.h"
#include "core/error_catalog.h"
#include "core/install_layout.h"
#include "node/credential_update.h"
#include "monitor/credential_fingerprint.h"
#include "node/node_env.h"
#include "node/operation_journal_scope.h"
#include "node/unlink.h"
#include "screens/kit/file_picker_view.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "screens/kit/time_limit.h"
#include "tui/safe_text.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeaderText = "  UPDATE AUTHENTICATION  ";
constexpr std::string_view kResultHelp = "Enter/Esc: Back to Status Overview • Ctrl+C: Quit";
// These numbers are both positions of authMethodCursor and indexes into kOptions. kUnlinkOption is
// also the last entry and bounds the cursor and the drawing loop. Option 1 has no constant:
// whatever is neither 0 nor 2 means device credentials.
constexpr int kMasterKeyOption = 0;
constexpr int kUnlinkOption = 2;
constexpr std::string_view kRunningNote = "Do not interrupt this process";
// Replaces kRunningNote once `leaving` is set. The two texts differ because an interrupted update
// is cancelled while an unlink runs on.
constexpr std::string_view kCancellingUpdate = "Cancelling — restoring the previous credentials…";
constexpr std::string_view kFinishingUnlink = "Stopping — the node is being started again…";

struct Option {
  const char* format;
  const char* description;
};
constexpr Option kOptions[] = {
    {"{} Auto Provision (Recommended)", "     Centralized key management with automatic provisioning"},
    {"{} Device Credentials Setup (Advanced)", "     Manual configuration with pre-configured credentials"},
    {"{} Unlink VARO Node", "     Reset this device's VARO registration (Device credentials and provision state)"},
};

}  // namespace

UpdateCredentials::UpdateCredentials(std::shared_ptr<NodeEnv> nodeEnv, const Installation& inst)
    : installation(inst), filePicker(CredentialPickerOptions(defaultPickerDir())), env(std::move(nodeEnv)) {}

std::unique_ptr<UpdateCredentials> NewUpdateCredentials(std::shared_ptr<NodeEnv> env,
                                                        const Installation& installation) {
  return std::make_unique<UpdateCredentials>(std::move(env), installation);
}

// The directory is copied out before the old picker is overwritten, so browsing goes on where it
// stood. An empty one falls back to the default directory.
tui::Cmd UpdateCredentials::updateAuthMethod() {
  std::string dir = filePicker.current_directory();
  if (dir.empty()) dir = defaultPickerDir();
  filePicker = tui::FilePicker(CredentialPickerOptions(std::move(dir)));
  return filePicker.Init();
}

tui::Cmd UpdateCredentials::performUpdate() const {
  const AuthMethod method(authMethodCursor != kMasterKeyOption ? AuthMethod::kAuthInfoFile
                                                               : AuthMethod::kAutoProvision);
  // Progress lines of the operations have nowhere to go on this screen.
  return tui::Cmd([env = env, file = selectedFile, method, screen = id, operation = operation]() -> tui::Msg {
    OperationJournalScope journal(*env, JournalOperation::kCredentialUpdate);
    if (auto incoming = CredentialFingerprint(file); incoming.ok()) journal.IncomingCredential(*incoming);
    Error err = RunWithLimit(operation, 180s, "E5001",
                             [&](const Context& ctx) { return varo::UpdateCredentials(*env, ctx, file, method); });
    // The screen shows the update's outcome; a journal left unwritten has
    // no place on it (it goes to the diagnostics).
    journal.FinishOrWarn(err);
    if (err) return updateCompleteMsg{err, AuthMethod(), screen};
    return updateCompleteMsg{Error(), method, screen};
  });
}

tui::Cmd UpdateCredentials::performUnlink() const {
  return tui::Cmd([env = env, screen = id]() -> tui::Msg {
    OperationJournalScope journal(*env, JournalOperation::kUnlink);
    Error err = RunWithLimit(180s, "E5001", [&](const Context& ctx) { return UnlinkNode(*env, ctx, true); });
    journal.FinishOrWarn(err);
    return updateCompleteMsg{err, AuthMethod(), screen};
  });
}

// handleKey sends ctrl+c here too, so the key and a signal act alike. With an operation running
// this does not quit; it sets `leaving`, and Update quits when the result arrives. Quitting at
// once could leave the services stopped.
tui::Cmd UpdateCredentials::Interrupt(int /*signal*/) {
  if (!updating) return tui::Quit();
  leaving = true;
  if (!isUnlink) operation.Cancel();
  return tui::ClearScreen();
}

tui::Cmd UpdateCredentials::clearErrorAfter(std::chrono::milliseconds delay) const {
  return tui::Tick(delay,
                   [screen = id, error = filePickerErrNumber](std::chrono::system_clock::time_point) -> tui::Msg {
                     return clearErrorMsg{screen, error};
                   });
}

Step UpdateCredentials::backToPanel() const { return Go(ToPanel{installation}, tui::ClearScreen()); }

// selectedFile is left alone, so leaving the picker with Esc keeps an earlier choice. Init lists
// the directory again each time.
tui::Cmd UpdateCredentials::openPicker() {
  inFilePicker = true;
  filePickerErr.clear();
  return filePicker.Init();
}

Step UpdateCredentials::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    return {};
  }
  if (auto done = msg.As<updateCompleteMsg>()) {
    // A result can arrive after its screen has been replaced by a new one; the id keeps it from
    // ending an operation it does not belong to.
    if (done->screen != id) return {};
    if (done->err) {
      updateError = done->err.message();
    } else {
      updateError.clear();
      // After a successful unlink this is the empty method, so the panel no longer receives the
      // old one.
      installation.authMethod = done->authMethod;
    }
    // Both outcomes end in the same state; viewResult tells them apart by whether updateError is
    // empty.
    updating = false;
    updateComplete = true;
    if (leaving) return tui::Quit();
    return tui::ClearScreen();
  }
  if (auto clear = msg.As<clearErrorMsg>()) {
    // Example: a file is refused at 0 s (error 1) and another at 2 s (error 2). The first timer
    // fires at 3 s with number 1, which no longer matches, so the second text stays until its own
    // timer at 5 s.
    if (clear->screen == id && clear->error == filePickerErrNumber) filePickerErr.clear();
    return {};
  }
  if (auto key = msg.As<tui::KeyMsg>()) return handleKey(*key, msg);
  // Listings and anything else reach the picker only while it is open.
  if (inFilePicker && !updating) return toPicker(msg);
  return {};
}

// The order of the checks decides which mode owns a key: the running operation first, then the
// keys that work everywhere, then the picker, then the form.
Step UpdateCredentials::handleKey(const tui::KeyMsg& key, const tui::Msg& msg) {
  const std::string& k = key.key;
  if (k == "ctrl+c") return Interrupt(SIGINT);
  // Must stay ahead of all other keys: otherwise a second Enter could start another operation, or
  // Esc could leave while one runs.
  if (updating) return {};
  // True when the option list itself has the keys, so cursor moves and Space cannot act behind
  // another page.
  const bool idleForm = !inFilePicker && !updateComplete && !confirmingUnlink;

  // Goes back one level: from the picker or the confirmation to the form, from the form or the
  // result to the panel. These keys are taken before the picker sees them.
  if (k == "esc" || k == "q") {
    if (inFilePicker) {
      inFilePicker = false;
      return {};
    }
    if (confirmingUnlink) {
      confirmingUnlink = false;
      return tui::ClearScreen();
    }
    return backToPanel();
  }
  // Space is used up in every state, even where it does nothing, so the picker does not receive
  // it.
  if (k == " ") {
    if (idleForm && authMethodCursor != kUnlinkOption) return openPicker();
    return {};
  }
  if (inFilePicker) return toPicker(msg);
  if (k == "enter") {
    // Has to come before the selectedFile test: the file is still set after an update, and Enter
    // would apply it again.
    if (updateComplete) return backToPanel();
    if (confirmingUnlink) {
      // View tests this flag before it looks at `updating`, so the progress page would stay hidden
      // if it were left set.
      confirmingUnlink = false;
      updating = true;
      isUnlink = true;
      return tui::Batch({tui::ClearScreen(), performUnlink()});
    }
    if (authMethodCursor == kUnlinkOption) {
      confirmingUnlink = true;
      return tui::ClearScreen();
    }
    if (!selectedFile.empty()) {
      updating = true;
      // Chooses the wording of the progress and result pages, and tells Interrupt that this
      // operation may be cancelled.
      isUnlink = false;
      return performUpdate();
    }
    return openPicker();
  }
  if (idleForm && (k == "up" || k == "k" || k == "down" || k == "j")) {
    // A move past either end changes nothing and keeps the chosen file. At position 0, "up" gives
    // max(-1, 0) = 0, which equals `before`.
    const int before = authMethodCursor;
    if (k == "up" || k == "k") {
      authMethodCursor = std::max(authMethodCursor - 1, 0);
    } else {
      authMethodCursor = std::min(authMethodCursor + 1, kUnlinkOption);
    }
    if (authMethodCursor == before) return {};
    // A file picked for one method must not be applied with another, so any real move drops it.
    selectedFile.clear();
    // Unlinking needs no file; the picker is rebuilt when the cursor moves back to a file option.
    if (authMethodCursor == kUnlinkOption) return tui::ClearScreen();
    return tui::Batch({updateAuthMethod(), tui::ClearScreen()});
  }
  return {};
}

// The picker handles the message first and is then asked for its outcome: a chosen file closes it,
// a refused one shows an error and leaves it open. Its command is returned in each case, so work
// it asked for, such as a listing, still runs.
Step UpdateCredentials::toPicker(const tui::Msg& msg) {
  tui::Cmd cmd = filePicker.Update(msg);
  if (const auto& chosen = filePicker.SelectedFile()) {
    selectedFile = *chosen;
    filePickerErr.clear();
    inFilePicker = false;
    return cmd;
  }
  if (const auto& refused = filePicker.DisallowedFile()) {
    filePickerErr = FormatError("E1009", *refused);
    // Raised before clearErrorAfter reads it, so the new timer belongs to this error and older
    // timers no longer match.
    ++filePickerErrNumber;
    // A refusal also discards a file accepted earlier; leaving with Esc then shows "No file
    // selected".
    selectedFile.clear();
    return tui::Batch({std::move(cmd), clearErrorAfter(3s)});
  }
  return cmd;
}

// The order matters where flags overlap: the picker and the confirmation are opened on top of the
// form and are tested first. The running page is what remains once `updating` is set.
std::string UpdateCredentials::View() const {
  if (inFilePicker) return viewPicker();
  if (confirmingUnlink) return viewConfirmUnlink();
  if (updateComplete) return viewResult();
  if (!updating) return viewForm();
  return viewRunning();
}

std::string UpdateCredentials::viewForm() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, "Update Authentication Credentials", width);
  blocks.push_back(BoxArea(BoxKind::kNeutral,
                           fmt::format("Current Configuration\n\n{:<22} {}",
                                       "Authentication Method:", tui::SafeLine(installation.authMethod.String())),
                           width));
  blocks.push_back(Blank());
  blocks.push_back(Decorative(Rule(width)));
  blocks.push_back(Blank());
  blocks.push_back(Essential(SubtitleStyle.Render("Select an option:")));
  static const tui::Style kUnlinkSelected = SelectedMenuItemStyle.Foreground(WarningColor);
  for (int i = 0; i <= kUnlinkOption; ++i) {
    const bool here = i == authMethodCursor;
    const std::string line = std::string(here ? tui::kFocusMark : "") +
                             fmt::format(fmt::runtime(kOptions[i].format), here ? Glyph().radioOn : Glyph().radioOff);
    const tui::Style& style = !here ? MenuItemStyle : i == kUnlinkOption ? kUnlinkSelected : SelectedMenuItemStyle;
    blocks.push_back(Essential(style.Render(line)));
    blocks.push_back(Decorative(SubtitleStyle.Render(kOptions[i].description)));
    if (i != kUnlinkOption && here && !selectedFile.empty()) {
      blocks.push_back(Essential("     Selected: " + SuccessTextStyle.Render(tui::SafeLine(selectedFile))));
    } else {
      blocks.push_back(Blank());
    }
  }
  blocks.push_back(Decorative(TrimBlankLines(RenderBoxWithWidth(
      "Tutorial for getting VARO Node Device Credential File & Key:\n" + DocumentationURL(), width))));
  blocks.push_back(Blank());
  blocks.push_back(Decorative(Rule(width)));
  blocks.push_back(Blank());
  // The state line stays; the hint under it gives way.
  const tui::Style* stateStyle = &SubtitleStyle;
  std::string state = "No file selected";
  std::string hint = "Press Enter or Space to browse and select an authentication file";
  if (authMethodCursor == kUnlinkOption) {
    stateStyle = &WarningStyle;
    state = "Unlink selected";
    hint = "Press Enter to review and confirm the registration reset";
  } else if (!selectedFile.empty()) {
    stateStyle = &SuccessTextStyle;
    state = "File selected and ready";
    hint = "Press Enter to apply the new credentials, or Space to choose a different file";
  }
  // Drawn as one block so that the lines keep their common width; then split.
  const std::string stateText = stateStyle->Render(state + "\n\n" + hint);
  const std::size_t firstBreak = stateText.find('\n');
  blocks.push_back(Essential(stateText.substr(0, firstBreak)));
  blocks.push_back(Decorative(stateText.substr(firstBreak + 1)));
  std::string help;
  if (authMethodCursor == kUnlinkOption) {
    help = "↑/↓: Select Option • Enter: Review Unlink • Esc: Back to Status Overview • Ctrl+C: Quit";
  } else if (!selectedFile.empty()) {
    help =
        "↑/↓: Select Option • Enter: Apply Update • Space: Change File • Esc: Back to Status Overview • Ctrl+C: "
        "Quit";
  } else {
    help = "↑/↓: Select Option • Enter: Choose File • Esc: Back to Status Overview • Ctrl+C: Quit";
  }
  blocks.push_back(Essential(RenderHelp(help, width)));
  return limitLines(FitScreen(blocks, width, height), 80);
}

std::string UpdateCredentials::viewPicker() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, "Select Authentication File", width);
  blocks.push_back(Blank());
  // The unlink option cannot get here, as handleKey does not open the picker for it, so the other
  // branch means device credentials.
  if (authMethodCursor == kMasterKeyOption) {
    blocks.push_back(Essential(SubtitleStyle.Render("Master Key File")));
    blocks.push_back(Decorative("Please select a Auto Provision Key File (.bin)"));
  } else {
    blocks.push_back(Essential(SubtitleStyle.Render("Authentication Info File")));
    blocks.push_back(Decorative("Please select a Device Specificed Credential File (.bin)"));
  }
  blocks.push_back(Blank());
  if (!filePickerErr.empty()) {
    blocks.push_back(Essential(ErrorTextStyle.Render(tui::SafeLine(filePickerErr))));
    blocks.push_back(Blank());
  }
  blocks.push_back(Essential(safeFilePickerView(filePicker)));  // the picker draws file names harmlessly itself
  blocks.push_back(Blank());
  blocks.push_back(Essential(RenderHelp("↑/↓: Navigate • Enter: Select File • Esc: Cancel • Ctrl+C: Quit", width)));
  return limitLines(FitScreen(blocks, width, height), 80);
}

// Nothing has been started while this page shows; Enter begins the unlink and Esc or q returns to
// the form.
std::string UpdateCredentials::viewConfirmUnlink() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, "Unlink VARO Node?", width);
  blocks.push_back(Blank(2));
  blocks.push_back(BoxArea(BoxKind::kWarn,
                           "This resets the VARO Node registration on THIS device:\n\n"
                           "  • The device credential (auth info) is deleted\n"
                           "  • The recorded provision state is cleared\n"
                           "  • The master key is KEPT for re-provisioning\n\n"
                           "Services will be restarted — with a master key present the\n"
                           "node auto-provisions (registers afresh) on startup.\n\n"
                           "The device record on the VARO server is NOT removed —\n"
                           "manage that from the VARO portal.\n\n"
                           "Re-link any time via this page or the setup wizard.",
                           width));
  blocks.push_back(Blank(2));
  blocks.push_back(Essential(RenderHelp("Enter: Unlink Now • Esc: Cancel • Ctrl+C: Quit", width)));
  return limitLines(FitScreen(blocks, width, height), 80);
}

std::string UpdateCredentials::viewRunning() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, isUnlink ? "Unlinking VARO Node" : "Updating Credentials",
                                            width);
  if (isUnlink) {
    AddProgress(blocks, "",
                "Resetting edge-side registration...\n\nThis process includes:\n"
                "  1. Stopping VARO Node services\n  2. Removing device auth credential (master key kept)\n"
                "  3. Clearing provision state\n  4. Restarting services\n\nPlease wait...",
                leaving ? kFinishingUnlink : kRunningNote, width);
  } else {
    AddProgress(blocks, "Processing authentication update...",
                "Updating authentication credentials...\n\nThis process includes:\n"
                "  1. Validating authentication file\n  2. Copying file to secure location\n"
                "  3. Restarting VARO Node service\n\nPlease wait...",
                leaving ? kCancellingUpdate : kRunningNote, width);
  }
  blocks.push_back(Blank(2));
  return limitLines(FitScreen(blocks, width, height), 80);
}

std::string UpdateCredentials::viewResult() const {
  std::string title;
  std::string box;
  BoxKind kind = BoxKind::kSuccess;
  if (!updateError.empty()) {
    kind = BoxKind::kError;
    title = isUnlink ? "Unlink Failed" : "Update Failed";
    box = fmt::format(
        "Failed to update credentials:\n\n{}\n\nTroubleshooting Tips:\n"
        "  • Check VARO Node Activator is running with root permissions\n"
        "  • Verify the file is a valid authentication file\n  • Check file permissions are correct\n"
        "  • Ensure VARO Node service is accessible",
        tui::SafeText(updateError));
  } else if (isUnlink) {
    title = "VARO Node Unlinked";
    box =
        "Edge-side registration reset\n\n  • Device credential (auth info) removed\n  • Provision state cleared\n"
        "  • Master key kept for re-provisioning\n\n"
        "Services restarted — with a master key the node\nauto-provisions (registers afresh) on startup.\n\n"
        "To link this node again, restart the service or set new\ncredentials on this page.";
  } else {
    const bool masterKey = authMethodCursor == kMasterKeyOption;
    title = "Update Complete";
    box = fmt::format(
        "Credentials Updated Successfully\n\nAuthentication Method: {}\nFile Location: {}\n\n"
        "VARO Node service restarted\nNew credentials are now active\n\n"
        "The device will use the updated credentials for\nall future authentication requests.",
        masterKey ? "Master Key (Auto-Provision)" : "Auth Info File",
        tui::SafeLine(masterKey ? env->layout.MasterKeyPath : env->layout.AuthInfoPath));
  }
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, title, width);
  AddResultBox(blocks, kind, box, width);
  blocks.push_back(Essential(RenderHelp(kResultHelp, width)));
  return limitLines(FitScreen(blocks, width, height), 80);
}

tui::PlainPage UpdateCredentials::Plain() const {
  tui::PlainPage page;
  page.back = {"esc"};
  if (inFilePicker) {
    page.title = "Select Authentication File";
    page.body.emplace_back(authMethodCursor == kMasterKeyOption ? "Choose an Auto Provision key file (.bin)."
                                                                : "Choose a device credential file (.bin).");
    if (!filePickerErr.empty()) page.body.push_back(filePickerErr);
    addFilePickerPlain(filePicker, page);
    return page;
  }
  if (confirmingUnlink) {
    page.title = "Unlink VARO Node?";
    page.body.emplace_back("This resets the VARO Node registration on this device: the device credential (auth");
    page.body.emplace_back("info) is deleted, the recorded provision state is cleared, the master key is kept.");
    page.body.emplace_back("Services will be restarted. The device record on the VARO server is not removed.");
    page.choices.push_back({"Unlink now", {"enter"}});
    return page;
  }
  if (updating) {
    page.title = isUnlink ? "Unlinking VARO Node" : "Updating Credentials";
    page.body.emplace_back(isUnlink ? "Resetting edge-side registration... Please wait."
                                    : "Updating authentication credentials... Please wait.");
    page.body.emplace_back(leaving ? std::string(isUnlink ? kFinishingUnlink : kCancellingUpdate)
                                   : std::string(kRunningNote));
    page.ask = tui::PlainAsk::kWait;
    page.back.clear();
    return page;
  }
  if (updateComplete) {
    page.title = updateError.empty() ? (isUnlink ? "VARO Node Unlinked" : "Credentials Updated")
                                     : (isUnlink ? "Unlink Failed" : "Update Failed");
    if (!updateError.empty()) tui::AddPlainLines(page.body, updateError);
    page.choices.push_back({"Back to the status overview", {"enter"}});
    return page;
  }
  page.title = "Update Authentication Credentials";
  page.body.push_back("Current authentication method: " + installation.authMethod.String());
  if (!selectedFile.empty()) page.body.push_back("Selected: " + selectedFile);
  if (!selectedFile.empty()) page.choices.push_back({"Apply the selected file", {"enter"}});
  for (int i = 0; i <= kUnlinkOption; ++i) {
    std::string label = fmt::format(fmt::runtime(kOptions[i].format), "").substr(1);
    label += i == kUnlinkOption ? ": reset this device's registration" : ": choose a file";
    // On the option already chosen Space opens the picker even with a file selected.
    std::vector<std::string> keys = i == authMethodCursor && i != kUnlinkOption ? std::vector<std::string>{" "}
                                                                                : tui::MoveKeys(authMethodCursor, i);
    page.choices.push_back({std::move(label), std::move(keys)});
  }
  return page;
}

}  // namespace varo::screens
