/*
 * Drives a management panel without a terminal: tests hand messages to Update, then look at the
 * panel's fields, the command and destination in the returned Step, and the text from View.
 * Fetches, restarts and refresh timers are commands, so nothing happens until a test calls Execute
 * and passes the resulting message back to Update. Messages carry the id of the panel they belong
 * to, and a snapshot, tick or restart result with another id is dropped. Most cases start from one
 * healthy snapshot and change a few fields. Others run the real fetch or restart command against a
 * sandbox.
 */
#include "screens/node/management_panel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "node/node_env.h"
#include "node/metadata.h"
#include "support/sandbox.h"
#include "support/screen_fixture.h"
#include "tui/renderer.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using testing::ExpectFitsShowing;
using testing::HasLine;
using testing::PlainLines;
using Kind = tui::Cmd::Kind;
using Snapshot = ManagementPanel::statusDataMsg;

// The members of ContainerInfo are filled by position, so reordering them would silently change
// what these rows mean. The last value is the Running flag; it stays true even when a test passes
// "unhealthy" as the health.
ContainerInfo Up(const std::string& name, const std::string& uptime = "2 hours", const std::string& health = "ok") {
  return {name, "running", uptime, health, true};
}
ContainerInfo Down(const std::string& name) { return {name, "stopped", "N/A", "unknown", false}; }

// A healthy, connected node.
Snapshot Healthy() {
  // The screen member is left unset here. A test must address the snapshot, through To() or by
  // assigning screen, before Update, or the panel drops it as another panel's.
  Snapshot s;
  s.containers = {Up("nodekeeper", "3 minutes", "healthy"), Up("system-agent"), Up("watchtower")};
  s.serviceStatus = "Running";
  s.isInstalled = true;
  s.nodeVersion = "v1.2.0";
  s.provisionStatus.Connected = true;
  s.provisionStatus.ContainerExists = s.provisionStatus.ContainerRunning = true;
  s.provisionStatus.ProvisionState = "REG_OK";
  s.provisionStatus.ProvisionInfo = "Device ID: dev-1, Model: QRT-K4410";
  s.provisionStatus.AuthInfo = "nats://broker.example:4222, Group: g1, Asset: a1";
  s.deviceID = "dev-1";
  s.hwModel = "QRT-K4410";
  return s;
}

// A message addressed to panel `p`, as its own commands address them.
template <class M>
M To(const ManagementPanel& p, M msg) {
  // The message is a by-value copy, so the caller's own stays as it was. Any id already in it is
  // overwritten, which is why tests can write 0 as the first member of a restartCompleteMsg.
  msg.screen = p.id;
  return msg;
}

// Keeps the panel and throws away its start command, so no fetch runs and the panel remains in its
// loading state until a test delivers a snapshot.
std::unique_ptr<ManagementPanel> Panel(const std::shared_ptr<NodeEnv>& env,
                                       const std::string& method = "AUTO_PROVISION") {
  return std::move(NewManagementPanelCmd(env, testing::InstalledNode(method)).panel);
}

