/*
 * Shows the node's status, offers the management actions and carries out a restart. A status fetch
 * runs as a command, its result is stored by Update, which then sets a five-second timer, and the
 * timer's tick fetches again. A restart suspends that cycle, and its result message starts it
 * anew. Background commands copy the environment pointer and the panel's identity, and Update
 * ignores their messages when the identity is not its own. The flags restarting and
 * restartComplete select one of three pages and decide which keys act.
 */
#include "screens/node/management_panel.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "core/build_info.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "docker/output_filters.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/node_env.h"
#include "node/operation_journal_scope.h"
#include "node/status.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "screens/kit/time_limit.h"
#include "tui/safe_text.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeaderText = "  VARO Node Activator  ";
constexpr std::string_view kOverviewTitle = "VARO Node Status Overview";
constexpr std::string_view kResultHelp = "Enter/Esc: Back to VARO Node Status Overview • Ctrl+C: Quit";

struct Action {
  const char* title;
  const char* description;
};
constexpr Action kActions[] = {
    {"Update Authentication Credentials", "Change VARO Node authentication credentials"},
    {"Restart Service", "Restart all VARO Node containers"},
    {"Remove VARO Node", "Uninstall and remove all components"},
    {"View Logs", "Show and follow the logs of the node's containers"},
};
// These are positions in kActions and values of the cursor. Adding or reordering an entry means
// changing them, kLastAction and the switch in handleKey together.
constexpr int kUpdateAction = 0;
constexpr int kRestartAction = 1;
constexpr int kRemoveAction = 2;
constexpr int kLogsAction = 3;
constexpr int kLastAction = 3;

std::string Trim(std::string_view s) { return std::string(TrimSpace(s)); }

std::string OrNA(std::string_view s) {
  std::string t = Trim(s);
  return t.empty() ? "N/A" : t;
}

std::string AuthMethodLabel(const AuthMethod& method) {
  if (Trim(method.value).empty()) return "N/A";
  return tui::SafeLine(method.String());
}

// The result points into rows, so it is valid only while that vector is unchanged; null means no
// container has that name.
const ContainerInfo* FindContainer(const std::vector<ContainerInfo>& rows, std::string_view name) {
  for (const auto& row : rows) {
    if (row.Name == name) return &row;
  }
  return nullptr;
}

// A container row's state text, padded to one width. Docker words a running
// time in seconds during the first minute, which would change the row at
// every refresh: that is shown as "Less than a minute" until Docker counts
// minutes. The fixed width keeps the box around the rows one size, so a
// changed text repaints its own line and not the whole box.
std::string StateColumn(std::string_view text, const tui::Style& style) {
  constexpr int kWidth = 18;  // "Less than a minute"
  std::string shown = tui::SafeLine(text);
  if (shown == "Less than a second" || shown.ends_with(" second") || shown.ends_with(" seconds")) {
    shown = "Less than a minute";
  }
  // Measures the text before styling, so that colour codes do not count as columns. "unhealthy"
  // has 9 columns and gets 9 spaces; a text longer than 18 gets none and is not cut.
  const int pad = std::max(0, kWidth - tui::StringWidth(shown));
  return style.Render(shown) + std::string(static_cast<std::size_t>(pad), ' ');
}

}  // namespace

PanelStart NewManagementPanelCmd(std::shared_ptr<NodeEnv> env, const Installation& installation) {
  auto panel = std::make_unique<ManagementPanel>();
  panel->installation = installation;
  // Must be set before fetchStatusCmd is called, because the command copies the pointer as it is
  // at that moment.
  panel->env = std::move(env);
  tui::Cmd cmd = panel->fetchStatusCmd();
  return {std::move(panel), std::move(cmd)};
}

