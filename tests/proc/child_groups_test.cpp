#include "proc/child_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "proc/command.h"
#include "proc/lines.h"
#include "support/process_ended.h"

namespace varo::proc {
namespace {

using namespace std::chrono_literals;

// Killing the groups is for good (no start is accepted afterwards), so each
// of these runs in a process of its own, which writes what it saw to
// standard error.
void ExpectInFreshProcess(const std::function<std::string()>& run, const std::string& want) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "seen[%s]\n", run().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("seen[" + want + "]"));
}

// What a program that ends early (Ctrl+C in the terminal UI, a signal to the
// automated install) relies on: every child group still running is killed,
// grandchildren included, and nothing starts afterwards.
TEST(ChildGroupsTest, KillEndsEveryRunningGroupAndLaterStarts) {
  ExpectInFreshProcess(
      [] {
        auto ctx = Context::Background();
        Cmd cmd(ctx, "sh", {"-c", "sleep 600 >/dev/null & echo $!; exec >&-; wait"});
        auto out = cmd.StdoutPipe();
        if (!out.ok()) return "pipe: " + out.error().message();
        if (Error e = cmd.Start()) return "start: " + e.message();
        Cmd done(ctx, "true", {});
        if (Error e = done.Run()) return "run: " + e.message();  // reaped: no longer in the registry
        pid_t grandchild = 0;
        ReadLines(Context::WithTimeout(ctx, 10s), out->get(), 64, [&](std::string_view line) {
          if (grandchild == 0) grandchild = std::stoi(std::string(line));
        });
        if (grandchild <= 0) return std::string("no grandchild");

        if (ChildGroupsKilled()) return std::string("killed before KillChildGroups");
        KillChildGroups();
        Cmd later(ctx, "true", {});
        return "wait=" + cmd.Wait().message() + " grandchild " +
               (testsupport::WaitEnded(grandchild, 10s) ? "ended" : "runs") +
               " killed=" + (ChildGroupsKilled() ? "yes" : "no") + " later=" + later.Run().message();
      },
      "wait=signal: killed grandchild ended killed=yes later=exec: the program is shutting down; no new process "
      "is started");

  // This process's own registry was not touched.
  Cmd again(Context::Background(), "true", {});
  EXPECT_FALSE(again.Run());
}

// A quit signal that arrives on the starting thread after the child runs but
// before its group is registered: the handler (as the terminal UI's does)
// kills the groups, and the new child must be among them.
TEST(ChildGroupsTest, QuitSignalDuringAStartStillKillsTheNewChild) {
  ExpectInFreshProcess(
      [] {
        struct sigaction kill_groups {};
        kill_groups.sa_handler = [](int) { KillChildGroups(); };
        sigemptyset(&kill_groups.sa_mask);
        if (::sigaction(SIGTERM, &kill_groups, nullptr) != 0) return std::string("sigaction failed");
        auto started = StartTrackedChild([]() -> Result<pid_t> {
          const pid_t pid = ::fork();
          if (pid < 0) return Error("fork failed");
          if (pid == 0) {
            ::setpgid(0, 0);
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
          }
          ::setpgid(pid, pid);
          ::raise(SIGTERM);  // the child runs; its group is not registered yet
          return pid;
        });
        if (!started.ok()) return "start: " + started.error().message();
        const pid_t pid = started->pid;
        // Killed by the handler, not left running.
        const bool ended = testsupport::WaitEnded(pid, 10s);
        if (!ended) ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return std::string(started->tracked ? "tracked" : "untracked") + " " +
               (ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed" : "left running");
      },
      "tracked killed");
}

}  // namespace
}  // namespace varo::proc