TEST(ManagementPanelTest, StartsLoadingWithFetchAndMenu) {
  testing::RunningNode sb;
  Installation inst;
  PanelStart start = NewManagementPanelCmd(sb.shared_env(), inst);
  // Opening a panel only hands back the command; the fetch itself runs at start.cmd.Execute()
  // further down. Until then the status holds the initial "Stopped" and the view shows the loading
  // text.
  EXPECT_EQ(start.cmd.kind(), Kind::kRun);
  EXPECT_EQ(start.panel->status.serviceStatus, "Stopped");
  const std::string view = start.panel->View();
  for (const char* text :
       {"VARO Node Activator", "VARO Node Status Overview", "Fetching service status...",
        "Querying containers and provision state.", "Management Actions", ">  Update Authentication Credentials",
        "Restart Service", "Remove VARO Node", "       Change VARO Node authentication credentials",
        "↑/↓: Navigate • Enter: Select Action • Esc: Back to Main Menu • Ctrl+C: Quit", "Activator "}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // The cursor moves before any snapshot has arrived.
  start.panel->Update(tui::KeyMsg{"j"});
  EXPECT_TRUE(HasLine(start.panel->View(), ">  Restart Service"));
  // The start command's snapshot is this panel's: it is shown and starts
  // the refresh timer.
  EXPECT_EQ(start.panel->Update(start.cmd.Execute()).cmd.kind(), Kind::kTick);
  EXPECT_TRUE(start.panel->statusLoaded);
  EXPECT_TRUE(HasLine(start.panel->View(), "● nodekeeper")) << tui::StripAnsi(start.panel->View());
}

TEST(ManagementPanelTest, UpdateRules) {
  testing::TempInstallRoot root;
  // The table's panel, and another one opened before or after it.
  constexpr ScreenId kThis = 1000001;
  constexpr ScreenId kOther = 1000002;
  // Both the accepted and the dropped snapshot are the same healthy one and differ in the id
  // alone, so a dropped case can't pass for some other reason.
  auto snapshot = [](ScreenId screen) {
    Snapshot s = Healthy();
    s.screen = screen;
    return s;
  };
  using Tick = ManagementPanel::statusRefreshTickMsg;
  using Restarted = ManagementPanel::restartCompleteMsg;
  // One row is one message sent to a fresh panel. setup puts the panel in a state by writing its
  // fields, check may be null when the command and destination say enough, and a row that names no
  // next expects the panel to stay open.
  struct Case {
    const char* name;
    std::function<void(ManagementPanel&)> setup;
    tui::Msg msg;
    // Compared as a vector, so order counts: {kClearScreen, kRun} means clear first, then fetch.
    // An empty list means that the answer holds no command.
    std::vector<Kind> cmd;  // leaves of the answered command
    std::function<void(const ManagementPanel&)> check;
    enum { kStay, kMainMenu, kCredentials, kRemoval, kLogs } next = kStay;
  };
  // Sets the flag alone. No restart is running behind it, so these rows test how the panel treats
  // keys and messages, not the restart itself.
  auto restarting = [](ManagementPanel& p) { p.restarting = true; };
  auto complete = [](ManagementPanel& p) {
    p.restartComplete = true;
    p.restartError = "boom";
  };
  auto none = [](ManagementPanel&) {};
  // clang-format off
  const std::vector<Case> cases = {
      {"snapshot schedules the next fetch", none, snapshot(kThis), {Kind::kTick},
       [](const ManagementPanel& p) {
         // One snapshot must do two things: fill the status that View draws and answer with the
         // timer for the next fetch. Without the timer the overview would stop refreshing after
         // its first load.
         EXPECT_TRUE(p.statusLoaded);
         EXPECT_EQ(p.status.serviceStatus, "Running");
         EXPECT_EQ(p.status.nodeVersion, "v1.2.0");
       }},
      {"snapshot during a restart schedules nothing", restarting, snapshot(kThis), {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.statusLoaded); }},
      {"snapshot while a refresh is on its way starts no second timer",
       [](ManagementPanel& p) { p.refreshScheduled = true; }, snapshot(kThis), {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.statusLoaded); }},
      {"another panel's snapshot is dropped", none, snapshot(kOther), {},
       [](const ManagementPanel& p) { EXPECT_FALSE(p.statusLoaded); }},
      {"tick fetches", [](ManagementPanel& p) { p.refreshScheduled = true; }, Tick{kThis}, {Kind::kRun},
       [](const ManagementPanel& p) { EXPECT_FALSE(p.refreshScheduled); }},
      {"another panel's tick is dropped", [](ManagementPanel& p) { p.refreshScheduled = true; }, Tick{kOther}, {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.refreshScheduled); }},
      {"tick during a restart is dropped", restarting, Tick{kThis}, {}, nullptr},
      {"another panel's restart result is dropped", restarting, Restarted{kOther, Error()}, {},
       [](const ManagementPanel& p) {
         // A foreign result must neither end the restart this panel is waiting for nor open a
         // result page, so both flags are checked.
         EXPECT_TRUE(p.restarting);
         EXPECT_FALSE(p.restartComplete);
       }},
      {"restart result clears and fetches", restarting, Restarted{kThis, Error("[E4003] x")},
       {Kind::kClearScreen, Kind::kRun},
       [](const ManagementPanel& p) {
         // Ticks and snapshots that arrive during a restart schedule nothing, so the refresh chain
         // can have run out by now. The fetch answered here brings a new snapshot, and that
         // snapshot starts the timer again.
         EXPECT_FALSE(p.restarting);
         EXPECT_TRUE(p.restartComplete);
         EXPECT_EQ(p.restartError, "[E4003] x");
       }},
      {"successful restart", restarting, Restarted{kThis, Error()}, {Kind::kClearScreen, Kind::kRun},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.restartError.empty()); }},
      {"? toggles while restarting", restarting, tui::KeyMsg{"?"}, {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.showTroubleshooting); }},
      {"? toggles on a result", complete, tui::KeyMsg{"?"}, {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.showTroubleshooting); }},
      {"down moves", none, tui::KeyMsg{"down"}, {}, [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 1); }},
      {"j stops at 3", [](ManagementPanel& p) { p.cursor = 3; }, tui::KeyMsg{"j"}, {},
       [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 3); }},
      {"k stops at 0", none, tui::KeyMsg{"k"}, {}, [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 0); }},
      {"up moves", [](ManagementPanel& p) { p.cursor = 2; }, tui::KeyMsg{"up"}, {},
       [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 1); }},
      {"cursor frozen while restarting", restarting, tui::KeyMsg{"j"}, {},
       [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 0); }},
      {"cursor frozen on a result", complete, tui::KeyMsg{"j"}, {},
       [](const ManagementPanel& p) { EXPECT_EQ(p.cursor, 0); }},
      {"other keys change nothing", none, tui::KeyMsg{"x"}, {}, [](const ManagementPanel& p) {
         // An unbound key must not act as Enter or as a move, so both the cursor and the restart
         // flag are checked.
         EXPECT_EQ(p.cursor, 0);
         EXPECT_FALSE(p.restarting);
       }},
      {"esc leaves for the main menu", none, tui::KeyMsg{"esc"}, {Kind::kClearScreen}, nullptr, Case::kMainMenu},
      {"q stays while restarting (leaving would let a quit cut the restart short)", restarting,
       tui::KeyMsg{"q"}, {}, [](const ManagementPanel& p) { EXPECT_TRUE(p.restarting); }},
      {"esc stays while restarting", restarting, tui::KeyMsg{"esc"}, {}, nullptr},
      {"esc on a result returns to the overview", complete, tui::KeyMsg{"esc"}, {},
       [](const ManagementPanel& p) {
         // Leaving the result page has to clear the error along with the flag, or the text of an
         // old failure would stay in the panel's state. The step has no destination: Esc closes
         // the page here, while on the overview it leaves for the main menu.
         EXPECT_FALSE(p.restartComplete);
         EXPECT_TRUE(p.restartError.empty());
       }},
      {"q on a result returns to the overview", complete, tui::KeyMsg{"q"}, {},
       [](const ManagementPanel& p) { EXPECT_FALSE(p.restartComplete); }},
      {"enter on a result returns to the overview", complete, tui::KeyMsg{"enter"}, {Kind::kClearScreen},
       [](const ManagementPanel& p) { EXPECT_FALSE(p.restartComplete); }},
      {"enter while restarting does nothing", restarting, tui::KeyMsg{"enter"}, {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.restarting); }},
      {"enter on action 0 opens the credentials screen", none, tui::KeyMsg{"enter"}, {Kind::kClearScreen}, nullptr,
       Case::kCredentials},
      {"enter on action 1 restarts", [](ManagementPanel& p) { p.cursor = 1; }, tui::KeyMsg{"enter"}, {Kind::kRun},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.restarting); }},
      {"enter on action 2 opens the removal screen", [](ManagementPanel& p) { p.cursor = 2; },
       tui::KeyMsg{"enter"}, {}, nullptr, Case::kRemoval},
      {"enter on action 3 opens the logs view", [](ManagementPanel& p) { p.cursor = 3; }, tui::KeyMsg{"enter"},
       {Kind::kClearScreen}, nullptr, Case::kLogs},
      {"l opens the logs view", none, tui::KeyMsg{"l"}, {Kind::kClearScreen}, nullptr, Case::kLogs},
      {"l on a result does nothing", complete, tui::KeyMsg{"l"}, {},
       [](const ManagementPanel& p) { EXPECT_TRUE(p.restartComplete); }},
      {"ctrl+c while restarting stays until the services are started", restarting, tui::KeyMsg{"ctrl+c"},
       {Kind::kClearScreen}, [](const ManagementPanel& p) { EXPECT_TRUE(p.leaving); }},
      {"ctrl+c on the overview quits", none, tui::KeyMsg{"ctrl+c"}, {Kind::kQuit}, nullptr},
      {"the restart's result after ctrl+c quits",
       [](ManagementPanel& p) {
         // This is the state that the ctrl+c row above leads to. With leaving set, the result is
         // answered with a quit in place of the usual clear and fetch, so the program ends only
         // once the restart has reported back.
         p.restarting = true;
         p.leaving = true;
       },
       Restarted{kThis, Error()}, {Kind::kQuit}, nullptr},
      {"window size", none, tui::WindowSizeMsg{120, 40}, {}, [](const ManagementPanel& p) {
         EXPECT_EQ(p.width, 120);
         EXPECT_EQ(p.height, 40);
       }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Panel(root.shared_env());
    // The messages in the table were built before any panel existed, so they can't hold a
    // generated id. Forcing the id to kThis makes the kThis messages match and the kOther ones
    // miss.
    p->id = kThis;
    c.setup(*p);
    Step step = p->Update(c.msg);
    // The command is inspected and not executed, so "enter on action 1 restarts" checks that a
    // restart would be launched without launching one.
    EXPECT_EQ(testing::CmdKinds(step.cmd), c.cmd);
    if (c.check) c.check(*p);
    switch (c.next) {
      // Staying is checked as strictly as leaving: an unexpected destination fails the row even
      // when its command is right.
      case Case::kStay: EXPECT_FALSE(step.go); break;
      case Case::kMainMenu: EXPECT_NE(testing::GoesTo<ToMainMenu>(step), nullptr); break;
      case Case::kCredentials:
        // The pointer is dereferenced on the next line, so a null must stop the test here. A
        // failed ASSERT returns from the whole test, and the remaining rows are then not run.
        ASSERT_NE(testing::GoesTo<ToCredentials>(step), nullptr);
        EXPECT_EQ(testing::GoesTo<ToCredentials>(step)->installation.authMethod, p->installation.authMethod);
        break;
      case Case::kRemoval:
        ASSERT_NE(testing::GoesTo<ToRemoval>(step), nullptr);
        EXPECT_TRUE(testing::GoesTo<ToRemoval>(step)->installation.Installed);
        break;
      case Case::kLogs:
        ASSERT_NE(testing::GoesTo<ToLogs>(step), nullptr);
        EXPECT_TRUE(testing::GoesTo<ToLogs>(step)->installation.Installed);
        break;
    }
  }
  // The refresh comes five seconds after a snapshot arrives.
  auto p = Panel(root.shared_env());
  Step step = p->Update(To(*p, Healthy()));
  EXPECT_EQ(step.cmd.delay(), std::chrono::seconds(5));
  const tui::Msg tick = step.cmd.Execute();
  ASSERT_TRUE(tick.Is<Tick>());
  // The tick has to carry the id of the panel that scheduled it. Update compares that id, and a
  // tick without it would be dropped and end the refresh chain.
  EXPECT_EQ(tick.As<Tick>()->screen, p->id);
}

