// The screen of an installed node: a status overview refreshed every five
// seconds, an optional troubleshooting box, the last install failure, and
// the four actions (update credentials, restart, remove, view the logs).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/models.h"
#include "node/types.h"
#include "screens/kit/layout.h"
#include "screens/kit/screen.h"
#include "screens/kit/screen_id.h"

namespace varo {
struct NodeEnv;
}

namespace varo::screens {

class ManagementPanel : public Screen {
 public:
  // The messages carry the panel that asked for them (`screen`): a panel
  // opened again never takes over the refresh timer or the restart of one
  // left before.
  // One status snapshot, gathered by fetchStatusCmd.
  struct statusDataMsg {
    ScreenId screen = 0;
    std::vector<ContainerInfo> containers;
    std::string serviceStatus;
    bool isInstalled = false;
    std::string nodeVersion;
    ProvisionStatus provisionStatus;
    std::string lastInstallError;
    std::string deviceID;
    std::string hwModel;
  };
  struct statusRefreshTickMsg {
    ScreenId screen = 0;
  };
  struct restartCompleteMsg {
    ScreenId screen = 0;
    Error err;
  };

  ScreenId id = NewScreenId();

  Installation installation;  // shown (auth method) and handed to the screens opened from here
  int cursor = 0;             // selected action, 0 to 3
  int width = 0;              // 0 until the first window-size message
  int height = 0;
  // What the status fetches and the restart act through (the program's
  // environment, shared with their background tasks).
  std::shared_ptr<NodeEnv> env;
  bool restarting = false;
  // The operator asked to leave during the restart: it runs to its end (the
  // services started) and the program then quits.
  bool leaving = false;
  bool restartComplete = false;
  std::string restartError;
  bool showTroubleshooting = false;
  bool statusLoaded = false;
  // A refresh tick is on its way: a snapshot that arrives meanwhile (the
  // first fetch, the one after a restart) starts no second timer.
  bool refreshScheduled = false;
  // The last snapshot shown; "Stopped" until the first one arrives.
  statusDataMsg status = [] {
    statusDataMsg s;
    s.serviceStatus = "Stopped";
    return s;
  }();

  tui::Cmd Init() override { return fetchStatusCmd(); }
  Step Update(const tui::Msg& msg) override;
  std::string View() const override;
  tui::PlainPage Plain() const override;
  // Quits at once unless a restart runs.
  tui::Cmd Interrupt(int signal) override;

  // Gathers one snapshot in the background (Docker listing, provision
  // state, last install error, device identity).
  tui::Cmd fetchStatusCmd() const;
  // Delivers statusRefreshTickMsg after five seconds.
  tui::Cmd scheduleRefresh() const;
  // Restarts the services in the background, limited to 60 seconds.
  tui::Cmd restartService() const;

 private:
  Step handleKey(const std::string& key);
  std::string viewRestarting() const;
  std::string viewRestartResult() const;
  std::string viewOverview() const;
  std::string statusBoxContent() const;
  // The rule, the three actions and the help lines.
  void addActionsMenu(std::vector<ScreenBlock>& blocks) const;
};

struct PanelStart {
  std::unique_ptr<ManagementPanel> panel;
  tui::Cmd cmd;  // the first status fetch
};

// A panel for the installation over `env`, and its first status fetch,
// which the screen router runs as it opens the panel.
PanelStart NewManagementPanelCmd(std::shared_ptr<NodeEnv> env, const Installation& installation);

}  // namespace varo::screens
