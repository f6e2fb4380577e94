#include "screens/wizard/install_wizard.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "content/embedded.h"
#include "core/error_catalog.h"
#include "core/install_layout.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "node/node_env.h"
#include "screens/kit/file_picker_view.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "tui/safe_text.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLicenseFallback =
    "VARO NODE LICENSE AGREEMENT\n\nPlease visit our website for the complete license terms.";

// How long Quit waits for a cancelled install to stop its processes and
// record the interruption.
constexpr auto kInterruptWait = 10s;

// Lines a screen keeps at most (padToHeight).
constexpr int kMaxLines = 80;

bool IsScrollKey(const std::string& k) {
  return k == "home" || k == "g" || k == "end" || k == "G" || k == "pgup" || k == "b" || k == "pgdown" || k == "f";
}

}  // namespace

std::chrono::milliseconds WaitBeat(int ticksSoFar) { return ticksSoFar < 3 ? 1s : 5s; }

tui::Cmd WaitTickCmd(unsigned wait, int ticksSoFar) {
  return tui::Tick(WaitBeat(ticksSoFar), [wait](std::chrono::system_clock::time_point t) -> tui::Msg {
    return tickMsg{t, wait};
  });
}

InstallWizard::InstallWizard(std::shared_ptr<NodeEnv> nodeEnv)
    : licenseViewport(80, 15),
      filePicker(CredentialPickerOptions(defaultPickerDir())),
      progress(tui::Color::Hex("#5A56E0"), tui::Color::Hex("#EE6FF8")),
      env(std::move(nodeEnv)),
      debugViewport(80, 15) {
  const std::string_view license = content::LicenseAgreement();
  licenseViewport.SetContent(license.empty() ? kLicenseFallback : license);
  hwModel = ReadDeviceModel(env->sources);
  deviceID = GetDeviceUID(env->sources);
  deviceModelInput.placeholder = "e.g., QRT-K4410, LMX-3308H";
  deviceModelInput.SetCharLimit(100);
  deviceModelInput.SetWidth(60);
  deviceModelInput.SetValue(hwModel);
  config.authMethod = AuthMethod::kAutoProvision;
  config.AutoStart = true;
  config.DeviceModel = hwModel;
  config.InstallLocation = env->layout.InstallRoot;
}

InstallWizard::~InstallWizard() {
  // A wizard that goes away while its install runs (the operator quit) stops
  // it: the install's processes are killed and the interruption recorded.
  if (installRun) installRun->CancelAndWait(kInterruptWait);
  // This must follow the cancel: a file the run still holds is skipped, so removing first could
  // leave a downloaded credential on disk.
  removeDownloads();
}

void InstallWizard::removeDownloads() {
  // Removed paths leave the list, while a path the run holds stays listed for a later call. The
  // result of unlink is not looked at, so a file that is already gone is dropped from the list
  // too.
  std::erase_if(temporaryFiles, [&](const std::string& path) {
    if (installRun && installRun->Holds(path)) return false;
    ::unlink(path.c_str());
    return true;
  });
}

std::unique_ptr<InstallWizard> NewInstallWizard(std::shared_ptr<NodeEnv> env) {
  return std::make_unique<InstallWizard>(std::move(env));
}

tui::Cmd InstallWizard::Init() { return filePicker.Init(); }

bool InstallWizard::qActsAsBack() const {
  // In the picker and on the cloud steps q is passed on as an ordinary key, since a user name or
  // password may contain it. Esc goes back everywhere.
  return !inFilePicker && step != StepVAROCoreLogin && step != StepVAROCoreSetup;
}

void InstallWizard::goToConfirmation() {
  std::string model = deviceModelInput.Value();
  const auto b = model.find_first_not_of(" \t\r\n");
  const auto e = model.find_last_not_of(" \t\r\n");
  // Trims blanks at both ends: for "  LMX " b is 2 and e is 4, which keeps three characters. Input
  // made of blanks alone finds no position and gives an empty model.
  config.DeviceModel = b == std::string::npos ? "" : model.substr(b, e - b + 1);
  // Saved before step changes, because confirmation is reached both from the credential source
  // step and from the file step, and back() returns to the one it came from.
  confirmReturnStep = step;
  step = StepConfirmation;
}