tui::Cmd ManagementPanel::fetchStatusCmd() const {
  // Reads files and asks Docker away from Update, and touches no member of the panel: everything
  // found travels back in the message.
  return tui::Cmd([env = env, screen = id]() -> tui::Msg {
    statusDataMsg data;
    data.screen = screen;
    // One container listing serves the rows and the provision check. When
    // Docker cannot be asked there are no rows, and no agent to judge.
    auto node = ReadNodeStatus(*env, Context::Background());
    if (node.ok()) {
      data.containers = std::move(node->containers);
      data.provisionStatus = std::move(node->provision);
    } else {
      data.provisionStatus = NodeStatusUnknown(*env).provision;
    }
    data.serviceStatus = ServiceStatusFromContainers(data.containers);
    data.lastInstallError = LoadLastInstallError(env->layout);
    // A node that now runs has overcome its failed installation, so the stored text is emptied as
    // well as the one in this message. Otherwise the next fetch would load it again.
    if (data.serviceStatus == "Running" && !data.lastInstallError.empty()) {
      SaveLastInstallError(env->layout, "");
      data.lastInstallError.clear();
    }
    data.isInstalled = IsNodeInstalled(env->layout);
    data.nodeVersion = NodeVersion(env->layout);
    data.deviceID = GetDeviceUID(env->sources);
    data.hwModel = ReadDeviceModel(env->sources);
    return data;
  });
}

// Gives a single tick. The cycle goes on only because Update asks for a new one after a status
// arrives.
tui::Cmd ManagementPanel::scheduleRefresh() const {
  return tui::Tick(5s, [screen = id](std::chrono::system_clock::time_point) -> tui::Msg {
    return statusRefreshTickMsg{screen};
  });
}

tui::Cmd ManagementPanel::restartService() const {
  return tui::Cmd([env = env, screen = id]() -> tui::Msg {
    // Progress lines of a restart have nowhere to go on this screen.
    OperationJournalScope journal(*env, JournalOperation::kRestart);
    // No parent context is passed, so only the 60 seconds can end the restart early, not the
    // operator leaving. Running past them is reported under E4003 with the operation's own error
    // as detail.
    Error err = RunWithLimit(60s, "E4003", [&](const Context& ctx) { return RestartServices(*env, ctx); });
    // The screen shows the restart's outcome; a journal left unwritten
    // has no place on it (it goes to the diagnostics).
    journal.FinishOrWarn(err);
    return restartCompleteMsg{screen, err};
  });
}

tui::Cmd ManagementPanel::Interrupt(int /*signal*/) {
  if (!restarting) return tui::Quit();
  // The page stays open and only notes the wish to leave. Update returns Quit when
  // restartCompleteMsg arrives, so the program does not end with containers stopped half way
  // through.
  leaving = true;
  return tui::ClearScreen();
}

Step ManagementPanel::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    return {};
  }
  if (auto data = msg.As<statusDataMsg>()) {
    if (data->screen != id) return {};
    status = *data;
    statusLoaded = true;
    // Keeps at most one timer pending. Both a tick and a finished restart cause a fetch, and
    // without the flag each result would start a cycle of its own. During a restart no timer is
    // set, since its completion fetches again.
    if (restarting || refreshScheduled) return {};
    refreshScheduled = true;
    return scheduleRefresh();
  }
  if (auto tick = msg.As<statusRefreshTickMsg>()) {
    if (tick->screen != id) return {};
    // Cleared even during a restart, because this timer is spent; left set, it would keep later
    // results from scheduling another.
    refreshScheduled = false;
    if (restarting) return {};  // the restart result fetches again
    return fetchStatusCmd();
  }
  if (auto done = msg.As<restartCompleteMsg>()) {
    if (done->screen != id) return {};
    // An empty text stands for success, and both the result page and the plain page test it that
    // way.
    restartError = done->err ? done->err.message() : "";
    restarting = false;
    restartComplete = true;
    if (leaving) return tui::Quit();
    // Fetches while the result is still on screen, so the overview behind it does not go back to
    // the state from before the restart.
    return tui::Batch({tui::ClearScreen(), fetchStatusCmd()});
  }
  if (auto key = msg.As<tui::KeyMsg>()) return handleKey(key->key);
  return {};
}

