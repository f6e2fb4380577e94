// What the wizard's waits write to an 80x24 terminal while nothing but their
// busy marks and clock moves: under 200 bytes a second of waiting (a serial
// line carries about 960), in colour and on an ASCII terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "screens/wizard/install_wizard.h"
#include "support/scoped_charset.h"
#include "support/screen_fixture.h"
#include "tui/renderer.h"

namespace varo::screens {
namespace {

TEST(WizardIdleTrafficTest, WaitsWriteUnder200BytesASecond) {
  testing::RunningNode node;
  struct Case {
    const char* name;
    std::function<void(InstallWizard&)> set;
  };
  const Case cases[] = {
      {"install",
       [](InstallWizard& w) {
         w.step = StepInstalling;
         w.installing = true;
         w.progressPercent = 0.3;
         w.statusMessage = "Loading images";
       }},
      {"connection check",
       [](InstallWizard& w) {
         w.step = StepInstalling;
         w.checkingProvision = true;
       }},
      {"cloud login",
       [](InstallWizard& w) {
         w.step = StepVAROCoreLogin;
         w.initializePasswordLoginInputs();
         w.varoCoreProcessing = true;
       }},
  };
  constexpr int kSeconds = 60;
  constexpr int kTicks = kSeconds / static_cast<int>(kWaitTick.count());
  for (auto charset : {tui::Charset::kUnicode, tui::Charset::kAscii}) {
    testing::ScopedCharset look(charset, charset == tui::Charset::kAscii ? tui::ColorProfile::kAnsi16
                                                                         : tui::ColorProfile::kTrueColor);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (charset == tui::Charset::kAscii ? " in ASCII" : ""));
      auto w = NewInstallWizard();
      testing::Sized(*w, 80, 24);
      c.set(*w);
      const auto started = std::chrono::steady_clock::now();
      w->installStartedAt = started;
      tui::Renderer renderer({80, 24});
      renderer.Frame(w->View());
      std::size_t bytes = 0;
      for (int i = 1; i <= kTicks; ++i) {
        w->installStartedAt = started - i * kWaitTick;  // the elapsed time moves on with each tick
        EXPECT_EQ(w->Update(tickMsg{}).cmd.kind(), tui::Cmd::Kind::kTick);
        bytes += renderer.Frame(w->View()).size();
      }
      EXPECT_GT(bytes, 0u);  // the wait shows that it lives
      EXPECT_LT(bytes / kSeconds, 200u) << bytes << " bytes in " << kSeconds << " s";
    }
  }
}

}  // namespace
}  // namespace varo::screens