tui::Cmd InstallWizard::updateAuthMethod() {
  // The directory is read before the picker is replaced below, so switching the method keeps the
  // operator's place.
  std::string dir = filePicker.current_directory();
  if (dir.empty()) dir = defaultPickerDir();
  authMethod = authMethodCursor == 1 ? AuthMethod(AuthMethod::kAuthInfoFile) : AuthMethod(AuthMethod::kAutoProvision);
  config.authMethod = authMethod;
  filePicker = tui::FilePicker(CredentialPickerOptions(dir), filePicker.id());
  dropFileCheck();  // a check made for the other kind
  return filePicker.Init();
}

void InstallWizard::dropFileCheck() {
  // Update rejects request 0, so a result still on its way is ignored. fileCheckCount is not
  // reset, which keeps an old result from matching a later check.
  fileCheckRequest = 0;
  checkingFile.clear();
}

tui::Cmd InstallWizard::showPickerError(std::string text, std::chrono::milliseconds d) {
  filePickerErr = std::move(text);
  // Each error gets a new number, and its timer clears only that one. If error 2 appears while
  // error 1's timer runs, that timer finds number 2 and leaves the line alone.
  return clearErrorAfter(d, id, ++filePickerErrNumber);
}

void InstallWizard::resize(int w, int h) {
  width = w;
  height = h;
  progress.SetWidth(w <= 20 ? w - 4 : w - 20);
  // The log is drawn in a box: its text stays inside the frame and padding.
  debugViewport.SetWidth(std::max(w - 10, 10));
  debugViewport.SetHeight(std::max(h - 20, 10));
  fitLicenseViewport();
}

void InstallWizard::fitLicenseViewport() {
  // The licence sits inside a box cut at width - 4: its text is kept inside
  // the frame and padding so the box keeps its right edge.
  licenseViewport.SetWidth(width < 1 ? 80 : std::max(width - 10, 10));
  const int wanted = std::max(height - 12, 5);
  licenseViewport.SetHeight(wanted);
  if (height < 1) return;
  const int room = std::min(height, kMaxLines);
  auto excess = [&](int fitHeight) { return LineCount(framed(StepLicense, licenseBlocks(), fitHeight)) - room; };
  // The page as laid out comes first: the viewport gives up lines down to
  // ten before anything else gives way.
  if (int over = excess(0); over > 0) licenseViewport.SetHeight(std::max(wanted - over, std::min(wanted, 10)));
  // Then decoration gives way (FitRuns), and what still does not fit
  // comes off the viewport, down to three lines (twice more at most: a
  // smaller viewport may bring the scroll line).
  for (int i = 0; i < 3; ++i) {
    const int over = excess(room);
    if (over <= 0 || licenseViewport.height() <= 3) break;
    licenseViewport.SetHeight(std::max(licenseViewport.height() - over, 3));
  }
}

Step InstallWizard::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    resize(size->width, size->height);
    return {};
  }
  if (auto key = msg.As<tui::KeyMsg>()) return handleKey(key->key, msg);
  if (auto tick = msg.As<tickMsg>()) {
    if (tick->wait != waitId) return {};
    ++waitTicks;
    if (installing) {
      ++spinnerFrame;
      return WaitTickCmd(waitId, waitTicks);
    }
    if (checkingProvision) {
      provisionProgress += 0.03;
      if (provisionProgress > 1) provisionProgress = 0;
      return WaitTickCmd(waitId, waitTicks);
    }
    if (varoCoreProcessing) {
      varoCoreProgress += 0.03;
      if (varoCoreProgress > 1) varoCoreProgress = 0;
      return WaitTickCmd(waitId, waitTicks);
    }
    return {};
  }
  if (auto p = msg.As<installProgressMsg>()) {
    if (!installing) return {};
    progressPercent = std::max(progressPercent, p->percent);
    if (!p->message.empty() && !leaving) statusMessage = p->message;
    return waitForInstallProgress(installProgressCh);
  }
  if (auto done = msg.As<installCompleteMsg>()) {
    installing = false;
    // The install has stopped and recorded why: the operator may go.
    if (leaving) return tui::Quit();
    progressPercent = 1;
    if (!done->err.empty()) {
      installError = done->err;
      step = StepComplete;
      return tui::ClearScreen();
    }
    checkingProvision = true;
    provisionProgress = 0;
    statusMessage = "Verifying connection to server...";
    return tui::Batch({startWait(), checkProvisionStatus(env, timings.provisionDelay)});
  }
  if (msg.Is<provisionCheckCompleteMsg>()) {
    checkingProvision = false;
    return handOver();
  }
  if (auto cloud = msg.As<varoCoreCompleteMsg>()) return handleCloudResult(*cloud);
  if (auto clear = msg.As<clearErrorMsg>()) {
    if (clear->screen == id && clear->error == filePickerErrNumber) filePickerErr.clear();
    return {};
  }
  if (auto v = msg.As<fileValidatedMsg>()) {
    // Only the latest check, for the kind now chosen, counts: a slower
    // check of an earlier choice never overwrites it. A check whose picker
    // was closed or left was forgotten with it; the operator chooses again.
    if (v->screen != id || v->request == 0 || v->request != fileCheckRequest || v->method != authMethod) return {};
    dropFileCheck();
    if (step != StepAuth || !inFilePicker) return {};
    if (!v->err.empty()) {
      selectedFile.clear();
      return showPickerError(v->err, 10s);
    }
    selectedFile = v->path;
    filePickerErr.clear();
    inFilePicker = false;
    return {};
  }
  return defaultHandling(msg);
}

