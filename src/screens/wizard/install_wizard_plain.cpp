// The wizard's steps as plain pages: what each step says and asks, its
// choices given as the keys the step takes, so the plain line mode walks
// the same state machine as the full screen.
#include <fmt/format.h>

#include "content/embedded.h"
#include "core/install_layout.h"
#include "node/node_env.h"
#include "screens/kit/file_picker_view.h"
#include "screens/wizard/install_wizard.h"
#include "tui/text_width.h"
#include "varo/build_config.h"

namespace varo::screens {
namespace {

// Indexed directly by the step's value, so the order here must match that of InstallStep. Plain
// replaces some of these titles while a task runs or the file picker is open.
constexpr const char* kStepTitles[kWizardStepCount] = {
    "License Agreement", "Device Credential Setup", "VARO Core Login Method",
    "VARO Core Login",   "VARO Core Registration",  "Authentication Configuration",
    "Ready to Set Up",   "Setting Up VARO Node",    "Setup Failed",
};

// Step values count from zero, the printed number from one.
std::string Title(InstallStep step, std::string_view what) {
  return fmt::format("VARO Node Setup Wizard, step {} of {}: {}", static_cast<int>(step) + 1, kWizardStepCount, what);
}

// Keys that take the cloud step's focus from `from` to `to` with Tab, over
// `positions` places (the inputs, then the trust option).
std::vector<std::string> TabKeys(int from, int to, int positions) {
  // Wraps round at the end: from 3 to 1 over 4 places goes 3, 0, 1 and gives two tabs. Equal
  // places give no keys. `to` must lie between 0 and positions - 1, or the loop would never reach
  // it.
  std::vector<std::string> keys;
  for (int i = from; i != to; i = (i + 1) % positions) keys.emplace_back("tab");
  return keys;
}

}  // namespace

// Describes the current state without changing it. Choices are lists of keys counted from the
// present cursor or focus, so a page holds only for the state it was built from and must be built
// again after each change.
tui::PlainPage InstallWizard::Plain() const {
  tui::PlainPage page;
  page.title = Title(step, kStepTitles[step]);
  // The default for the steps below; those that must not be left, or that offer "esc" as a choice
  // of their own, clear it again.
  page.back = {"esc"};
  switch (step) {
    case StepLicense: {
      page.body.emplace_back("Please review the VARO Node license terms:");
      const std::string_view license = content::LicenseAgreement();
      // The heading alone stands in when the embedded text is empty, so the page still says what
      // is being accepted.
      tui::AddPlainLines(page.body, license.empty() ? "VARO NODE LICENSE AGREEMENT" : license);
      // Space pages down until the end is shown, then ticks the box.
      page.choices.push_back(
          {"I have read and accept the terms and conditions; continue",
           licenseAccepted ? std::vector<std::string>{"enter"} : std::vector<std::string>{"end", " ", "enter"}});
      break;
    }
    case StepCredentialSource: {
      page.body.emplace_back("How would you like to set up your device credentials?");
      page.body.emplace_back("Request your VARO account and register your device at: " + std::string(build::kDocsURL));
      // The order must match the values of credentialSource, since a label's index is also the
      // cursor position its keys lead to.
      const char* kLabels[] = {"Register & Connect device to VARO site: connect to the public VARO site",
                               "Use Local Credential File: a device credential file (.bin) from VARO Core",
                               "Download from VARO Core (Recommended): log in, register and download"};
      // The download from VARO Core stands last so that leaving debug mode just shortens the list
      // and the first two positions keep their meaning.
      const int offered = IsDebugMode() ? 3 : 2;
      for (int i = 0; i < offered; ++i) page.choices.push_back({kLabels[i], tui::MoveKeys(credentialSource, i)});
      break;
    }
    case StepLoginMethodSelection:
      page.body.emplace_back("Select your preferred login method:");
      page.choices.push_back({"Login with Username and Password", tui::MoveKeys(loginMethodCursor, 0)});
      page.choices.push_back(
          {"Login via External Browser (paste an access token)", tui::MoveKeys(loginMethodCursor, 1)});
      break;
    case StepVAROCoreLogin:
    case StepVAROCoreSetup: {
      const bool password = step == StepVAROCoreLogin;
      // While a path runs the page only waits: nothing is asked and there is no way back. The
      // break keeps the form below from being offered meanwhile.
      if (varoCoreProcessing) {
        page.title = Title(step, "Connecting to VARO Core");
        page.body.emplace_back(password ? "Logging in and registering device..."
                                        : "Registering device with VARO Core...");
        page.body.emplace_back("Please wait...");
        page.ask = tui::PlainAsk::kWait;
        page.back.clear();
        break;
      }
      // Must follow the order set by initializePasswordLoginInputs and initializeTokenLoginInputs,
      // because a label is looked up by its input's position.
      const std::vector<std::string> labels = password
                                                  ? std::vector<std::string>{"VARO Core Domain", "Username", "Password"}
                                                  : std::vector<std::string>{"VARO Core Domain", "Access Token"};
      if (!password) {
        page.body.emplace_back("Open " + portalURL(varoCoreInputs.empty() ? "" : varoCoreInputs[0].Value()) +
                               " in a browser, log in, copy the access token and paste it here.");
      }
      if (!varoCoreError.empty()) tui::AddPlainLines(page.body, varoCoreError);
      page.body.emplace_back(std::string("Trust self-signed certificates: ") + (trustSelfSignedCerts ? "yes" : "no"));
      // `inputs` is bounded by both lists, which keeps every label lookup in range. `positions`
      // has one more place than there are inputs, for the trust option, and is the cycle length
      // TabKeys needs.
      const int inputs = static_cast<int>(std::min(varoCoreInputs.size(), labels.size()));
      const int positions = static_cast<int>(varoCoreInputs.size()) + 1;
      // With an input focused the page asks for that one value, and the submitted "tab" takes the
      // focus on. The password step so asks for domain, user name and password in turn, and at
      // place 3 falls through to the choices below.
      if (varoCoreFocusIndex < inputs) {
        const tui::TextInput& in = varoCoreInputs[static_cast<size_t>(varoCoreFocusIndex)];
        const bool secret = in.echo_mode == tui::TextInput::EchoMode::kPassword;
        page.ask = secret ? tui::PlainAsk::kSecret : tui::PlainAsk::kText;
        // A masked value is never printed: the question says "set" for it, and the text itself for
        // the others.
        const std::string now = in.Value().empty() ? "empty" : secret ? "set" : "now " + in.Value();
        page.question = fmt::format("{} ({}; Enter keeps it)", labels[static_cast<size_t>(varoCoreFocusIndex)], now);
        page.submit = {"tab"};
        break;
      }
      page.choices.push_back(
          {password ? "Log in and register this device" : "Connect and register this device", {"enter"}});
      // The label names what the key will do, the opposite of the present state, which the body
      // line above gives as "yes" or "no".
      page.choices.push_back(
          {trustSelfSignedCerts ? "Stop trusting self-signed certificates" : "Trust self-signed certificates", {" "}});
      // Lets the user return to a single field from the trust place. On the password step, at
      // place 3 of 4, the domain is one tab away, the user name two and the password three.
      for (int i = 0; i < inputs; ++i) {
        const tui::TextInput& in = varoCoreInputs[static_cast<size_t>(i)];
        const bool secret = in.echo_mode == tui::TextInput::EchoMode::kPassword;
        const std::string now = in.Value().empty() ? "empty" : secret ? "set" : in.Value();
        page.choices.push_back({fmt::format("Change {} ({})", labels[static_cast<size_t>(i)], now),
                                TabKeys(varoCoreFocusIndex, i, positions)});
      }
      break;
    }
    case StepAuth: {
      const bool authInfo = authMethodCursor == 1;
      // The open file picker replaces the whole method page, under its own title. The method
      // cursor still decides which kind of file the text asks for.
      if (inFilePicker) {
        page.title = Title(step, "Select Authentication File");
        page.body.emplace_back(authInfo ? "Choose the authentication info file (.bin)."
                                        : "Choose the master key file (.bin).");
        if (!filePickerErr.empty()) tui::AddPlainLines(page.body, filePickerErr);
        // A check runs in the background, so its file is named here until the result comes in.
        if (!checkingFile.empty()) page.body.push_back("Checking " + checkingFile + "...");
        addFilePickerPlain(filePicker, page);
        break;
      }
      page.body.emplace_back("Select authentication method for VARO Node:");
      if (!credDownloadMessage.empty()) tui::AddPlainLines(page.body, credDownloadMessage);
      if (!selectedFile.empty()) page.body.push_back("Selected: " + selectedFile);
      page.body.emplace_back("Tutorial: " + std::string(build::kDocsURL));
      // Offered first and only when there is a file, so that a user who comes back to this step
      // can go on without choosing again.
      if (!selectedFile.empty()) page.choices.push_back({"Continue with the selected file", {"n"}});
      const char* kMethods[] = {"Auto Provision (Recommended): choose a master key file",
                                "Device Credentials Setup (Advanced): choose an authentication info file"};
      for (int i = 0; i < 2; ++i) {
        // After a failed download only the method under the cursor remains. handleCloudResult has
        // put the cursor on 1, so that is the authentication info file.
        if (credDownloadFailed && i != authMethodCursor) continue;
        page.choices.push_back({kMethods[i], tui::MoveKeys(authMethodCursor, i)});
      }
      break;
    }
    case StepConfirmation: {
      // Selects both the label and the config field, since the two methods keep their paths in
      // separate fields.
      const bool masterKey = authMethod == AuthMethod::kAutoProvision;
      page.body.emplace_back("Review your setup configuration:");
      page.body.push_back("Authentication: " + authMethod.String());
      page.body.push_back((masterKey ? "Master Key: " : "Auth Info: ") +
                          (masterKey ? config.MasterKeyFile : config.AuthInfoFile));
      page.body.push_back("Device Model: " + config.DeviceModel);
      page.body.push_back("Location: " + config.InstallLocation);
      page.body.push_back("Compose File: " + env->layout.ComposeFilePath);
      page.body.emplace_back("Services will start automatically after setup.");
      page.choices.push_back({"Begin setup", {"enter"}});
      break;
    }
    case StepInstalling:
      // Neither form of this step can be left: there is no back key, and the page waits. The
      // connection check comes first because it replaces the checklist with a title and text of
      // its own.
      page.back.clear();
      page.ask = tui::PlainAsk::kWait;
      if (checkingProvision) {
        page.title = Title(step, "Verifying Connection");
        page.body.emplace_back("Checking VARO Node connection to server... Please wait.");
        break;
      }
      // One line per phase, whose state word changes, and the latest stage:
      // each change prints one line.
      page.body = installChecklistLines();
      if (!statusMessage.empty()) page.body.push_back(statusMessage);
      break;
    case StepComplete:
      // The same step ends both ways. An empty installError means success and leaves just the way
      // to the management panel; otherwise the error and some advice are shown.
      if (installError.empty()) {
        page.choices.push_back({"Open the management panel", {"enter"}});
        page.back.clear();
        break;
      }
      page.body.emplace_back("Setup encountered an error:");
      tui::AddPlainLines(page.body, installError);
      page.body.emplace_back("Verify Docker is installed and running, the activator runs as root, the credential");
      page.body.emplace_back("files can be read and there is enough disk space.");
      page.choices.push_back({"Return to the main menu", {"enter"}});
      page.choices.push_back({"Back to the device credential setup", {"esc"}});
      // Cleared because "esc" is already one of the choices above, with a label that tells where
      // it leads.
      page.back.clear();
      break;
  }
  // In debug mode the recorded exchanges follow, as on the full screen.
  if (showsDebugLog()) {
    page.body.emplace_back("API Debug Log:");
    // The viewport's text went through SafeText in handleCloudResult, so the lines are taken as
    // they are. Empty ones are left out to keep the printed log short.
    for (const std::string& line : debugViewport.Lines()) {
      if (!line.empty()) page.body.push_back(line);
    }
  }
  return page;
}

}  // namespace varo::screens
