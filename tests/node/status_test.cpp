/*
 * Checks how a node's state is worked out from two sources: the name|status lines of a Docker
 * listing and the JSON state file of the agent. The first tests hand text straight to the parsing
 * functions; most later ones fill a Sandbox with container lines and files, then query through its
 * environment. Container lines become rows, and rows become one word for the whole service. The
 * provision query weighs the nodekeeper container and the state file together and gives a
 * connected flag and one error text.
 */
#include "node/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_util.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;
using testing::WriteText;

TEST(StatusTest, ContainerRowsFromDockerListing) {
  // The filter keeps five of the seven lines, as a name must match in full. Rows keep the
  // listing's order and repeats, so system-agent appears twice. No placeholder is added, since
  // each required name already has a row.
  std::string ps =
      "nodekeeper|Up 2 hours (healthy)\n"
      "nodekeeper-old|Up 5 days\n"  // other container starting with a required name
      "system-agent|Up 3 minutes\n"
      "watchtower|Exited (1) 2 seconds ago\n"
      "nodekeeper\n"                      // no "|": kept by name, skipped as a row
      "system-agent|Up 1 second|extra\n"  // extra field: first two count
      "random|Up 1 day\n";
  auto lines = filterRequiredContainerLines(ps);
  EXPECT_EQ(lines.size(), 5u);
  auto rows = containerRowsFromLines(lines);
  std::vector<ContainerInfo> want = {
      {"nodekeeper", "running", "2 hours", "healthy", true},
      {"system-agent", "running", "3 minutes", "ok", true},
      {"watchtower", "stopped", "N/A", "unknown", false},
      {"system-agent", "running", "1 second", "ok", true},
  };
  EXPECT_EQ(rows, want);

  // Only watchtower is listed, so the other two required containers are added as stopped rows.
  // They follow the listed one, in required order.
  auto placeholders = containerRowsFromLines(filterRequiredContainerLines("watchtower|Up 1 minute (unhealthy)"));
  std::vector<ContainerInfo> want2 = {
      {"watchtower", "running", "1 minute", "unhealthy", true},
      {"nodekeeper", "stopped", "N/A", "unknown", false},
      {"system-agent", "stopped", "N/A", "unknown", false},
  };
  EXPECT_EQ(placeholders, want2);

  // A paused container is frozen, not running; a starting health check is
  // reported as such.
  auto states = containerRowsFromLines(
      filterRequiredContainerLines("nodekeeper|Up 5 minutes (Paused)\nsystem-agent|Up 4 seconds (health: starting)\n"
                                   "watchtower|Up 3 minutes (healthy) (Paused)\n"));
  // A pause outweighs the rest of the status: watchtower is also healthy, yet loses its uptime and
  // health. One running row of three is left, hence Degraded.
  std::vector<ContainerInfo> want3 = {
      {"nodekeeper", "stopped", "N/A", "unknown", false},
      {"system-agent", "running", "4 seconds", "starting", true},
      {"watchtower", "stopped", "N/A", "unknown", false},
  };
  EXPECT_EQ(states, want3);
  EXPECT_EQ(ServiceStatusFromContainers(states), "Degraded");
}

