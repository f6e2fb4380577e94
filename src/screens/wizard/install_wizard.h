// The install wizard: one screen that leads the operator from the licence
// to a running node. Its current step decides what it draws and how keys
// act; the install itself and the provision check after it run as
// background commands that report through messages.
//
// The wizard is split over several files: this one (record, steps, keys and
// messages: install_wizard.cpp), the step views (install_wizard_views.cpp,
// install_wizard_progress_views.cpp), the credential pieces
// (install_wizard_credentials.*), the background install run
// (install_wizard_run.*); the windows are fitted by the screen kit's rule.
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
#include "screens/kit/layout.h"
#include "screens/kit/screen.h"
#include "screens/kit/screen_id.h"
#include "screens/wizard/install_wizard_cloud.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "screens/wizard/install_wizard_run.h"
#include "tui/widgets/file_picker.h"
#include "tui/widgets/progress_bar.h"
#include "tui/widgets/text_input.h"
#include "tui/widgets/viewport.h"

namespace varo {
struct NodeEnv;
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

// The step views are made of the screen kit's blocks (kit/layout.h), each
// written as a run of whole lines that ends in a line break, as the page
// reads (a scrollable block, the debug log, is one as the kit has it).
// FitRuns fits them with the kit's rule.
namespace wizard {

// Ranks of the step views' decoration, from the first to give way to the
// last.
inline constexpr int kBlank = kPaddingRank;  // empty lines between parts
inline constexpr int kFooter = 2;            // the device footer
inline constexpr int kTight = 3;             // margins and padding of titles and boxes that stay
inline constexpr int kInfo = 4;              // information boxes and subtitles
inline constexpr int kRule = 5;              // separator rules
inline constexpr int kDetail = 6;            // descriptions under options, secondary notes

// A step title: TitleStyle's margins as empty lines that give way, then the
// two empty lines that follow every title.
void AddTitle(std::vector<ScreenBlock>& blocks, std::string_view title);
// The key-help line (HelpStyle), wrapped to the window width, its top
// margin giving way.
void AddHelp(std::vector<ScreenBlock>& blocks, int width, std::string_view help);
// SubtitleStyle without its bottom margin (the empty line that follows is
// a block of its own).
std::string Subtitle(std::string_view text);

// The runs fitted to a window of `width` x `height` (FitScreen; below 1:
// unknown). A run that ends inside a line (the help line) is continued by
// the line break that starts the next one.
std::string FitRuns(std::vector<ScreenBlock> runs, int width, int height);

}  // namespace wizard

// Messages of the wizard.
struct tickMsg {
  std::chrono::system_clock::time_point at;
  unsigned wait = 0;  // the wait that asked for it (InstallWizard::waitId)
};

// The beat of the wizard's waits (the install, the connection check, a cloud
// call): each tick moves the busy mark or bar once, and the elapsed time is
// read anew. Once a second for a wait's first three seconds, so a short
// wait (the three-second connection check) shows that it lives; then once
// every five seconds, so a long one (an install pulling images) changes no
// faster than a person reads it and writes under 20 bytes a second to the
// terminal over its first minute (a serial line carries 960).
std::chrono::milliseconds WaitBeat(int ticksSoFar);
// The next tick of wait `wait`, after `ticksSoFar` of its ticks.
tui::Cmd WaitTickCmd(unsigned wait, int ticksSoFar);

class InstallWizard : public Screen {
 public:
  // A wizard that installs over `env` (the program's environment).
  explicit InstallWizard(std::shared_ptr<NodeEnv> env);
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
  // The current wait and its ticks so far: a tick of an earlier wait ends
  // that wait's chain, so one beat runs at a time.
  unsigned waitId = 0;
  int waitTicks = 0;
  bool inFilePicker = false;
  InstallStep confirmReturnStep = StepAuth;
  std::string installError;
  int width = 0;
  int height = 0;
  InstallConfig config;
  // What the install and the provision check act through.
  std::shared_ptr<NodeEnv> env;
  // The install run's waits and the cloud paths' client settings (tests
  // shorten them on the instance).
  WizardTimings timings;
  cloud::ClientSettings cloudSettings;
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
  tui::PlainPage Plain() const override;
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
  // The checklist as words, a line a phase ("Start services: in progress").
  std::vector<std::string> installChecklistLines() const;
  std::string renderCompleteStep() const;
  std::string renderLoginMethodSelectionStep() const;
  std::string renderVAROCoreLoginStep() const;
  std::string renderVAROCoreSetupStep() const;

 private:
  // The step views as blocks that can give way on a short window.
  std::vector<ScreenBlock> licenseBlocks() const;
  std::vector<ScreenBlock> credentialSourceBlocks() const;
  std::vector<ScreenBlock> authBlocks() const;
  std::vector<ScreenBlock> confirmationBlocks() const;
  std::vector<ScreenBlock> installingBlocks() const;
  std::vector<ScreenBlock> completeBlocks() const;
  std::vector<ScreenBlock> loginMethodBlocks() const;
  std::vector<ScreenBlock> cloudStepBlocks() const;
  // Inserts the recorded exchanges at `at`, in the lines the page leaves.
  void addDebugLogBlocks(std::vector<ScreenBlock>& blocks, size_t at) const;
  std::vector<ScreenBlock> stepBlocks() const;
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
  // A new wait: its own id, no ticks yet, and its first tick.
  tui::Cmd startWait();
  void resize(int w, int h);
  void fitLicenseViewport();
  // The outer frame (title bar, step line, the step, help and footer)
  // fitted to fitHeight lines (not at all when below 1).
  std::string framed(InstallStep shown, std::vector<ScreenBlock> body, int fitHeight) const;
};

// A new wizard over `env` on the licence step (reads the licence, the device
// identity from env's sources and the picker's start directory; runs no
// process).
std::unique_ptr<InstallWizard> NewInstallWizard(std::shared_ptr<NodeEnv> env);

// Whole minutes and seconds, "m:ss".
std::string fmtDuration(std::chrono::seconds d);

}  // namespace varo::screens