Step ManagementPanel::handleKey(const std::string& k) {
  if (k == "ctrl+c") return Interrupt(SIGINT);
  if (k == "?") {
    showTroubleshooting = !showTroubleshooting;
    return {};
  }
  // The cursor moves only on the overview. On the progress and result pages the menu is not drawn,
  // so a move there would go unseen and change what Enter does later.
  const bool menuActive = !restarting && !restartComplete;
  if (k == "up" || k == "k") {
    if (menuActive && cursor > 0) --cursor;
    return {};
  }
  if (k == "down" || k == "j") {
    if (menuActive && cursor < kLastAction) ++cursor;
    return {};
  }
  if (k == "esc" || k == "q") {
    // A running restart is seen through to its end here: from another
    // screen a quit would kill its Docker commands half way.
    if (restarting) return {};
    if (restartComplete) {
      restarting = restartComplete = false;
      restartError.clear();
      return {};
    }
    return Go(ToMainMenu{}, tui::ClearScreen());
  }
  // Moves the cursor to the logs entry and then shares the path of Enter below.
  if (k == "l" && menuActive) cursor = kLogsAction;
  if (k == "enter" || (k == "l" && menuActive)) {
    if (restartComplete) {
      restarting = restartComplete = false;
      restartError.clear();
      return tui::ClearScreen();
    }
    // A second Enter must not start another restart beside the running one.
    if (restarting) return {};
    switch (cursor) {
      case kUpdateAction:
        // The credentials screen lists a directory only when its picker opens.
        return Go(ToCredentials{installation}, tui::ClearScreen());
      case kRestartAction:
        // Set before the command is handed over, so the next key, tick or interrupt already finds
        // the restart in progress.
        restarting = true;
        restartComplete = false;
        restartError.clear();
        return restartService();
      case kRemoveAction: return Go(ToRemoval{installation});
      case kLogsAction: return Go(ToLogs{installation}, tui::ClearScreen());
      default: break;
    }
  }
  return {};
}

std::string ManagementPanel::View() const {
  // Tested before restartComplete, in the same order as in Plain, so both forms show the same
  // page.
  if (restarting) return viewRestarting();
  if (restartComplete) return viewRestartResult();
  return viewOverview();
}

std::string ManagementPanel::viewRestarting() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, "Restarting Services", width);
  AddProgress(blocks, "Service restart in progress...",
              "Restarting VARO Node services...\n\nThis process includes:\n  1. Stopping running containers\n"
              "  2. Starting containers with new config\n  3. Verifying service health\n\nPlease wait...",
              leaving ? "Stopping — the node is being started again…" : "Do not interrupt this process", width);
  blocks.push_back(Blank(2));
  return limitLines(FitScreen(blocks, width, height), 80);
}

std::string ManagementPanel::viewRestartResult() const {
  // Title and box both follow from the stored error text; there is no separate flag for failure.
  const bool failed = !restartError.empty();
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, failed ? "Restart Failed" : "Restart Complete", width);
  if (failed) {
    const std::string box = fmt::format(
        "Failed to restart services:\n\n{}\n\nTroubleshooting:\n"
        "  • Check VARO Node Activator is running with root permissions\n"
        "  • Check if Docker daemon is running\n  • Verify container configuration\n"
        "  • Review Docker logs for details\n  • Try manual restart: docker compose restart",
        tui::SafeText(restartError));
    AddResultBox(blocks, BoxKind::kError, box, width);
  } else {
    AddResultBox(blocks, BoxKind::kSuccess,
                 "Services Restarted Successfully\n\nAll VARO Node services have been restarted.\n\n"
                 "Services are now running with the latest configuration.",
                 width);
  }
  blocks.push_back(Essential(RenderHelp(kResultHelp, width)));
  return limitLines(FitScreen(blocks, width, height), 80);
}