TEST(StatusTest, ServiceStatusFromContainers) {
  ContainerInfo up{"a", "running", "1h", "ok", true};
  ContainerInfo sick{"b", "running", "1h", "unhealthy", true};
  ContainerInfo down{"c", "stopped", "N/A", "unknown", false};
  // No rows and no running rows both give Stopped. Degraded covers a mix, but also three running
  // containers of which one is unhealthy.
  struct Case {
    std::vector<ContainerInfo> rows;
    std::string want;
  } cases[] = {
      {{}, "Stopped"},           {{down, down}, "Stopped"}, {{up, up, down}, "Degraded"}, {{up, sick, up}, "Degraded"},
      {{up, up, up}, "Running"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceStatusFromContainers(c.rows), c.want);
}

TEST(StatusTest, ComponentProblemsListInRequiredOrder) {
  // The returned error tests false when there is no problem. The blank before Up is tolerated, and
  // a status without a health check passes.
  EXPECT_FALSE(componentProblems({"nodekeeper|Up 1s", "system-agent| Up", "watchtower|Up 2s (healthy)"}));
  // The line without a separator is passed over. Watchtower has no line at all, so it is reported
  // as missing, while system-agent's problem quotes Docker's status.
  EXPECT_EQ(componentProblems({"nodekeeper|Up 1s", "system-agent|Restarting (1) 2 seconds ago", "oddline"}).message(),
            "node started but is not healthy: system-agent is Restarting (1) 2 seconds ago; watchtower is not "
            "running (no such container)");
  EXPECT_EQ(componentProblems({"nodekeeper|Up 1s (Paused)", "system-agent|Up 1s", "watchtower|Up 2s"}).message(),
            "node started but is not healthy: nodekeeper is Up 1s (Paused)");
}

TEST(StatusTest, NatsUrlMatchingAndLabels) {
  EXPECT_TRUE(brokerMatchesConn("nats://Broker.Example:4222/", "tls://broker.example:4222"));
  // Two empty URLs are equal text but must not match, or an unset broker would count as the one
  // connected to.
  EXPECT_FALSE(brokerMatchesConn("", ""));
  EXPECT_FALSE(brokerMatchesConn("nats://a:1", ""));
  EXPECT_EQ(normalizeNatsURL(" x:// a// "), " a/");
  EXPECT_EQ(ProvisionStateLabel("REG_PENDING"), "Activation Pending");
  EXPECT_EQ(ProvisionStateLabel(""), "Unknown");
  EXPECT_EQ(ProvisionStateLabel("REG_X"), "Unrecognized state (REG_X)");
}

// Builds the state file by plain concatenation. Nothing is escaped, so a quote or backslash in an
// argument would break the JSON and turn a rule test into a parse failure.
std::string StateFile(const std::string& state, bool loaded, const std::string& broker, bool connected,
                      const std::string& conn, const std::string& natsError = "") {
  return R"({"schema_version":"1","device_info":{"device_id":"d1","hardware_model":"M1"},)"
         R"("provision":{"state":")" +
         state + R"(","state_code":3,"auth_info_loaded":)" + (loaded ? "true" : "false") + R"(,"broker_url":")" +
         broker +
         R"(","group_id":"g","asset_id":""},)"
         R"("nats_connection":{"connected":)" +
         (connected ? "true" : "false") + R"(,"connection_url":")" + conn + R"(","error_message":")" + natsError +
         R"("},"heartbeat":{"interval_seconds":30}})";
}

