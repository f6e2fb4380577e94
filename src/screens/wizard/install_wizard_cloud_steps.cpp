// The wizard's cloud steps: their inputs and focus, the start of a cloud
// path and the handling of its result.
#include <ctime>

#include "cloud/debug_log_file.h"
#include "core/models.h"
#include "node/node_env.h"
#include "screens/wizard/install_wizard.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

// The limit is how much text the field accepts. A masked field changes only its echo mode, which
// the plain pages also read to tell a secret from ordinary text.
tui::TextInput Input(std::string_view placeholder, int limit, bool masked) {
  tui::TextInput in;
  in.placeholder = std::string(placeholder);
  in.SetCharLimit(limit);
  in.SetWidth(60);
  if (masked) in.echo_mode = tui::TextInput::EchoMode::kPassword;
  return in;
}

// The built-in domain is both the value and the placeholder, so it can be used at once and still
// shows as a hint after the user clears the field.
tui::TextInput DomainInput() {
  tui::TextInput in = Input(build::kDefaultServiceDomain, 256, false);
  in.SetValue(build::kDefaultServiceDomain);
  return in;
}

// Strips spaces, tabs, carriage returns and line feeds from both ends: " ab " gives b = 1 and e =
// 2, so two characters from index 1. Text made of nothing else returns early, because there would
// be no last character to measure to.
std::string Trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// The order is a contract: domain at 0, user name at 1, password at 2. startCloudPath,
// cloudStepBlocks and Plain read the inputs by these positions.
void InstallWizard::initializePasswordLoginInputs() {
  varoCoreInputs = {DomainInput(), Input("Enter your username or email", 256, false),
                    Input("Enter your password", 256, true)};
  varoCoreFocusIndex = 0;
  updateVAROCoreFocus();
}

// Position 1 holds the token here, not a user name, so code that reads varoCoreInputs must first
// look at `step`. The limit is far larger than for the other fields, to take a long pasted token.
void InstallWizard::initializeTokenLoginInputs() {
  varoCoreInputs = {DomainInput(), Input("Paste your access token here", 4096, true)};
  varoCoreFocusIndex = 0;
  updateVAROCoreFocus();
}

// The focus index may equal varoCoreInputs.size(), the place of the trust option. No input matches
// then and all of them are blurred.
void InstallWizard::updateVAROCoreFocus() {
  for (size_t i = 0; i < varoCoreInputs.size(); ++i) {
    if (static_cast<int>(i) == varoCoreFocusIndex) {
      varoCoreInputs[i].Focus();
    } else {
      varoCoreInputs[i].Blur();
    }
  }
}

// Needs a cloud step, or the authentication step outside its file picker, because
// handleCloudResult moves there when a path ends without a file. Plain and addDebugLogBlocks both
// ask here, so the two modes agree.
bool InstallWizard::showsDebugLog() const {
  return (onCloudStep() || (step == StepAuth && !inFilePicker)) && !varoCoreDebugLog.empty() && IsDebugMode();
}

// Checks the inputs, then copies everything the background path needs into a request, so later
// edits of the form don't reach a running path. The inputs must have been initialised for the
// current step: position 2 exists only for the password login. A failed check leaves its text in
// varoCoreError and starts nothing; a passed one clears the earlier error.
Step InstallWizard::startCloudPath() {
  const bool password = step == StepVAROCoreLogin;
  const std::string domain = varoCoreInputs[0].Value();
  varoCoreError = password ? validateVAROCoreLoginInputs(domain, varoCoreInputs[1].Value(), varoCoreInputs[2].Value())
                           : validateVAROCoreInputs(domain, varoCoreInputs[1].Value());
  if (!varoCoreError.empty()) return {};
  CloudRequest r;
  r.serviceURL = "https://" + cleanDomain(domain);
  if (password) {
    r.username = Trimmed(varoCoreInputs[1].Value());
    // The password goes as typed: spaces at its ends are part of it.
    r.password = varoCoreInputs[2].Value();
  } else {
    r.token = Trimmed(varoCoreInputs[1].Value());
  }
  r.deviceModel = deviceModelInput.Value();
  r.trustSelfSignedCerts = trustSelfSignedCerts;
  r.settings = cloudPathSettings(cloudSettings);
  r.sources = env->sources;
  varoCoreProcessing = true;
  varoCoreProgress = 0;
  return tui::Batch({startWait(), password ? performVAROCoreLogin(std::move(r)) : performVAROCoreSetup(std::move(r))});
}

// Takes one of three ways: an error stays on the cloud step, a result without a file goes to the
// authentication step, and a result with a file goes on to the confirmation. The recorded
// exchanges are kept and saved in all three.
Step InstallWizard::handleCloudResult(const varoCoreCompleteMsg& msg) {
  varoCoreProcessing = false;
  varoCoreDebugLog = msg.debugLog;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The exchanges hold what servers sent (bodies, sign-on pages, transport
  // errors): drawn harmlessly like any outside text.
  debugViewport.SetContent(varoCoreDebugLog.empty() ? ""
                                                    : tui::SafeText(cloud::renderDebugLog(varoCoreDebugLog, local)));
  // The outcome of saving is told only beside a failure of the path itself. An empty path in a
  // good result adds no line.
  const auto logFile = cloud::SaveDebugLogToFile(varoCoreDebugLog);
  if (!msg.err.empty()) {
    varoCoreError = msg.err;
    if (!logFile.ok()) {
      varoCoreError += "\n\nDebug log not saved: " + logFile.error().message();
    } else if (!logFile->empty()) {
      varoCoreError += "\n\nDebug log saved to: " + *logFile;
    }
    return {};
  }
  organizations = msg.organizations;
  selectedOrgID = msg.selectedOrgID;
  selectedOrgName = msg.selectedOrgName;
  registeredDeviceID = msg.registeredDeviceID;
  // No file is not an error here: the organisation and device values above are already taken over.
  // The user is asked for an authentication info file instead, so cursor, method and config are
  // set together and an earlier selection is dropped.
  if (msg.credFilePath.empty()) {
    credDownloadFailed = msg.credDownloadFailed;
    credDownloadMessage = msg.credDownloadMessage;
    authMethodCursor = 1;
    authMethod = AuthMethod::kAuthInfoFile;
    config.authMethod = authMethod;
    selectedFile.clear();
    step = StepAuth;
    return tui::ClearScreen();
  }
  // An earlier download is of no more use, unless an install still reads it.
  removeDownloads();
  // Added after the removal above, so the new file is not among the downloads being cleaned up.
  temporaryFiles.push_back(msg.credFilePath);
  authMethodCursor = msg.isMasterKey ? 0 : 1;
  authMethod = msg.isMasterKey ? AuthMethod(AuthMethod::kAutoProvision) : AuthMethod(AuthMethod::kAuthInfoFile);
  config.authMethod = authMethod;
  (msg.isMasterKey ? config.MasterKeyFile : config.AuthInfoFile) = msg.credFilePath;
  selectedFile = msg.credFilePath;
  credentialFromAPI = true;
  // Clears what an earlier failed download left; otherwise the authentication step would go on
  // hiding one of its two methods.
  credDownloadFailed = false;
  credDownloadMessage.clear();
  goToConfirmation();
  return tui::ClearScreen();
}

}  // namespace varo::screens
