// The management panel with a full status snapshot: one message handled and
// the whole screen drawn again, as the update loop does for every key and
// every five-second refresh. 200x60 draws the layout as designed; 80x24
// tries the compact layouts until one fits.
#include <benchmark/benchmark.h>

#include "node/node_env.h"
#include "screens/node/management_panel.h"
#include "tui/color.h"

namespace {

using varo::ContainerInfo;
using varo::screens::ManagementPanel;
using varo::tui::KeyMsg;
using varo::tui::WindowSizeMsg;

// Every part of the overview on screen: a degraded node with an unhealthy
// and a stopped container, the troubleshooting box, an install error and
// the onboarding note.
ManagementPanel::statusDataMsg FullSnapshot(const ManagementPanel& panel) {
  ManagementPanel::statusDataMsg s;
  s.screen = panel.id;
  s.containers = {{"nodekeeper", "running", "3 hours", "healthy", true},
                  {"system-agent", "running", "3 hours", "unhealthy", true},
                  {"watchtower", "stopped", "N/A", "unknown", false}};
  s.serviceStatus = "Degraded";
  s.isInstalled = true;
  s.nodeVersion = "v1.2.0";
  s.provisionStatus.ContainerExists = s.provisionStatus.ContainerRunning = true;
  s.provisionStatus.ProvisionState = "REG_PENDING";
  s.provisionStatus.Error = "Server connection failed: nats: authorization violation";
  s.provisionStatus.ProvisionInfo = "Device ID: 00e04c6801a2, Model: QRT-K4410";
  s.lastInstallError =
      "[E3005] Failed to start VARO Node containers: Error response from daemon: driver failed programming "
      "external connectivity on endpoint nodekeeper: Bind for 0.0.0.0:4222 failed: port is already allocated";
  s.deviceID = "00e04c6801a2";
  s.hwModel = "QRT-K4410";
  return s;
}

std::unique_ptr<ManagementPanel> Panel(int width, int height) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  varo::Installation inst;
  inst.Installed = true;
  inst.authMethod = "AUTO_PROVISION";
  auto panel = varo::screens::NewManagementPanelCmd(std::make_shared<varo::NodeEnv>(), inst).panel;
  panel->Update(WindowSizeMsg{width, height});
  panel->Update(FullSnapshot(*panel));
  panel->Update(KeyMsg{"?"});
  return panel;
}

void BM_PanelSnapshotUpdateView(benchmark::State& state) {
  auto panel = Panel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const varo::tui::Msg snapshot = FullSnapshot(*panel);
  for (auto _ : state) {
    benchmark::DoNotOptimize(panel->Update(snapshot));
    benchmark::DoNotOptimize(panel->View());
  }
}
BENCHMARK(BM_PanelSnapshotUpdateView)->Args({200, 60})->Args({80, 24})->Unit(benchmark::kMicrosecond);

void BM_PanelKeyUpdateView(benchmark::State& state) {
  auto panel = Panel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  bool down = true;
  for (auto _ : state) {
    panel->Update(KeyMsg{down ? "j" : "k"});
    if (panel->cursor == 2 || panel->cursor == 0) down = !down;
    benchmark::DoNotOptimize(panel->View());
  }
}
BENCHMARK(BM_PanelKeyUpdateView)->Args({200, 60})->Args({80, 24})->Unit(benchmark::kMicrosecond);

}  // namespace
