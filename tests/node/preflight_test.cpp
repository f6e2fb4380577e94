#include "node/preflight.h"
#include "node/compose_command.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace varo {
namespace {

using namespace std::chrono_literals;

TEST(PreflightTest, VersionComparison) {
  struct Case {
    std::string version;
    bool atLeast;
    // False when major and minor cannot both be read, as for 27, which has no minor part; the
    // preflight check lets such a version pass.
    bool parsed;
  } cases[] = {
      {"24.0.7", true, true},    {"20.10.24", true, true},  {"26.1.3+dfsg1", true, true}, {"v20.10", true, true},
      {"19.03.13", false, true}, {"20.9", false, true},     {"1.13.1", false, true},      {" 20 . 10 ", true, true},
      {"+21.-1", true, true},    {"27", false, false},      {"", false, false},           {"x.10", false, false},
      {"20.x", false, false},    {"+-20.10", false, false},
  };
  for (const auto& c : cases) {
    // Parts compare as numbers, major first: 20.9 fails since 9 is below 10, while +21.-1 passes
    // because 21 over 20 settles it before the minor counts.
    VersionCheck got = versionAtLeast(c.version, "20.10");
    EXPECT_EQ(got.atLeast, c.atLeast) << c.version;
    EXPECT_EQ(got.parsed, c.parsed) << c.version;
  }
}

TEST(PreflightTest, EachMissingPieceHasItsCode) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool no_docker_on_path;
    std::string want;  // expected text, or its start when it ends in "..."
  } cases[] = {
      {"ready", {}, false, ""},
      {"only the stand-alone tool", {{"FAKE_COMPOSE", "standalone"}}, false, ""},
      {"unparsable version passes", {{"FAKE_SERVER_VERSION", "27"}}, false, ""},
      {"no docker",
       {},
       true,
       "[E3009] Docker is not installed or not on PATH. Install Docker, then run setup again: exec: \"docker\": "
       "executable file not found in $PATH"},
      {"daemon down",
       {{"FAKE_DAEMON", "down"}},
       false,
       "[E3010] Docker is installed but its daemon is not responding. Start Docker, then run setup again: exit "
       "status 1"},
      {"old docker",
       {{"FAKE_SERVER_VERSION", "19.03.13"}},
       false,
       "[E3011] The installed Docker version is older than VARO Node requires. Upgrade Docker, then run setup "
       "again: found 19.03.13, need 20.10 or newer"},
      {"no compose",
       {{"FAKE_COMPOSE", "none"}},
       false,
       "[E3012] Neither 'docker compose' nor 'docker-compose' is available. Install the Docker Compose plugin, "
       "then run setup again: exit status 127"},
  };
  for (const auto& c : cases) {
    // A new Sandbox per case keeps one case's settings, and a compose command remembered in its
    // environment, out of the next.
    testing::Sandbox sb;
    for (const auto& [k, v] : c.env) sb.SetEnv(k, v);
    // PATH now holds just the sandbox directory, so the lookup of docker finds nothing.
    if (c.no_docker_on_path) sb.SetEnv("PATH", sb.dir());
    Error err = PreflightCheck(sb.env(), Context::Background());
    EXPECT_EQ(err.message(), c.want) << c.name;
  }
}

TEST(PreflightTest, HangingDaemonEndsAtTheDeadline) {
  testing::Sandbox sb;
  sb.SetEnv("FAKE_DAEMON", "hang");
  auto start = std::chrono::steady_clock::now();
  Error err = PreflightCheck(sb.env(), Context::WithTimeout(Context::Background(), 300ms));
  // Far above the 300ms deadline to allow for a slow machine, yet short enough to show the hang
  // was cut.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(err.message(),
            "[E3010] Docker is installed but its daemon is not responding. Start Docker, then run setup again: "
            "context deadline exceeded");
}

// A probe cut short by the detection's time limit says nothing about what is
// installed: the fallback is used but not remembered, so the next use probes
// again; an answer is remembered.
TEST(PreflightTest, ComposeDetectionThatRunsOutOfTimeIsNotRemembered) {
  testing::Sandbox sb;
  sb.SetEnv("FAKE_COMPOSE", "standalone");
  sb.SetEnv("FAKE_COMPOSE_VERSION", "hang");
  sb.env().timings.composeDetectLimit = 300ms;
  const std::vector<std::string> plugin = {"docker", "compose"};
  const std::vector<std::string> standalone = {"docker-compose"};
  // The hanging probe gives no answer within 300ms, so the plugin form is returned although the
  // stand-alone tool is set up.
  EXPECT_EQ(DockerComposeCmd(sb.env(), Context::Background()), plugin);

  sb.UnsetEnv("FAKE_COMPOSE_VERSION");
  EXPECT_EQ(DockerComposeCmd(sb.env(), Context::Background()), standalone);
  sb.SetEnv("FAKE_COMPOSE", "none");
  // Compose is now set to none, so getting the stand-alone command shows that the earlier answer
  // was reused.
  EXPECT_EQ(DockerComposeCmd(sb.env(), Context::Background()), standalone);
}

}  // namespace
}  // namespace varo