tui::Cmd InstallWizard::Interrupt(int /*signal*/) {
  // Once the install itself is over, as during the connection check, there is nothing to cancel
  // and the program quits at once.
  if (!installing || !installRun) return tui::Quit();
  leaving = true;
  statusMessage = "Stopping the installation…";
  // Cancelling only asks the run to stop. No quit command is returned here; it follows when
  // installCompleteMsg arrives and finds leaving set.
  installRun->ctx().Cancel();
  return {};
}

Step InstallWizard::handleKey(const std::string& k, const tui::Msg& msg) {
  if (k == "ctrl+c") return Interrupt(SIGINT);
  if (k == "enter") return inFilePicker ? defaultHandling(msg) : handleEnter();
  if (k == "esc" || (k == "q" && qActsAsBack())) return back();

  const bool up = k == "up" || k == "k";
  const bool down = k == "down" || k == "j";
  if (up || down) {
    switch (step) {
      case StepLicense: up ? licenseViewport.LineUp() : licenseViewport.LineDown(); return {};
      case StepCredentialSource: {
        const int last = IsDebugMode() ? SourceVAROCore : SourceLocalFile;
        if (up && credentialSource > 0) {
          credentialSource = static_cast<CredentialSource>(credentialSource - 1);
          return tui::ClearScreen();
        }
        if (down && credentialSource < last) {
          credentialSource = static_cast<CredentialSource>(credentialSource + 1);
          return tui::ClearScreen();
        }
        return {};
      }
      case StepLoginMethodSelection:
        if (up && loginMethodCursor > 0) loginMethodCursor = 0;
        if (down && loginMethodCursor == 0) loginMethodCursor = 1;
        return {};
      case StepAuth:
        if (inFilePicker) break;
        if (credDownloadFailed) return {};
        if ((up && authMethodCursor == 1) || (down && authMethodCursor == 0)) {
          authMethodCursor = up ? 0 : 1;
          return updateAuthMethod();
        }
        return {};
      default: break;
    }
    return defaultHandling(msg);
  }

  if (showsDebugLog() && ((k == "pgup" || k == "pgdown") || ((k == "home" || k == "end") && !cloudInputFocused()))) {
    // Keys that never type anything: the letters stay with the inputs.
    if (k == "pgup" && !debugViewport.AtTop()) debugViewport.PageUp();
    if (k == "pgdown") debugViewport.PageDown();
    if (k == "home") debugViewport.GotoTop();
    if (k == "end") debugViewport.GotoBottom();
    return {};
  }

  if (IsScrollKey(k) && step == StepLicense) {
    if (k == "home" || k == "g") licenseViewport.GotoTop();
    if (k == "end" || k == "G") licenseViewport.GotoBottom();
    if ((k == "pgup" || k == "b") && !licenseViewport.AtTop()) licenseViewport.PageUp();
    if (k == "pgdown" || k == "f") licenseViewport.PageDown();
    return {};
  }

  if (k == " ") {
    if (step == StepLicense) {
      if (licenseViewport.TotalLineCount() > licenseViewport.height() && !licenseViewport.AtBottom()) {
        licenseViewport.PageDown();
      } else {
        licenseAccepted = !licenseAccepted;
      }
      return {};
    }
    // A space reaches a focused cloud input (user names and passwords may
    // hold one); everywhere else it is consumed.
    if (!onCloudStep() || varoCoreProcessing) return {};
    if (!cloudInputFocused()) {
      trustSelfSignedCerts = !trustSelfSignedCerts;
      return {};
    }
    return defaultHandling(msg);
  }

  if ((k == "t" || k == "T") && onCloudStep() && !varoCoreProcessing && !cloudInputFocused()) {
    trustSelfSignedCerts = !trustSelfSignedCerts;
    return {};
  }

  if ((k == "tab" || k == "shift+tab") && onCloudStep()) {
    if (varoCoreProcessing) return {};
    const int positions = static_cast<int>(varoCoreInputs.size()) + 1;
    varoCoreFocusIndex = (varoCoreFocusIndex + (k == "tab" ? 1 : positions - 1)) % positions;
    updateVAROCoreFocus();
    return {};
  }

  if (k == "n" && step == StepAuth && !inFilePicker && !selectedFile.empty()) {
    credentialFromAPI = false;  // a file chosen here is checked again at the install
    if (authMethod == AuthMethod::kAutoProvision) {
      config.MasterKeyFile = selectedFile;
    } else {
      config.AuthInfoFile = selectedFile;
    }
    goToConfirmation();
    return tui::ClearScreen();
  }
  return defaultHandling(msg);
}