std::string ManagementPanel::statusBoxContent() const {
  const ProvisionStatus& ps = status.provisionStatus;
  const ContainerInfo* keeper = FindContainer(status.containers, "nodekeeper");
  // Pads the label and leaves the value last and unpadded, since a styled value contains codes
  // that would upset a width count.
  auto line = [](std::string_view label, std::string_view value) { return fmt::format("{:<18} {}\n", label, value); };

  std::string s;
  s += line("VARO Node Version:", tui::SafeLine(OrNA(status.nodeVersion)));
  s += line("Auth Method:", AuthMethodLabel(installation.authMethod));

  std::string state = tui::SafeLine(ProvisionStateLabel(ps.ProvisionState));
  // With nodekeeper stopped the state can only be an old one, so it is marked as such and no error
  // is added. While it runs, an error is added unless the state is REG_OK.
  if (!ps.ContainerRunning) {
    state += " (last known — nodekeeper not running)";
  } else if (ps.ProvisionState != "REG_OK" && !ps.Error.empty()) {
    state += ": " + tui::SafeLine(ps.Error);
  }
  s += line("Provision State:", state);

  std::string connection;
  if (!status.isInstalled) {
    connection = SubtitleStyle.Render("N/A");
  } else if (keeper == nullptr || !keeper->Running) {
    connection = ErrorStyle.Render("Disconnected");
  } else if (ps.Connected) {
    connection = SuccessStyle.Render("Connected");
  } else if (!ps.Error.empty()) {
    connection = ErrorStyle.Render("Disconnected: " + tui::SafeLine(ps.Error));
  } else {
    connection = ErrorStyle.Render("Disconnected");
  }
  s += line("Connection:", connection);

  std::string service;
  // Being installed is tested first, so leftover or missing containers do not matter on a machine
  // that was never set up. A status other than the two named below is shown as stopped.
  if (!status.isInstalled) {
    service = MutedStyle.Render("Not Set Up");
  } else if (status.serviceStatus == "Running") {
    service = SuccessStyle.Render("Running");
  } else if (status.serviceStatus == "Degraded") {
    service = WarningStyle.Render("Degraded");
  } else {
    service = MutedStyle.Render("Stopped");
  }
  s += line("Service Status:", service);

  if (status.serviceStatus == "Degraded") {
    for (const auto& row : status.containers) {
      // Lists just the containers that explain the degraded state. The empty first column is as
      // wide as the labels, which puts the names under the values.
      if (!row.Running || row.Health == "unhealthy") {
        s += fmt::format("{:<18} {} {} {}\n", "", tui::SafeLine(row.Name), Glyph().arrow,
                         WarningStyle.Render(row.Running ? "unhealthy" : "not running"));
      }
    }
  }

  if (!status.containers.empty()) {
    s += "\nContainers\n";
    for (const auto& row : status.containers) {
      std::string icon;
      std::string text;
      // The unhealthy case must come first, as such a container is also running and would
      // otherwise show its uptime with the healthy mark.
      if (row.Running && row.Health == "unhealthy") {
        icon = WarningStyle.Render(Glyph().warning);
        text = StateColumn("unhealthy", WarningStyle);
      } else if (row.Running) {
        icon = SuccessStyle.Render(Glyph().running);
        text = StateColumn(row.Uptime, MutedStyle);
      } else {
        icon = MutedStyle.Render(Glyph().stopped);
        text = StateColumn("stopped", MutedStyle);
      }
      // Only the name is padded by the format; the state is already padded by StateColumn, which
      // knows its width without the colour codes.
      s += fmt::format("  {} {:<30} {}\n", icon, tui::SafeLine(row.Name), text);
    }
  }

  s += "\nDevice Information\n";
  // The text from provisioning takes the place of both the identifier and the model read from the
  // device.
  if (!ps.ProvisionInfo.empty()) {
    s += fmt::format("  Device: {}\n", tui::SafeLine(ps.ProvisionInfo));
  } else {
    s += fmt::format("  {:<18} {}\n", "Device ID:", tui::SafeLine(OrNA(status.deviceID)));
    s += fmt::format("  {:<18} {}\n", "Model:", tui::SafeLine(OrNA(status.hwModel)));
  }
  if (ps.Connected && !ps.AuthInfo.empty()) {
    // Keeps the part before the first comma, so "host,extra" becomes "host". Without a comma the
    // search gives npos and the whole text is kept.
    s += fmt::format("  Server: {}\n", tui::SafeLine(Trim(ps.AuthInfo.substr(0, ps.AuthInfo.find(',')))));
  }
  // Needs a running service: with containers down, the missing connection has another cause than a
  // device still to be registered.
  if (!ps.Connected && !ps.Error.empty() && status.serviceStatus == "Running") {
    s += fmt::format("  {}\n", ErrorStyle.Render("[Note: Onboarding This Device ]"));
    s += fmt::format("  {}\n", "Browse below URL: Request your VARO Account & Register your device at VARO server");
    s += fmt::format("  {}", DocumentationURL());
  }
  return s;
}

void ManagementPanel::addActionsMenu(std::vector<ScreenBlock>& blocks) const {
  blocks.push_back(Decorative(Rule(width)));
  blocks.push_back(Essential(TitleStyle.Render("Management Actions")));
  for (int i = 0; i <= kLastAction; ++i) {
    const bool selected = i == cursor;
    // The ">" marks the selected action even where colours are not shown.
    const std::string line = fmt::format("{}{} {} {}", selected ? tui::kFocusMark : "", selected ? ">" : " ", "",
                                         kActions[i].title);
    blocks.push_back(Essential((selected ? SelectedMenuItemStyle : MenuItemStyle).Render(line)));
    // The description's bottom margin is the blank line between actions.
    blocks.push_back(Decorative(SubtitleStyle.Render(std::string("       ") + kActions[i].description)));
  }
  std::string help = "↑/↓: Navigate • Enter: Select Action • Esc: Back to Main Menu • Ctrl+C: Quit";
  // The key is offered only when it has a visible effect, as viewOverview draws the
  // troubleshooting box for a degraded service alone.
  if (status.serviceStatus == "Degraded")
    help += showTroubleshooting ? " • ?: Hide Troubleshooting" : " • ?: Troubleshooting";
  blocks.push_back(Essential(RenderHelp(help, width)));
  blocks.push_back(Decorative(TrimBlankLines(HelpStyle.Render("Activator " + GetVersionInfo()))));
}

