// The install wizard: one screen that leads the operator from the licence
// to a running node. Its current step decides what it draws and how keys
// act; the install itself and the provision check after it run as
// background commands that report through messages.
//
// The wizard is split over several files: this one (record, steps, keys and
// messages: install_wizard.cpp), the step views (install_wizard_views.cpp,
// install_wizard_progress_views.cpp), the credential pieces
// (install_wizard_credentials.*), the background install run
// (install_wizard_run.*) and the window fitting (wizard_layout.*).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud/core_api_client.h"
#include "cloud/debug_entry.h"
#include "core/models.h"
#include "node/types.h"
#include "screens/kit/screen.h"
#include "screens/kit/screen_id.h"
#include "screens/wizard/install_wizard_cloud.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "screens/wizard/install_wizard_run.h"
#include "screens/wizard/wizard_fit.h"
#include "tui/widgets/file_picker.h"
#include "tui/widgets/progress_bar.h"
#include "tui/widgets/text_input.h"
#include "tui/widgets/viewport.h"

namespace varo {
class VAROManager;
}

namespace varo::screens {

enum InstallStep {
  StepLicense = 0,
  StepCredentialSource = 1,
  StepLoginMethodSelection = 2,
  StepVAROCoreLogin = 3,
  StepVAROCoreSetup = 4,
  StepAuth = 5,
  StepConfirmation = 6,
  StepInstalling = 7,
  StepComplete = 8,
};
inline constexpr int kWizardStepCount = 9;

enum CredentialSource {
  SourcePublicSite = 0,
  SourceLocalFile = 1,
  SourceVAROCore = 2,  // offered in debug mode only
};

enum LoginMethod {
  LoginMethodPassword = 0,
  LoginMethodToken = 1,
};

// Messages of the wizard.
struct tickMsg {
  std::chrono::system_clock::time_point at;
};

class InstallWizard : public Screen {
 public:
  InstallWizard();
  ~InstallWizard() override;

  ScreenId id = NewScreenId();
  InstallStep step = StepLicense;
  bool licenseAccepted = false;
  tui::Viewport licenseViewport;
  AuthMethod authMethod{AuthMethod::kAutoProvision};
  int authMethodCursor = 0;
  tui::FilePicker filePicker;
  std::string selectedFile;
  std::string filePickerErr;
  std::uint64_t filePickerErrNumber = 0;  // which error line is shown (clearErrorMsg)
  // The chosen file being checked and its check's number; 0 while none runs.
  std::string checkingFile;
  std::uint64_t fileCheckRequest = 0;
  std::uint64_t fileCheckCount = 0;
  tui::TextInput deviceModelInput;
  tui::ProgressBar progress;
  double progressPercent = 0;
  std::string statusMessage;
  bool installing = false;
  // The operator asked to leave during the install: it is cancelled, the
  // wizard stays until it has stopped and recorded why, then quits.
  bool leaving = false;
  std::chrono::steady_clock::time_point installStartedAt{};
  int spinnerFrame = 0;
  bool inFilePicker = false;
  InstallStep confirmReturnStep = StepAuth;
  std::string installError;
  int width = 0;
  int height = 0;
  InstallConfig config;
  std::shared_ptr<VAROManager> manager;
  bool checkingProvision = false;
  double provisionProgress = 0;
  std::string deviceID;
  std::string hwModel;
  CredentialSource credentialSource = SourcePublicSite;
  LoginMethod loginMethod = LoginMethodPassword;
  int loginMethodCursor = 0;
  std::vector<tui::TextInput> varoCoreInputs;
  int varoCoreFocusIndex = 0;  // the input count stands for the trust option
  bool varoCoreProcessing = false;
  double varoCoreProgress = 0;
  std::string varoCoreError;
  std::vector<cloud::DebugEntry> varoCoreDebugLog;
  tui::Viewport debugViewport;  // the recorded exchanges, masked
  bool trustSelfSignedCerts = false;
  std::vector<cloud::Organization> organizations;
  std::string selectedOrgID;
  std::string selectedOrgName;
  std::string registeredDeviceID;
  bool credentialFromAPI = false;
  bool credDownloadFailed = false;
  std::string credDownloadMessage;
  std::shared_ptr<InstallProgressQueue> installProgressCh;
  // The running install's lifetime: cancelled by Ctrl+C and when the wizard
  // goes away, so no Docker command outlives the screen.
  std::shared_ptr<InstallRun> installRun;
  // Credential files this wizard downloaded; each is removed once no
  // running install reads it (the install copies its file into place).
  std::vector<std::string> temporaryFiles;