// The operator leaves the panel and opens it again within five seconds, and
// leaves during a restart: the earlier panel's timer and restart result
// reach the new one, which keeps its one refresh chain and shows no result
// of a restart it never started.
TEST(ManagementPanelTest, NewPanelIgnoresTheMessagesOfOneLeftBefore) {
  testing::RunningNode sb;
  testing::TempInstallRoot::Write(sb.env().layout.ComposeFilePath, "services: {}\n");
  const Installation inst = testing::InstalledNode();
  PanelStart first = NewManagementPanelCmd(sb.shared_env(), inst);
  Step step = first.panel->Update(first.cmd.Execute());
  ASSERT_EQ(step.cmd.kind(), Kind::kTick);
  // The first panel's messages are produced now and held back, to be delivered to the second panel
  // later, as if they had been on their way when the operator left.
  const tui::Msg oldTick = step.cmd.Execute();
  first.panel->cursor = 1;
  // Cursor 1 is the restart action. Enter marks the panel as restarting and returns the command;
  // Execute yields the result, which the first panel never receives, so it is still restarting
  // when Esc is pressed below.
  const tui::Msg oldRestart = first.panel->Update(tui::KeyMsg{"enter"}).cmd.Execute();
  ASSERT_TRUE(oldRestart.Is<ManagementPanel::restartCompleteMsg>());
  EXPECT_FALSE(first.panel->Update(tui::KeyMsg{"esc"}).go);  // a running restart keeps its panel

  PanelStart second = NewManagementPanelCmd(sb.shared_env(), inst);
  ManagementPanel& p = *second.panel;
  p.Update(tui::WindowSizeMsg{100, 50});
  // Running the first panel's start command again gives a snapshot that still carries the first
  // panel's id.
  EXPECT_EQ(p.Update(first.cmd.Execute()).cmd.kind(), Kind::kNone);  // the first panel's fetch
  EXPECT_FALSE(p.statusLoaded);
  step = p.Update(second.cmd.Execute());
  ASSERT_EQ(step.cmd.kind(), Kind::kTick);
  // The second panel has a timer of its own pending here. If it answered the old tick with a
  // fetch, two refresh chains would run side by side.
  EXPECT_EQ(p.Update(oldTick).cmd.kind(), Kind::kNone);
  EXPECT_EQ(p.Update(step.cmd.Execute()).cmd.kind(), Kind::kRun);  // its own chain goes on
  EXPECT_EQ(p.Update(oldRestart).cmd.kind(), Kind::kNone);
  EXPECT_FALSE(p.restartComplete);
  EXPECT_TRUE(HasLine(p.View(), "VARO Node Status Overview"));
  EXPECT_FALSE(HasLine(p.View(), "Restart Complete"));
}

