// The install wizard at 200x60: one message handled and the whole screen
// drawn again on every step, and the way of one install progress event from
// the install task's queue to the repainted progress bar.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "node/node_env.h"
#include "screens/kit/file_picker_view.h"
#include "screens/wizard/install_wizard.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "tui/charset.h"
#include "tui/color.h"
#include "tui/renderer.h"

namespace {

using varo::screens::InstallStep;
using varo::screens::InstallWizard;
using varo::tui::KeyMsg;
using varo::tui::Msg;
using varo::tui::WindowSizeMsg;

// A folder of 10 000 credential files for the picker step.
std::string BigDirectory() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/varo-bench-picker-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    for (int i = 0; i < 10000; ++i) std::ofstream(d + "/key-" + std::to_string(i) + ".bin") << "x";
    return d;
  }();
  return dir;
}

struct StepSetup {
  const char* name;
  void (*setup)(InstallWizard&);
  Msg forth;
  Msg back;
};

const StepSetup kSteps[] = {
    {"licence", [](InstallWizard&) {}, KeyMsg{"j"}, KeyMsg{"k"}},
    {"credential source", [](InstallWizard& w) { w.step = varo::screens::StepCredentialSource; }, KeyMsg{"j"},
     KeyMsg{"k"}},
    {"auth",
     [](InstallWizard& w) {
       w.step = varo::screens::StepAuth;
       w.selectedFile = "/root/Downloads/masterKey.bin";
     },
     KeyMsg{"x"}, KeyMsg{"y"}},
    {"picker 10000 files",
     [](InstallWizard& w) {
       w.step = varo::screens::StepAuth;
       w.filePicker = varo::tui::FilePicker(varo::screens::CredentialPickerOptions(BigDirectory()), w.filePicker.id());
       w.inFilePicker = true;
       w.Update(w.filePicker.Init().Execute());
     },
     KeyMsg{"down"}, KeyMsg{"up"}},
    {"confirmation",
     [](InstallWizard& w) {
       w.step = varo::screens::StepConfirmation;
       w.config.MasterKeyFile = "/root/Downloads/masterKey.bin";
     },
     KeyMsg{"x"}, KeyMsg{"y"}},
    {"installing",
     [](InstallWizard& w) {
       w.step = varo::screens::StepInstalling;
       w.installing = true;
       w.progressPercent = 0.5;
       w.statusMessage = "Loading images...";
       w.installStartedAt = std::chrono::steady_clock::now();
     },
     varo::screens::tickMsg{}, varo::screens::tickMsg{}},
    {"provision check",
     [](InstallWizard& w) {
       w.step = varo::screens::StepInstalling;
       w.checkingProvision = true;
     },
     varo::screens::tickMsg{}, varo::screens::tickMsg{}},
    {"login method", [](InstallWizard& w) { w.step = varo::screens::StepLoginMethodSelection; }, KeyMsg{"j"},
     KeyMsg{"k"}},
    {"password login with log",
     [](InstallWizard& w) {
       ::setenv("VARO_DEBUG", "1", 1);
       w.step = varo::screens::StepVAROCoreLogin;
       w.initializePasswordLoginInputs();
       w.varoCoreFocusIndex = 1;
       w.updateVAROCoreFocus();
       w.varoCoreError = "[Step 2/4] Login Failed\n\n[E8012] VARO Core login failed";
       for (int i = 0; i < 6; ++i) {
         w.varoCoreDebugLog.push_back(
             {"Login", "POST", "https://core.example.com/login", "{\"user\":\"***\"}", 401, std::string(900, 'x'), ""});
       }
       w.debugViewport.SetContent(std::string(200, 'y') + "\n" + std::string(2000, '\n'));
     },
     KeyMsg{"a"}, KeyMsg{"backspace"}},
    {"token setup",
     [](InstallWizard& w) {
       w.step = varo::screens::StepVAROCoreSetup;
       w.initializeTokenLoginInputs();
     },
     KeyMsg{"tab"}, KeyMsg{"shift+tab"}},
    {"failure",
     [](InstallWizard& w) {
       w.step = varo::screens::StepComplete;
       w.installError = "[E3008] Failed to load Docker images from tarball: gzip: invalid header";
     },
     KeyMsg{"x"}, KeyMsg{"y"}},
};

