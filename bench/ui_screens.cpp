// One key press handled and the whole screen drawn again, at 200x60: what
// the update loop does for every key.
#include <benchmark/benchmark.h>

#include "node/node_env.h"
#include "screens/home/main_menu.h"
#include "screens/home/what_is_varo.h"
#include "tui/color.h"

namespace {

using varo::tui::KeyMsg;
using varo::tui::WindowSizeMsg;

void BM_MainMenuUpdateView(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto menu = varo::screens::NewMainMenu(std::make_shared<varo::NodeEnv>());
  // Sent before the timed loop, so the first sizing is not part of the measured time.
  menu->Update(WindowSizeMsg{200, 60});
  bool down = true;
  for (auto _ : state) {
    menu->Update(KeyMsg{down ? "j" : "k"});
    // Checked after the key is handled: with one row per key from row 0, the cursor goes 1, 2, 1,
    // 0 and round again, so the keys keep moving it instead of pressing against an end.
    if (menu->cursor == 2 || menu->cursor == 0) down = !down;
    benchmark::DoNotOptimize(menu->View());
  }
}
BENCHMARK(BM_MainMenuUpdateView)->Unit(benchmark::kMicrosecond);

void BM_WhatIsVAROUpdateView(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto page = varo::screens::NewWhatIsVARO(std::make_shared<varo::NodeEnv>());
  page->Update(WindowSizeMsg{200, 60});
  bool down = true;
  for (auto _ : state) {
    page->Update(KeyMsg{down ? "j" : "k"});
    // Turns round at either end of the text. If the whole text fits, both tests hold at once and
    // the keys simply alternate j and k.
    if (page->viewport.AtBottom() || page->viewport.AtTop()) down = !down;
    benchmark::DoNotOptimize(page->View());
  }
}
BENCHMARK(BM_WhatIsVAROUpdateView)->Unit(benchmark::kMicrosecond);

// A window-size change re-wraps the header and refills the description.
void BM_WhatIsVAROResize(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto page = varo::screens::NewWhatIsVARO(std::make_shared<varo::NodeEnv>());
  int width = 200;
  for (auto _ : state) {
    page->Update(WindowSizeMsg{width, 60});
    // Widths run 200, 199, 200, so no two successive messages carry the same size and each pass
    // handles a real change.
    width = width == 200 ? 199 : 200;
    benchmark::DoNotOptimize(page->View());
  }
}
BENCHMARK(BM_WhatIsVAROResize)->Unit(benchmark::kMicrosecond);

}  // namespace