TEST(ManagementPanelTest, StatusOverviewTexts) {
  testing::TempInstallRoot root;
  // A null change leaves the healthy snapshot as it is. shown lists texts the view must have, and
  // absent lists those it must not, which catches sections that appear in the wrong state.
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    std::string method;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"healthy and connected", nullptr, "AUTO_PROVISION",
       {"VARO Node Version: v1.2.0", "Auth Method:       Auto Provision", "Provision State:   Activated",
        "Connection:        Connected", "Service Status:    Running", "Containers",
        "  ● nodekeeper                     3 minutes", "  ● watchtower                     2 hours",
        "Device Information", "  Device: Device ID: dev-1, Model: QRT-K4410", "  Server: nats://broker.example:4222"},
       {"Troubleshooting", "Onboarding", "Install failed", "Device ID:  "}},
      {"device credentials method", nullptr, "AUTH_INFO_FILE", {"Auth Method:       Device Auth Credentials File"}, {}},
      {"empty method", nullptr, "  ", {"Auth Method:       N/A"}, {}},
      {"unknown method shown as it is", nullptr, "SMART_CARD", {"Auth Method:       SMART_CARD"}, {}},
      {"agent stopped, state file says REG_OK",
       [](Snapshot& s) {
         // ProvisionState keeps the REG_OK from Healthy(), so the view must mark "Activated" as
         // last known, since the agent that would confirm it is stopped. The Server line goes too,
         // although AuthInfo is still filled in.
         s.containers[0] = Down("nodekeeper");
         s.serviceStatus = "Degraded";
         s.provisionStatus.ContainerRunning = false;
         s.provisionStatus.Connected = false;
         s.provisionStatus.Error = "nodekeeper is not running";
       },
       "AUTO_PROVISION",
       {"Provision State:   Activated (last known — nodekeeper not running)", "Connection:        Disconnected",
        "Service Status:    Degraded", "                   nodekeeper → not running", "  ● nodekeeper",
        "stopped", "?: Troubleshooting"},
       {"Server:", "Onboarding"}},
      {"unhealthy container",
       [](Snapshot& s) {
         // Index 1 is system-agent, so the row is replaced and not added. The container still
         // runs, yet its right-hand column must show "unhealthy" where the uptime "1 hour" would
         // stand, with a warning sign for the dot.
         s.containers[1] = Up("system-agent", "1 hour", "unhealthy");
         s.serviceStatus = "Degraded";
       },
       "", {"system-agent → unhealthy", "  ⚠ system-agent                   unhealthy"}, {}},
      {"registration pending with its error",
       [](Snapshot& s) {
         // The one error text is expected after both the provision state and the connection. The
         // onboarding note depends on more than a lost connection: the stopped agent above is
         // disconnected as well, but with REG_OK it shows no note.
         s.provisionStatus.Connected = false;
         s.provisionStatus.ProvisionState = "REG_PENDING";
         s.provisionStatus.Error = "waiting for approval";
       },
       "",
       {"Provision State:   Activation Pending: waiting for approval",
        "Connection:        Disconnected: waiting for approval", "[Note: Onboarding This Device ]",
        "Browse below URL: Request your VARO Account", "/varo/docs/Introduction"},
       {"Server:"}},
      {"unknown state code",
       [](Snapshot& s) { s.provisionStatus.ProvisionState = "REG_SOMETHING"; }, "",
       {"Provision State:   Unrecognized state (REG_SOMETHING)"}, {}},
      {"no containers at all",
       [](Snapshot& s) {
         // Resetting provisionStatus also empties ProvisionInfo, so the device lines have to come
         // from deviceID and hwModel. With no rows, the Containers heading must go as well.
         s.containers.clear();
         s.serviceStatus = "Stopped";
         s.provisionStatus = ProvisionStatus{};
         s.provisionStatus.Error = "nodekeeper container not found";
       },
       "",
       {"Provision State:   Unknown (last known — nodekeeper not running)", "Service Status:    Stopped",
        "  Device ID:         dev-1", "  Model:             QRT-K4410"},
       {"Containers", "Onboarding"}},
      {"extra rows are drawn as given",
       [](Snapshot& s) { s.containers.push_back(Up("sidecar", "5 days")); }, "",
       {"  ● sidecar                        5 days"}, {}},
      {"not installed",
       [](Snapshot& s) {
         // serviceStatus is still "Running" and Connected still true from Healthy(). The view must
         // let isInstalled win and show "Not Set Up" and "N/A".
         s.isInstalled = false;
         s.nodeVersion = "";
         s.deviceID = " ";
       },
       "", {"VARO Node Version: N/A", "Connection:        N/A", "Service Status:    Not Set Up"}, {}},
      {"control characters from outside are made harmless",
       [](Snapshot& s) {
         // The error mixes an escape, a bell and a trailing carriage return into ordinary text.
         // The first two must come out in caret form, so ESC becomes ^[ and BEL becomes ^G, and
         // the words around them stay readable.
         s.provisionStatus.Connected = false;
         s.provisionStatus.ProvisionState = "REG_FAILED";
         s.provisionStatus.Error = "bad\x1b]0;pwned\x07 key\r";
       },
       "", {"Activation Failed: bad^[]0;pwned^G key"}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snap = Healthy();
    // The guard is needed because calling an empty std::function throws std::bad_function_call.
    if (c.change) c.change(snap);
    auto p = Panel(root.shared_env(), c.method);
    p->Update(tui::WindowSizeMsg{120, 60});
    p->Update(To(*p, snap));
    const std::string view = p->View();
    // The view can hold escape sequences of its own for styling, so a search for a bare ESC would
    // prove nothing. ESC followed by ] opens an operating system command, and BEL can end one;
    // neither may appear in any row of the table.
    EXPECT_EQ(view.find("\x1b]"), std::string::npos);
    EXPECT_EQ(view.find('\a'), std::string::npos);
    for (const auto& text : c.shown) EXPECT_TRUE(HasLine(view, text)) << text << "\n" << tui::StripAnsi(view);
    for (const auto& text : c.absent) EXPECT_FALSE(HasLine(view, text)) << text;
  }
}