tui::PlainPage ManagementPanel::Plain() const {
  tui::PlainPage page;
  if (restarting) {
    page.title = "Restarting Services";
    page.body.emplace_back("Service restart in progress...");
    page.body.emplace_back(leaving ? "Stopping: the node is being started again." : "Do not interrupt this process.");
    page.ask = tui::PlainAsk::kWait;
    return page;
  }
  if (restartComplete) {
    page.title = restartError.empty() ? "Restart Complete" : "Restart Failed";
    if (restartError.empty()) {
      page.body.emplace_back("All VARO Node services have been restarted.");
    } else {
      page.body.emplace_back("Failed to restart services:");
      tui::AddPlainLines(page.body, restartError);
    }
    page.choices.push_back({std::string("Back to the ") + std::string(kOverviewTitle), {"enter"}});
    return page;
  }
  page.title = std::string(kOverviewTitle);
  if (!statusLoaded) {
    page.body.emplace_back("Fetching service status...");
  } else {
    if (!status.lastInstallError.empty()) {
      page.body.emplace_back("Install failed:");
      tui::AddPlainLines(page.body, status.lastInstallError);
    }
    // Takes the same text as the framed box, so a line added in statusBoxContent appears in both
    // forms.
    tui::AddPlainLines(page.body, statusBoxContent());
  }
  for (int i = 0; i <= kLastAction; ++i) {
    // Each choice is given as the moves from the present cursor row, so the keys are right only
    // for the page built at that cursor position.
    page.choices.push_back(
        {fmt::format("{}: {}", kActions[i].title, kActions[i].description), tui::MoveKeys(cursor, i)});
  }
  page.back = {"esc"};
  return page;
}

std::string ManagementPanel::viewOverview() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, kOverviewTitle, width);
  // Until the first status arrives the page has no facts to show, but the actions are drawn and
  // their keys already work.
  if (!statusLoaded) {
    blocks.push_back(Essential(TrimBlankLines(RenderKindBoxWithWidth(
        BoxKind::kNeutral, "Fetching service status...\n\nQuerying containers and provision state.", width))));
    blocks.push_back(Blank(2));
    addActionsMenu(blocks);
    return limitLines(FitScreen(blocks, width, height), 80);
  }

  if (!status.lastInstallError.empty()) {
    // A window of 60 columns wraps the error at 52, one of 100 stops at 80, and an unknown width
    // also uses 80.
    const int wrapWidth = width < 1 ? 80 : std::min(width - 8, 80);
    blocks.push_back(BoxArea(BoxKind::kError,
                             std::string(Glyph().warning) + " Install failed\n\n" +
                                 wrapText(tui::SafeText(status.lastInstallError), wrapWidth, ""),
                             width));
    blocks.push_back(Blank(3));
  }
  blocks.push_back(BoxArea(BoxKind::kNeutral, statusBoxContent(), width));
  blocks.push_back(Blank());
  // The flag is kept when the service recovers, so the box comes back by itself if the service
  // degrades again while the panel is open.
  if (status.serviceStatus == "Degraded" && showTroubleshooting) {
    const std::string text =
        "Troubleshooting:\n\nIf you encounter any issues while activating your device, please "
        "visit\nthe following URL for assistance:\n\n  " +
        DocumentationURL() + "/";
    blocks.push_back(
        Decorative(TrimBlankLines(RenderKindBoxWithWidth(BoxKind::kWarn, text, width)), kLastDecorationRank));
    blocks.push_back(Blank());
  }
  addActionsMenu(blocks);
  // Fills the rest of the window with empty lines: 30 lines in a window of 40 get 10 more. With
  // the height unknown nothing is added.
  return padToHeight(FitScreen(blocks, width, height), height);
}

}  // namespace varo::screens