Step InstallWizard::defaultHandling(const tui::Msg& msg) {
  // Messages Update does not know end up here too, which is how the picker receives its own
  // directory reads and not just keys.
  if (step == StepAuth && inFilePicker) {
    tui::Cmd cmd = filePicker.Update(msg);
    return handlePickerResult(std::move(cmd));
  }
  // Typing is ignored while a cloud call runs, so the inputs keep the values it was started with.
  if (cloudInputFocused() && !varoCoreProcessing) {
    return varoCoreInputs[static_cast<size_t>(varoCoreFocusIndex)].Update(msg);
  }
  return {};
}

Step InstallWizard::handlePickerResult(tui::Cmd pickerCmd) {
  if (const auto& chosen = filePicker.SelectedFile()) {
    // The check reads and decrypts the file: never on the update loop.
    checkingFile = *chosen;
    fileCheckRequest = ++fileCheckCount;
    filePickerErr.clear();
    return tui::Batch(
        {std::move(pickerCmd), validateChosenFile(id, fileCheckRequest, *chosen, authMethod, env->sources)});
  }
  if (const auto& other = filePicker.DisallowedFile()) {
    dropFileCheck();
    selectedFile.clear();
    return tui::Batch({std::move(pickerCmd), showPickerError(FormatError("E1009", *other), 3s)});
  }
  return pickerCmd;
}

Step InstallWizard::handleEnter() {
  switch (step) {
    case StepLicense:
      if (!licenseAccepted) return {};
      step = StepCredentialSource;
      return tui::ClearScreen();
    case StepCredentialSource:
      if (credentialSource == SourcePublicSite) {
        auto path = writePublicCredential();
        if (!path.ok()) return tui::ClearScreen();
        authMethod = AuthMethod::kAutoProvision;
        config.authMethod = authMethod;
        authMethodCursor = 0;
        config.MasterKeyFile = *path;
        credentialFromAPI = false;
        credDownloadFailed = false;
        credDownloadMessage.clear();
        goToConfirmation();
        return tui::ClearScreen();
      }
      if (credentialSource == SourceLocalFile) {
        authMethod = AuthMethod::kAutoProvision;
        config.authMethod = authMethod;
        authMethodCursor = 0;
        credDownloadFailed = false;
        credDownloadMessage.clear();
        step = StepAuth;
        return tui::ClearScreen();
      }
      step = StepLoginMethodSelection;
      return tui::ClearScreen();
    case StepLoginMethodSelection:
      if (loginMethodCursor == 0) {
        loginMethod = LoginMethodPassword;
        initializePasswordLoginInputs();
        step = StepVAROCoreLogin;
      } else {
        loginMethod = LoginMethodToken;
        initializeTokenLoginInputs();
        step = StepVAROCoreSetup;
      }
      return tui::ClearScreen();
    case StepVAROCoreLogin:
    case StepVAROCoreSetup:
      if (varoCoreProcessing) return {};
      return startCloudPath();
    case StepAuth:
      inFilePicker = true;
      filePickerErr.clear();
      return filePicker.Init();
    case StepConfirmation: return startInstall();
    case StepComplete:
      if (!installError.empty()) return Go(ToMainMenu{}, tui::ClearScreen());
      return handOver();
    default: return {};
  }
}