// What an idle refresh writes to an 80x24 terminal: nothing while Docker
// counts the running time in seconds, and only the container rows when the
// text changes (the box keeps its size).
TEST(ManagementPanelTest, IdleRefreshRepaintsOnlyTheChangedRows) {
  testing::TempInstallRoot root;
  auto p = Panel(root.shared_env());
  p->Update(tui::WindowSizeMsg{80, 24});
  tui::Renderer renderer({80, 24});
  // Returns what the renderer would write for the new view. The same renderer serves all calls, so
  // each result is the difference from the previous frame, and the order of the calls matters.
  auto refresh = [&](const std::string& uptime) {
    Snapshot snap = Healthy();
    for (auto& row : snap.containers) row.Uptime = uptime;
    p->Update(To(*p, snap));
    return renderer.Frame(p->View());
  };
  // Each row written starts with a cursor move to it ("\x1b[row;columnH"),
  // and a frame ends with one back to the focused action.
  auto linesWritten = [](const std::string& frame) {
    // Matches ESC [ row ; column H, so counting the matches counts the cursor moves in a frame.
    static const std::regex kMove("\x1b\\[[0-9]+;[0-9]+H");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(frame.begin(), frame.end(), kMove), std::sregex_iterator()));
  };
  // The first frame paints the whole screen, so only its text is checked. "Less than a second" and
  // the two uptimes in seconds below all read "Less than a minute", which is why those refreshes
  // write nothing.
  const std::string first = refresh("Less than a second");
  EXPECT_TRUE(HasLine(p->View(), "  ● nodekeeper                     Less than a minute")) << tui::StripAnsi(first);
  EXPECT_EQ(refresh("5 seconds"), "");
  EXPECT_EQ(refresh("55 seconds"), "");
  for (const char* uptime : {"About a minute", "2 minutes", "59 minutes", "About an hour", "3 hours", "2 days"}) {
    const std::string frame = refresh(uptime);
    // All three container rows get the same new uptime, so three rows are rewritten, plus the
    // closing move to the focused action: 3 + 1 = 4. A higher count would mean that unchanged rows
    // were painted again.
    EXPECT_EQ(linesWritten(frame), 3u + 1) << uptime << "\n" << tui::StripAnsi(frame);
    EXPECT_TRUE(HasLine(p->View(), std::string("  ● watchtower                     ") + uptime)) << uptime;
  }
}

