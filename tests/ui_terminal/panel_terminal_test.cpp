// The management panel in a real terminal with a Docker daemon that never
// answers: the panel waits for its status in the background, so every key
// is answered at once, and quitting leaves no Docker command behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/install_layout.h"
#include "support/installed_look.h"
#include "support/process_ended.h"
#include "support/startup_files_guard.h"
#include "support/tmux_session.h"

namespace {

const auto* const kStartupFiles = ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using namespace std::chrono_literals;
using varo::testsupport::Descendants;
using varo::testsupport::InstalledLook;
using varo::testsupport::Session;
using varo::testsupport::WaitEnded;

TEST(PanelTerminalTest, HungDockerNeverHoldsAKeyAndLeavesNoProcess) {
  InstalledLook installed;
  if (!installed.made()) GTEST_SKIP() << "a node is installed on this machine";
  const std::string fake = std::string(VARO_SOURCE_DIR) + "/tests/node/fake";
  // No engine socket to ask, so the status fetch falls back to the docker CLI.
  Session s(80, 24, "PATH=" + fake + ":/usr/bin:/bin FAKE_DAEMON=hang DOCKER_HOST=unix:///nonexistent/docker.sock");
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  s.Keys("j");
  ASSERT_TRUE(s.WaitFor("> Manage VARO Node"));
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("Fetching service status..."));

  const pid_t program = s.ProgramPid();
  ASSERT_GT(program, 0);
  // The status fetch is under way: a docker command that will not end.
  std::vector<pid_t> children;
  for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
       children.empty() && std::chrono::steady_clock::now() < giveUp;) {
    children = Descendants(program);
    if (children.empty()) std::this_thread::sleep_for(30ms);
  }
  ASSERT_FALSE(children.empty());

  // Keys are answered while the fetch hangs. The bound leaves room for a
  // loaded machine and still catches a key that waits for Docker: the
  // fetch would hold it for its full 10 s limit.
  constexpr auto kAnswered = 3s;
  s.Keys("j");
  EXPECT_TRUE(s.WaitFor(">  Restart Service", kAnswered));
  s.Keys("j");
  EXPECT_TRUE(s.WaitFor(">  Remove VARO Node", kAnswered));
  s.Keys("?");
  s.Keys("k");
  EXPECT_TRUE(s.WaitFor(">  Restart Service", kAnswered));
  EXPECT_TRUE(s.WaitFor("Esc: Back to Main Menu", kAnswered));
  s.Keys("Escape");
  EXPECT_TRUE(s.WaitFor("> What is VARO?", kAnswered));
  s.Keys("j");
  s.Keys("Enter");
  EXPECT_TRUE(s.WaitFor("Fetching service status...", kAnswered));
  // The removal screen is reached and left while Docker still hangs.
  s.Keys("j");
  s.Keys("j");
  s.Keys("Enter");
  EXPECT_TRUE(s.WaitFor("Type REMOVE to confirm", kAnswered));
  s.Keys("Escape");
  EXPECT_TRUE(s.WaitFor("Fetching service status...", kAnswered));

  children = Descendants(program);
  s.Keys("C-c");
  s.ExpectEndedAndRestored();
  for (pid_t child : children) EXPECT_TRUE(WaitEnded(child, 2s)) << "process " << child << " outlived the program";
}

}  // namespace
