#include "proc/child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "proc/command.h"
#include "proc/lines.h"
#include "support/process_ended.h"

namespace varo::proc {
namespace {

using namespace std::chrono_literals;

// What a program that ends early (Ctrl+C in the terminal UI, a signal to the
// automated install) relies on: every child group still running is killed,
// grandchildren included, and nothing starts afterwards.
TEST(ChildGroupsTest, KillEndsEveryRunningGroupAndLaterStarts) {
  auto ctx = Context::Background();
  Cmd cmd(ctx, "sh", {"-c", "sleep 600 >/dev/null & echo $!; exec >&-; wait"});
  auto out = cmd.StdoutPipe();
  ASSERT_TRUE(out.ok());
  ASSERT_FALSE(cmd.Start());
  Cmd done(ctx, "true", {});
  ASSERT_FALSE(done.Run());  // reaped: no longer in the registry
  pid_t grandchild = 0;
  ReadLines(Context::WithTimeout(ctx, 10s), out->get(), 64, [&](std::string_view line) {
    if (grandchild == 0) grandchild = std::stoi(std::string(line));
  });
  ASSERT_GT(grandchild, 0);

  KillChildGroups();
  EXPECT_EQ(cmd.Wait().message(), "signal: killed");
  EXPECT_TRUE(testsupport::WaitEnded(grandchild, 2s));
  EXPECT_TRUE(ChildGroupsKilled());

  Cmd later(ctx, "true", {});
  EXPECT_EQ(later.Run().message(), "exec: the program is shutting down; no new process is started");

  ResetChildGroupsForTesting();
  Cmd again(ctx, "true", {});
  EXPECT_FALSE(again.Run());
}

// A quit signal that arrives on the starting thread after the child runs but
// before its group is registered: the handler (as the terminal UI's does)
// kills the groups, and the new child must be among them.
TEST(ChildGroupsTest, QuitSignalDuringAStartStillKillsTheNewChild) {
  struct sigaction kill_groups {}, previous {};
  kill_groups.sa_handler = [](int) { KillChildGroups(); };
  sigemptyset(&kill_groups.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &kill_groups, &previous), 0);
  SetBeforeRegisterHookForTesting([] { ::raise(SIGTERM); });

  Cmd cmd(Context::WithTimeout(Context::Background(), 5s), "sleep", {"600"});
  const Error started = cmd.Start();
  SetBeforeRegisterHookForTesting(nullptr);
  ::sigaction(SIGTERM, &previous, nullptr);
  ASSERT_FALSE(started) << started.message();
  // Killed by the handler, not left running until the deadline.
  EXPECT_EQ(cmd.Wait().message(), "signal: killed");
  ResetChildGroupsForTesting();
}

}  // namespace
}  // namespace varo::proc