// The column in the nesting row can be counted. The outer brace is depth 1 and the first bracket,
// at column 6, is depth 2, so column 69 holds depth 65, the first beyond 64. The 9 MiB of blanks
// must fail as a read error, not a parse error.
TEST(StatusTest, CheckProvisionStatusRules) {
  const std::string broker = "nats://cloud:4222";
  struct Case {
    std::string name;
    std::string ps;
    std::optional<std::string> file;
    bool connected;
    std::string error;  // start of the error text; empty: no error at all
  } cases[] = {
      {"no container", "", std::nullopt, false, "nodekeeper container not found"},
      {"only look-alikes", "nodekeeper-2|Up 1s\n", std::nullopt, false, "nodekeeper container not found"},
      {"no state file", "nodekeeper|Up 1s\n", std::nullopt, false,
       "Provision state file not created yet (container may still be starting)"},
      {"stopped", "nodekeeper|Exited (0) 1s ago\n", StateFile("REG_OK", true, broker, true, broker), false,
       "nodekeeper is not running"},
      {"pending", "nodekeeper|Up 1s\n", StateFile("REG_PENDING", true, broker, true, broker), false, "Not registered"},
      {"connected", "nodekeeper|Up 1s\n", StateFile("REG_OK", true, broker, true, "tls://CLOUD:4222/"), true, ""},
      {"not loaded", "nodekeeper|Up 1s\n", StateFile("REG_OK", false, broker, true, broker), false,
       "Device Credentials file not loaded"},
      {"broker error", "nodekeeper|Up 1s\n", StateFile("REG_OK", true, broker, false, broker, "auth violation"), false,
       "Server connection failed: auth violation"},
      {"other server error", "nodekeeper|Up 1s\n", StateFile("REG_OK", true, broker, false, "nats://edge:1", "x"),
       false, "Server connection not established"},
      {"truncated", "nodekeeper|Up 1s\n", StateFile("REG_OK", true, broker, true, broker).substr(0, 40), false,
       "failed to parse provision state: "},
      {"wrong type", "nodekeeper|Up 1s\n", R"({"provision":{"auth_info_loaded":"yes"}})", false,
       "failed to parse provision state: json: cannot unmarshal string into field provision.auth_info_loaded of "
       "type bool"},
      {"object expected", "nodekeeper|Up 1s\n", R"({"provision":[1]})", false,
       "failed to parse provision state: json: cannot unmarshal array into field provision of type object"},
      {"not an object", "nodekeeper|Up 1s\n", "[]", false,
       "failed to parse provision state: json: cannot unmarshal array into object"},
      {"huge", "nodekeeper|Up 1s\n", std::string(9 * 1024 * 1024, ' '), false, "failed to read provision state: "},
      {"nested too deep", "nodekeeper|Up 1s\n",
       R"({"x":)" + std::string(1000000, '[') + "1" + std::string(1000000, ']') + "}", false,
       "failed to parse provision state: parse error at line 1, column 69: nesting depth exceeds 64"},
      // A frozen agent's state file says nothing about the node now.
      {"paused", "nodekeeper|Up 2 minutes (Paused)\n", StateFile("REG_OK", true, broker, true, broker), false,
       "nodekeeper is not running"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetContainers(c.ps);
    if (c.file) WriteText(sb.env().layout.ProvisionStatePath, *c.file);
    ProvisionStatus st = CheckProvisionStatus(sb.env(), Context::Background());
    EXPECT_EQ(st.Connected, c.connected) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(st.Error, "") << c.name;
    } else {
      // A row may give just the beginning of the text, as the truncated one does. An empty
      // expectation needs the exact check above, since any text starts with an empty string.
      EXPECT_EQ(st.Error.substr(0, c.error.size()), c.error) << c.name << ": " << st.Error;
    }
  }
}

// A FIFO (or device) at the state file's path must not block the query: a
// credential update polls it and would never reach its rollback.
TEST(StatusTest, StateFileThatIsNotARegularFile) {
  Sandbox sb;
  sb.SetContainers("nodekeeper|Up 1s\n");
  const std::string& path = sb.env().layout.ProvisionStatePath;
  ASSERT_FALSE(MkdirAll(DirName(path)));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  ProvisionStatus st = CheckProvisionStatus(sb.env(), Context::Background());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(st.Error, "failed to read provision state: read " + path + ": not a regular file");

  // A link is not followed, whether it names a device or a good state file
  // elsewhere.
  const std::string elsewhere = sb.dir() + "/elsewhere.json";
  WriteText(elsewhere, StateFile("REG_OK", true, "nats://c:1", true, "nats://c:1"));
  // Reading /dev/zero never ends, and the other target is a valid state file. The empty
  // ProvisionState below shows that even good content behind a link is not taken.
  for (const std::string& target : {std::string("/dev/zero"), elsewhere}) {
    // The first turn removes the FIFO, the second the earlier link; symlink fails when the path
    // exists.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    st = CheckProvisionStatus(sb.env(), Context::Background());
    EXPECT_EQ(st.Error, "failed to read provision state: open " + path + ": is a symbolic link") << target;
    EXPECT_EQ(st.ProvisionState, "") << target;
  }
}

TEST(StatusTest, StoppedContainerStillReportsFileFields) {
  Sandbox sb;
  // The query must not return as soon as it finds the container stopped, or the fields taken from
  // the file would stay empty.
  sb.SetContainers("nodekeeper|Exited (0) 1s ago\n");
  WriteText(sb.env().layout.ProvisionStatePath, StateFile("REG_OK", true, "nats://c:1", true, "nats://c:1"));
  ProvisionStatus st = CheckProvisionStatus(sb.env(), Context::Background());
  EXPECT_TRUE(st.ContainerExists);
  EXPECT_FALSE(st.ContainerRunning);
  EXPECT_EQ(st.ProvisionState, "REG_OK");
  EXPECT_EQ(st.ProvisionInfo, "Device ID: d1, Model: M1");
  EXPECT_EQ(st.AuthInfo, "nats://c:1, Group: g");
}