  tui::Cmd Init() override;
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  // Quits at once unless an install runs; that is cancelled first.
  tui::Cmd Interrupt(int signal) override;

  Step handleEnter();
  Step back();
  void goToConfirmation();
  bool qActsAsBack() const;
  // Applies authMethodCursor to the method and rebuilds the picker in the
  // directory it showed; returns the new picker's directory read.
  tui::Cmd updateAuthMethod();

  // The cloud steps' inputs, built afresh on entering a step.
  void initializePasswordLoginInputs();
  void initializeTokenLoginInputs();
  void updateVAROCoreFocus();
  bool onCloudStep() const { return step == StepVAROCoreLogin || step == StepVAROCoreSetup; }
  bool cloudInputFocused() const {
    return onCloudStep() && varoCoreFocusIndex < static_cast<int>(varoCoreInputs.size());
  }
  // Whether the recorded exchanges are drawn (and scrolled) on this step.
  bool showsDebugLog() const;

  // Step views (the part of the frame between its step line and its
  // footer), as drawn on a window tall enough.
  std::string renderLicenseStep() const;
  std::string renderCredentialSourceStep() const;
  std::string renderAuthStep() const;
  std::string renderConfirmationStep() const;
  std::string renderInstallingStep() const;
  std::string renderInstallChecklist() const;
  std::string renderCompleteStep() const;
  std::string renderLoginMethodSelectionStep() const;
  std::string renderVAROCoreLoginStep() const;
  std::string renderVAROCoreSetupStep() const;

 private:
  // The step views as blocks that can give way on a short window.
  std::vector<wizard::Block> licenseBlocks() const;
  std::vector<wizard::Block> credentialSourceBlocks() const;
  std::vector<wizard::Block> authBlocks() const;
  std::vector<wizard::Block> confirmationBlocks() const;
  std::vector<wizard::Block> installingBlocks() const;
  std::vector<wizard::Block> completeBlocks() const;
  std::vector<wizard::Block> loginMethodBlocks() const;
  std::vector<wizard::Block> cloudStepBlocks() const;
  // Inserts the recorded exchanges at `at`, in the lines the page leaves.
  void addDebugLogBlocks(std::vector<wizard::Block>& blocks, size_t at) const;
  std::vector<wizard::Block> stepBlocks() const;
  Step startCloudPath();
  Step handleCloudResult(const varoCoreCompleteMsg& msg);

  Step handleKey(const std::string& key, const tui::Msg& msg);
  Step defaultHandling(const tui::Msg& msg);
  Step handlePickerResult(tui::Cmd pickerCmd);
  // Shows a picker error line for `d`; answers the timer that clears it.
  tui::Cmd showPickerError(std::string text, std::chrono::milliseconds d);
  // Forgets a running check of a chosen file: its result will be dropped.
  void dropFileCheck();
  // Removes the downloaded credential files that no running install reads.
  void removeDownloads();
  Step startInstall();
  Step handOver();
  void resize(int w, int h);
  void fitLicenseViewport();
  // The outer frame (title bar, step line, the step, help and footer)
  // fitted to fitHeight lines (not at all when below 1).
  std::string framed(InstallStep shown, std::vector<wizard::Block> body, int fitHeight) const;
};

// A new wizard on the licence step (reads the licence, the device identity
// and the picker's start directory; runs no process).
std::unique_ptr<InstallWizard> NewInstallWizard();

// Whole minutes and seconds, "m:ss".
std::string fmtDuration(std::chrono::seconds d);

}  // namespace varo::screens