Step InstallWizard::back() {
  if (inFilePicker) {
    inFilePicker = false;
    dropFileCheck();
    return {};
  }
  switch (step) {
    case StepComplete:
      if (installError.empty()) return {};
      step = StepCredentialSource;
      installError.clear();
      return tui::ClearScreen();
    case StepLicense: return Go(ToMainMenu{}, tui::ClearScreen());
    case StepCredentialSource: step = StepLicense; return tui::ClearScreen();
    case StepLoginMethodSelection:
    case StepAuth: step = StepCredentialSource; return tui::ClearScreen();
    case StepVAROCoreLogin:
    case StepVAROCoreSetup:
      if (varoCoreProcessing) return {};
      step = StepLoginMethodSelection;
      return tui::ClearScreen();
    case StepConfirmation: step = confirmReturnStep; return tui::ClearScreen();
    default: return {};
  }
}

Step InstallWizard::startInstall() {
  config.AutoStart = true;
  step = StepInstalling;
  installing = true;
  progressPercent = 0;
  statusMessage = "Preparing setup...";
  installStartedAt = std::chrono::steady_clock::now();
  spinnerFrame = 0;
  installProgressCh = std::make_shared<InstallProgressQueue>();
  installRun = std::make_shared<InstallRun>(config.authMethod == AuthMethod::kAutoProvision ? config.MasterKeyFile
                                                                                            : config.AuthInfoFile);
  return tui::Batch(
      {tui::ClearScreen(), startWait(),
       performInstallation(installProgressCh, env, installRun, installRequestFor(config), credentialFromAPI, timings),
       waitForInstallProgress(installProgressCh)});
}

tui::Cmd InstallWizard::startWait() {
  // Raising the number retires the previous wait: after 4 becomes 5, a tick still under way for 4
  // is dropped. Resetting the count brings back the one-second beats.
  ++waitId;
  waitTicks = 0;
  return WaitTickCmd(waitId, waitTicks);
}

Step InstallWizard::handOver() {
  // The panel's record is filled from the wizard's configuration and not read back from the node.
  // Both file paths are passed on, and authMethod tells which one applies.
  Installation installation;
  installation.Installed = true;
  installation.Status = "Running";
  installation.authMethod = config.authMethod;
  installation.MasterKeyFile = config.MasterKeyFile;
  installation.AuthInfoFile = config.AuthInfoFile;
  return Go(ToPanel{installation}, tui::ClearScreen());
}

std::vector<ScreenBlock> InstallWizard::stepBlocks() const {
  switch (step) {
    case StepLicense: return licenseBlocks();
    case StepCredentialSource: return credentialSourceBlocks();
    case StepAuth: return authBlocks();
    case StepConfirmation: return confirmationBlocks();
    case StepInstalling: return installingBlocks();
    case StepComplete: return completeBlocks();
    case StepLoginMethodSelection: return loginMethodBlocks();
    case StepVAROCoreLogin:
    case StepVAROCoreSetup: return cloudStepBlocks();
    default: return {};
  }
}

std::string InstallWizard::View() const {
  // padToHeight keeps at most 80 lines: a taller window fits 80.
  return padToHeight(framed(step, stepBlocks(), std::min(height, kMaxLines)), height);
}

std::string InstallWizard::framed(InstallStep shown, std::vector<ScreenBlock> body, int fitHeight) const {
  using namespace wizard;
  std::vector<ScreenBlock> blocks;
  constexpr std::string_view kTitle = "  VARO NODE SETUP WIZARD  ";
  blocks.push_back(Essential((width < 1 ? RenderHeader(kTitle) : RenderHeaderWithWidth(kTitle, width)) + "\n"));
  blocks.push_back(Decorative("\n", kBlank));
  const std::string stepLine = fmt::format("Step {} of {}", static_cast<int>(shown) + 1, kWizardStepCount);
  blocks.push_back(Compactable(SubtitleStyle.MarginBottom(0).Render(stepLine) + "\n\n\n",
                               SubtitleStyle.MarginBottom(0).Render(stepLine) + "\n", kTight));
  for (ScreenBlock& b : body) blocks.push_back(std::move(b));
  if (!inFilePicker && shown == StepInstalling) {
    AddHelp(blocks, width, "Setting up... Please wait");
  } else if (!inFilePicker && shown == StepComplete) {
    AddHelp(blocks, width,
            installError.empty() ? "Enter: Open Management Panel • Esc: Main Menu" : "Esc: Device Credential Setup");
  }
  // The footer's top padding as a line of its own, so it never widens the
  // help line.
  blocks.push_back(
      Decorative("\n" + FooterStyle.PaddingTop(0).Render(
                            fmt::format("Device: {}  |  Model: {}", tui::SafeLine(deviceID), tui::SafeLine(hwModel))),
                 kFooter));
  return FitRuns(std::move(blocks), width, fitHeight);
}

}  // namespace varo::screens