TEST(StatusTest, CloudVerdictIsRememberedAcrossOtherConnections) {
  // Judge takes the configured broker, the agent's connection URL and its connected flag. The
  // calls build on one another, so their order matters.
  CloudConnectionMemo m;
  EXPECT_FALSE(m.Judge("nats://cloud:1", "nats://edge:2", false));
  EXPECT_TRUE(m.Judge("nats://cloud:1", "nats://edge:2", true));  // nothing seen yet
  EXPECT_TRUE(m.Judge("nats://cloud:1", "nats://cloud:1", true));
  EXPECT_TRUE(m.Judge("nats://cloud:1", "nats://edge:2", false));
  // The cloud itself is down now, under another spelling of its URL. This replaces the remembered
  // verdict, so the next call gives false although its flag is true.
  EXPECT_FALSE(m.Judge("nats://cloud:1", "NATS://Cloud:1/", false));
  EXPECT_FALSE(m.Judge("nats://cloud:1", "nats://edge:2", true));

  // The memo belongs to the broker it was seen for: once the agent names
  // another broker, a connection elsewhere does not count as the cloud.
  CloudConnectionMemo moved;
  EXPECT_TRUE(moved.Judge("nats://cloud:1", "nats://cloud:1", true));
  EXPECT_TRUE(moved.Judge("nats://cloud:1", "nats://edge:2", false));
  EXPECT_FALSE(moved.Judge("nats://other-cloud:1", "nats://edge:2", false));
  // Back at the first broker, spelled differently, its verdict still holds: asking about
  // other-cloud did not erase it.
  EXPECT_TRUE(moved.Judge("NATS://Cloud:1/", "nats://edge:2", false));
}

TEST(StatusTest, InstallRecordLeadsDetectionToACustomRoot) {
  Sandbox sb;
  const std::string custom = sb.dir() + "/data/node";
  WriteText(custom + "/docker-compose.yml", "services: {}\n");
  WriteText(custom + "/res/masterkey.bin", "key", 0600);
  EXPECT_FALSE(IsNodeInstalled(sb.env().layout));  // the layout still points elsewhere
  ASSERT_FALSE(SaveInstallRecord(sb.env().layout, custom));
  // What the program does at start-up.
  ASSERT_TRUE(ApplyInstallRecord(sb.env().layout));
  // The record changes the layout in place, so the same object now gives paths under the custom
  // root.
  EXPECT_TRUE(IsNodeInstalled(sb.env().layout));
  EXPECT_EQ(sb.env().layout.ProvisionStatePath, custom + "/data/provision_state.json");
}