TEST(ManagementPanelTest, TroubleshootingOnlyWhenDegraded) {
  testing::TempInstallRoot root;
  for (const std::string status : {"Running", "Degraded"}) {
    auto p = Panel(root.shared_env());
    Snapshot snap = Healthy();
    snap.serviceStatus = status;
    p->Update(To(*p, snap));
    p->Update(tui::KeyMsg{"?"});
    const std::string view = p->View();
    const bool degraded = status == "Degraded";
    // The key is pressed in both states, but the section and its hint may appear only for
    // "Degraded". The second press must hide the section again and bring the plain hint back.
    EXPECT_EQ(HasLine(view, "Troubleshooting:"), degraded) << status;
    EXPECT_EQ(HasLine(view, "?: Hide Troubleshooting"), degraded) << status;
    p->Update(tui::KeyMsg{"?"});
    EXPECT_FALSE(HasLine(p->View(), "Troubleshooting:"));
    EXPECT_EQ(HasLine(p->View(), "• ?: Troubleshooting"), degraded) << status;
  }
}

TEST(ManagementPanelTest, RestartViews) {
  testing::TempInstallRoot root;
  auto p = Panel(root.shared_env());
  p->Update(tui::WindowSizeMsg{100, 50});
  p->restarting = true;
  std::string view = p->View();
  for (const char* text : {"Restarting Services", "Service restart in progress...", "Restarting VARO Node services...",
                           "  3. Verifying service health", "Do not interrupt this process"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // SIGTERM or SIGHUP during the restart: it runs on, and the screen says why.
  auto leaving = Panel(root.shared_env());
  leaving->Update(tui::WindowSizeMsg{80, 24});
  leaving->restarting = true;
  // A quit in the returned command, even nested in a batch, would end the program in mid-restart.
  EXPECT_FALSE(leaving->Interrupt(SIGTERM).Contains(Kind::kQuit));
  testing::ExpectFitsShowing(leaving->View(), 80, 24, {"Stopping — the node is being started again…"});
  p->Update(To(*p, ManagementPanel::restartCompleteMsg{0, Error("[E4003] Failed to restart service: no such image")}));
  view = p->View();
  for (const char* text :
       {"Restart Failed", "Failed to restart services:", "[E4003] Failed to restart service: no such image",
        "  • Try manual restart: docker compose restart",
        "Enter/Esc: Back to VARO Node Status Overview • Ctrl+C: Quit"}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
  // The first Enter closes the failure page, j moves the cursor from 0 to 1, and the second Enter
  // starts a restart. Its command is not executed; the default message below, with an empty error,
  // stands for success.
  p->Update(tui::KeyMsg{"enter"});
  p->Update(tui::KeyMsg{"j"});
  p->Update(tui::KeyMsg{"enter"});
  p->Update(To(*p, ManagementPanel::restartCompleteMsg{}));
  view = p->View();
  for (const char* text :
       {"Restart Complete", "Services Restarted Successfully", "All VARO Node services have been restarted.",
        "Services are now running with the latest configuration."}) {
    EXPECT_TRUE(HasLine(view, text)) << text;
  }
}

TEST(ManagementPanelTest, InstallErrorBoxAndItsRecord) {
  testing::Sandbox sb;
  testing::TempInstallRoot::Write(sb.env().layout.ComposeFilePath, "services: {}\n");
  testing::TempInstallRoot::Write(sb.env().layout.MasterKeyPath, "key");
  struct Case {
    // One "name|status" line per container, in the form the sandbox hands to the fetch. The second
    // listing has system-agent exited.
    const char* ps;
    bool boxShown;
    bool recordKept;
  } cases[] = {
      {"nodekeeper|Up 2 minutes\nsystem-agent|Up 2 minutes\nwatchtower|Up 2 minutes\n", false, false},
      {"nodekeeper|Up 2 minutes\nsystem-agent|Exited (1) 3 seconds ago\nwatchtower|Up 2 minutes\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ps);
    // Saved anew for each case, because the first case ends with the record gone. With all three
    // containers up, the old install error no longer applies, so the refresh drops both the box
    // and the record; with one exited, both stay.
    SaveLastInstallError(sb.env().layout, "[E3005] Failed to start VARO Node containers: port 4222 is already in use");
    sb.SetContainers(c.ps);
    auto p = Panel(sb.shared_env());
    p->Update(tui::WindowSizeMsg{100, 60});
    p->Update(p->fetchStatusCmd().Execute());
    EXPECT_EQ(HasLine(p->View(), "⚠ Install failed"), c.boxShown);
    EXPECT_EQ(HasLine(p->View(), "port 4222 is already in use"), c.boxShown);
    EXPECT_EQ(!LoadLastInstallError(sb.env().layout).empty(), c.recordKept);
  }
}

// A fetch that cannot ask Docker shows no container rows at all; a listing
// that names none of the node's containers shows each of them stopped.
TEST(ManagementPanelTest, FetchWithoutDockerShowsNoRows) {
  struct Case {
    const char* name;
    const char* daemon;  // FAKE_DAEMON, nullptr: answering
    // 0 and 3 keep two situations apart: no answer from Docker says nothing about the containers,
    // while an empty answer says that none of the three exists.
    std::size_t rows;
  } cases[] = {{"daemon down", "down", 0}, {"nothing listed", nullptr, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox per case keeps FAKE_DAEMON from leaking into the case that needs Docker to
    // answer.
    testing::Sandbox sb;
    if (c.daemon) sb.SetEnv("FAKE_DAEMON", c.daemon);
    sb.SetContainers("");
    testing::WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
    testing::WriteText(sb.env().layout.MasterKeyPath, "key");
    auto p = Panel(sb.shared_env());
    p->Update(tui::WindowSizeMsg{100, 60});
    p->Update(p->fetchStatusCmd().Execute());
    // A fetch that fails must still deliver a snapshot, or the panel would stay on its loading
    // text.
    ASSERT_TRUE(p->statusLoaded);
    EXPECT_EQ(p->status.containers.size(), c.rows);
    for (const auto& row : p->status.containers) EXPECT_FALSE(row.Running) << row.Name;
    EXPECT_EQ(p->status.serviceStatus, "Stopped");
    EXPECT_EQ(HasLine(p->View(), "Containers"), c.rows > 0);
    EXPECT_TRUE(HasLine(p->View(), "Service Status:    Stopped"));
  }
}

TEST(ManagementPanelTest, RestartFailureIsCoded) {
  testing::RunningNode sb;
  sb.SetEnv("FAKE_RM", "fail");
  testing::TempInstallRoot::Write(sb.env().layout.ComposeFilePath, "services: {}\n");
  auto p = Panel(sb.shared_env());
  p->cursor = 1;
  Step step = p->Update(tui::KeyMsg{"enter"});
  // The real result already carries this panel's id, so it needs no To().
  p->Update(step.cmd.Execute());
  EXPECT_TRUE(p->restartComplete);
  // rfind with position 0 can match only at the start, so this is a prefix test. Whatever follows
  // the prefix, such as the cause, is left open.
  EXPECT_EQ(p->restartError.rfind("[E4003] Failed to restart service: could not remove the old containers", 0), 0u)
      << p->restartError;
  EXPECT_TRUE(HasLine(p->View(), "Restart Failed"));
}

// Every mode at the smallest supported window and at a large one: the title,
// the choices and the help line stay, and no line is wider than the window,
// so no box loses its right edge.
TEST(ManagementPanelTest, FitsTheWindow) {
  testing::TempInstallRoot root;
  struct Case {
    const char* name;
    std::function<void(ManagementPanel&)> setup;
    std::vector<std::string> kept;
  };
  // 600 characters with no space among them, so wrapping at words alone could not keep the line
  // inside the window.
  const std::string longError(600, 'x');
  // clang-format off
  const std::vector<Case> cases = {
      {"loading", [](ManagementPanel&) {}, {"VARO Node Status Overview", "Remove VARO Node", "Esc: Back to Main Menu"}},
      {"full snapshot, degraded, troubleshooting, install error",
       [&](ManagementPanel& p) {
         // Turns on everything that adds lines at once: a stopped container, long connection and
         // install errors, and the troubleshooting section. The title, the actions and the help
         // line must survive when space runs short.
         Snapshot s = Healthy();
         s.serviceStatus = "Degraded";
         s.containers[2] = Down("watchtower");
         s.provisionStatus.Connected = false;
         s.provisionStatus.Error = "Server connection failed: " + std::string(150, 'e');
         s.lastInstallError = "[E3005] " + longError;
         p.Update(To(p, s));
         p.Update(tui::KeyMsg{"?"});
       },
       {"VARO Node Status Overview", "Install failed", ">  Update Authentication Credentials", "Restart Service",
        "Remove VARO Node", "Esc: Back to Main Menu", "?: Hide Troubleshooting"}},
      {"restart failure with a long text",
       [&](ManagementPanel& p) {
         p.Update(To(p, ManagementPanel::restartCompleteMsg{0, Error("[E4003] " + longError)}));
       },
       {"Restart Failed", "[E4003]", "Enter/Esc: Back to VARO Node Status Overview"}},
      {"restarting", [](ManagementPanel& p) { p.restarting = true; }, {"Restarting Services", "Please wait..."}},
  };
  // clang-format on
  testing::ExpectEachCaseFits(cases, [&] { return Panel(root.shared_env()); });
}

}  // namespace
}  // namespace varo::screens