void BM_WizardStepUpdateView(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  const StepSetup& s = kSteps[state.range(0)];
  auto w = varo::screens::NewInstallWizard(std::make_shared<varo::NodeEnv>());
  w->Update(WindowSizeMsg{200, 60});
  s.setup(*w);
  bool forth = true;
  for (auto _ : state) {
    w->Update(forth ? s.forth : s.back);
    forth = !forth;
    benchmark::DoNotOptimize(w->View());
  }
  state.SetLabel(s.name);
}
BENCHMARK(BM_WizardStepUpdateView)->DenseRange(0, std::size(kSteps) - 1)->Unit(benchmark::kMicrosecond);

// An event put into the queue by the install task, taken out by the waiting
// command, handled by the wizard, drawn and turned into terminal bytes.
void BM_ProgressEventToRepaintedBar(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto w = varo::screens::NewInstallWizard(std::make_shared<varo::NodeEnv>());
  w->Update(WindowSizeMsg{200, 60});
  w->step = varo::screens::StepInstalling;
  w->installing = true;
  w->installStartedAt = std::chrono::steady_clock::now();
  w->installProgressCh = std::make_shared<varo::screens::InstallProgressQueue>();
  varo::tui::Renderer renderer({200, 60});
  renderer.Frame(w->View());
  double percent = 0;
  for (auto _ : state) {
    percent = percent >= 1 ? 0 : percent + 0.001;
    if (percent == 0) w->progressPercent = 0;
    w->installProgressCh->TryPush({percent, "Loading images..."});
    Msg msg = *w->installProgressCh->Pop();
    w->Update(msg);
    benchmark::DoNotOptimize(renderer.Frame(w->View()));
  }
}
BENCHMARK(BM_ProgressEventToRepaintedBar)->Unit(benchmark::kMicrosecond);

}  // namespace

// What one of the wizard's waits writes to an 80x24 terminal over its first
// minute when nothing but its busy mark, bar and clock moves, each tick
// coming when the previous one asked for it. Arguments: the wait (0 the
// install, 1 the connection check, 2 a cloud call) and the look (0 true
// colour, 1 ASCII with 16 colours). Counters: bytes a second, and that
// figure over the 20 bytes a second an idle screen may write.
void BM_WaitTrafficOverAMinute(benchmark::State& state) {
  const bool ascii = state.range(1) == 1;
  varo::tui::SetCharset(ascii ? varo::tui::Charset::kAscii : varo::tui::Charset::kUnicode);
  varo::tui::SetColorProfile(ascii ? varo::tui::ColorProfile::kAnsi16 : varo::tui::ColorProfile::kTrueColor);
  constexpr auto kMinute = std::chrono::seconds(60);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto w = varo::screens::NewInstallWizard(std::make_shared<varo::NodeEnv>());
    w->Update(WindowSizeMsg{80, 24});
    switch (state.range(0)) {
      case 0:
        w->step = varo::screens::StepInstalling;
        w->installing = true;
        w->progressPercent = 0.3;
        w->statusMessage = "Loading images";
        break;
      case 1:
        w->step = varo::screens::StepInstalling;
        w->checkingProvision = true;
        break;
      default:
        w->step = varo::screens::StepVAROCoreLogin;
        w->initializePasswordLoginInputs();
        w->varoCoreProcessing = true;
    }
    const auto started = std::chrono::steady_clock::now();
    w->installStartedAt = started;
    varo::tui::Renderer renderer({80, 24});
    renderer.Frame(w->View());
    bytes = 0;
    std::chrono::milliseconds now{0};
    varo::tui::Cmd next = varo::screens::WaitTickCmd(w->waitId, 0);
    while (next && now + next.delay() <= kMinute) {
      now += next.delay();
      w->installStartedAt = started - now;
      next = w->Update(next.Execute()).cmd;
      bytes += renderer.Frame(w->View()).size();
    }
  }
  const double perSecond = static_cast<double>(bytes) / 60.0;
  state.counters["bytes_per_s"] = perSecond;
  state.counters["of_goal"] = perSecond / 20.0;
  varo::tui::SetCharset(varo::tui::Charset::kUnicode);
}
BENCHMARK(BM_WaitTrafficOverAMinute)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