TEST(StatusTest, WaitForProvisionConnected) {
  Sandbox sb;
  sb.SetContainers("nodekeeper|Up 1s\n");
  WriteText(sb.env().layout.ProvisionStatePath, StateFile("REG_OK", true, "nats://c:1", true, "nats://c:1"));
  auto start = std::chrono::steady_clock::now();
  // Success must come within 3 seconds although both durations passed are longer, so the state is
  // checked before any wait.
  auto [st, ok] = WaitForProvisionConnected(sb.env(), Context::Background(), 10s, 5s);
  EXPECT_TRUE(ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  WriteText(sb.env().layout.ProvisionStatePath, StateFile("REG_PENDING", true, "", false, ""));
  auto ctx = Context::WithCancel(Context::Background());
  // The thread uses ctx by reference and must be joined before ctx goes out of scope. It cancels
  // after 200 ms; the 5 second limit below holds only if that cuts short a wait of 10 or 60
  // seconds.
  std::thread canceler([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  start = std::chrono::steady_clock::now();
  auto [st2, ok2] = WaitForProvisionConnected(sb.env(), ctx, 60s, 10s);
  canceler.join();
  EXPECT_FALSE(ok2);
  // A cancelled wait still hands back the status it read, not an empty one.
  EXPECT_EQ(st2.Error, "Not registered");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StatusTest, InstalledTestAndServiceStatusWithoutDocker) {
  Sandbox sb;
  EXPECT_FALSE(IsNodeInstalled(sb.env().layout));
  // The compose file alone is not enough; a credential must be there too. AuthInfoPath serves here
  // where an earlier test used a master key, and its content need not parse.
  WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
  EXPECT_FALSE(IsNodeInstalled(sb.env().layout));
  WriteText(sb.env().layout.AuthInfoPath, "x");
  EXPECT_TRUE(IsNodeInstalled(sb.env().layout));

  sb.SetEnv("PATH", sb.dir());  // no docker at all
  // The same missing program looks different through each call: ServiceStatus returns the value
  // Stopped, ReadNodeStatus a coded error for the operator, and VerifyComponentsRunning the plain
  // exec error without a code.
  EXPECT_EQ(*ServiceStatus(sb.env(), Context::Background()), "Stopped");
  // The status read tells why Docker could not be asked.
  auto read = ReadNodeStatus(sb.env(), Context::Background());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(),
            "[E3009] Docker is not installed or not on PATH. Install Docker, then run setup again: exec: \"docker\": "
            "executable file not found in $PATH");
  EXPECT_EQ(VerifyComponentsRunning(sb.env(), Context::Background()).message(),
            "could not read container status: docker ps failed: exec: \"docker\": executable file not found in "
            "$PATH");
}

// The status read keeps why Docker could not be asked, coded as the
// operator is told; an engine listing spares the CLI.
TEST(StatusTest, StatusReadKeepsTheCodedCause) {
  // The last row has no docker program either, so its success can come only from the engine's
  // listing.
  const struct {
    const char* name;
    const char* daemon;  // FAKE_DAEMON
    bool noDocker;       // no docker program on PATH
    bool engineAnswers;  // the engine's socket gives the listing
    std::string want;    // the error; empty: the read works
    bool deadline;       // of kind deadline-exceeded
  } cases[] = {
      {"no docker program", "", true, false,
       "[E3009] Docker is not installed or not on PATH. Install Docker, then run setup again: exec: \"docker\": "
       "executable file not found in $PATH",
       false},
      {"daemon down", "down", false, false,
       "[E3010] Docker is installed but its daemon is not responding. Start Docker, then run setup again: Cannot "
       "connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?",
       false},
      {"daemon hangs past the caller's time", "hang", false, false, "[E3010] ", true},
      {"engine answers, no CLI needed", "", true, true, "", false},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (*c.daemon) sb.SetEnv("FAKE_DAEMON", c.daemon);
    if (c.noDocker) sb.SetEnv("PATH", sb.dir());
    if (c.engineAnswers) {
      sb.env().engineListing = [](const Context&) -> Result<std::string> {
        return std::string("nodekeeper|Up 2 minutes\nunrelated|Up 1 hour\n");
      };
    }
    // The fake daemon's hang is ended by this 300 ms limit, which must reach the docker call
    // through the context.
    auto read = ReadNodeStatus(sb.env(), Context::WithTimeout(Context::Background(), 300ms));
    if (c.want.empty()) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message();
      EXPECT_EQ(read->containers.front().Name, "nodekeeper") << c.name;
      EXPECT_TRUE(read->containers.front().Running) << c.name;
      // The unrelated container is dropped and placeholders for system-agent and watchtower are
      // added: 1 + 2 = 3.
      EXPECT_EQ(read->containers.size(), 3u) << c.name;
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.name;
    if (c.deadline) {
      // The daemon being down and a timeout share the code E3010, so the kind is what tells them
      // apart. The text after the code is left open.
      EXPECT_EQ(read.error().message().substr(0, c.want.size()), c.want) << c.name;
      EXPECT_EQ(read.error().kind(), ErrorKind::kDeadlineExceeded) << c.name;
    } else {
      EXPECT_EQ(read.error().message(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace varo
