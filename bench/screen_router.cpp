// Navigation through the program shell's router at 200x60: one step there
// and back (main menu → information → main menu), each a key handled, the
// screen asked for built and sized, and the whole screen drawn; and a key
// the menu keeps for itself, to set beside the menu alone (ui_screens).
#include <benchmark/benchmark.h>

#include "app/screen_router.h"
#include "node/node_env.h"
#include "screens/home/main_menu.h"
#include "tui/color.h"

namespace {

using varo::tui::KeyMsg;
using varo::tui::WindowSizeMsg;

void BM_RouterMenuInformationBack(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto env = std::make_shared<varo::NodeEnv>();
  varo::ScreenRouter router(env, varo::screens::NewMainMenu(env));
  router.Update(WindowSizeMsg{200, 60});
  for (auto _ : state) {
    router.Update(KeyMsg{"enter"});  // the menu's first item: the information page
    benchmark::DoNotOptimize(router.View());
    router.Update(KeyMsg{"esc"});  // back to a new main menu
    benchmark::DoNotOptimize(router.View());
  }
  state.SetItemsProcessed(state.iterations() * 2);  // navigation steps
}
BENCHMARK(BM_RouterMenuInformationBack)->Unit(benchmark::kMicrosecond);

void BM_RouterMenuKeyStays(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  auto env = std::make_shared<varo::NodeEnv>();
  varo::ScreenRouter router(env, varo::screens::NewMainMenu(env));
  router.Update(WindowSizeMsg{200, 60});
  bool down = true;
  for (auto _ : state) {
    router.Update(KeyMsg{down ? "j" : "k"});
    down = !down;
    benchmark::DoNotOptimize(router.View());
  }
}
BENCHMARK(BM_RouterMenuKeyStays)->Unit(benchmark::kMicrosecond);

}  // namespace
