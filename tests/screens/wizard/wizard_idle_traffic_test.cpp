// What the wizard's waits write to an 80x24 terminal while nothing but their
// busy marks, bars and clock moves: at most 20 bytes a second over a wait's
// first minute (a serial line carries about 960), in colour and on an ASCII
// terminal, following the beat the wizard asks for.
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

TEST(WizardIdleTrafficTest, WaitsWriteAtMost20BytesASecond) {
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
  constexpr auto kMinute = std::chrono::seconds(60);
  for (auto charset : {tui::Charset::kUnicode, tui::Charset::kAscii}) {
    testing::ScopedCharset look(charset, charset == tui::Charset::kAscii ? tui::ColorProfile::kAnsi16
                                                                         : tui::ColorProfile::kTrueColor);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (charset == tui::Charset::kAscii ? " in ASCII" : ""));
      auto w = NewInstallWizard(node.shared_env());
      testing::Sized(*w, 80, 24);
      c.set(*w);
      const auto started = std::chrono::steady_clock::now();
      w->installStartedAt = started;
      tui::Renderer renderer({80, 24});
      renderer.Frame(w->View());
      std::size_t bytes = 0;
      int ticks = 0;
      // Each tick comes when the previous one asked for it; the elapsed
      // time moves on with it.
      std::chrono::milliseconds now{0};
      tui::Cmd next = WaitTickCmd(w->waitId, 0);
      while (now + next.delay() <= kMinute) {
        now += next.delay();
        w->installStartedAt = started - now;
        next = w->Update(next.Execute()).cmd;
        ASSERT_EQ(next.kind(), tui::Cmd::Kind::kTick);
        bytes += renderer.Frame(w->View()).size();
        ++ticks;
      }
      EXPECT_GE(ticks, 10);  // the wait shows that it lives
      EXPECT_GT(bytes, 0u);
      EXPECT_LE(bytes, 20u * 60) << bytes << " bytes in a minute";
    }
  }
}

}  // namespace
}  // namespace varo::screens
