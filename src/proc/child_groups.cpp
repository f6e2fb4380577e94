#include "proc/child_groups.h"

#include <signal.h>
#include <time.h>

#include <atomic>

namespace varo::proc {

namespace {

// More children than this never run at once (a streamed command and its
// pipe partner per background task).
constexpr int kSlots = 256;

std::atomic<pid_t> g_groups[kSlots];
std::atomic<bool> g_killed{false};
std::atomic<int> g_starting{0};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the registry is used from signal handlers");

}  // namespace

Error BeginChildStart() {
  g_starting.fetch_add(1);
  if (g_killed.load()) {
    g_starting.fetch_sub(1);
    return Error("exec: the program is shutting down; no new process is started");
  }
  return Error();
}

void EndChildStart() { g_starting.fetch_sub(1); }

QuitSignalsBlocked::QuitSignalsBlocked() {
  sigset_t quit;
  sigemptyset(&quit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&quit, sig);
  ::pthread_sigmask(SIG_BLOCK, &quit, &saved_);
}

QuitSignalsBlocked::~QuitSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool RegisterChildGroup(pid_t pgid) {
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pgid)) return true;
  }
  return false;
}

void UnregisterChildGroup(pid_t pgid) {
  for (auto& slot : g_groups) {
    pid_t expected = pgid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void KillChildGroups() {
  g_killed.store(true);
  // A start under way registers its group before it ends; wait up to a
  // second for it (the caller may itself be that start, in a handler).
  const timespec pause{0, 1000000};
  for (int i = 0; i < 1000 && g_starting.load() > 0; ++i) ::nanosleep(&pause, nullptr);
  for (auto& slot : g_groups) {
    const pid_t pgid = slot.load();
    if (pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

bool ChildGroupsKilled() { return g_killed.load(); }

Result<TrackedStart> StartTrackedChild(const std::function<Result<pid_t>()>& start) {
  QuitSignalsBlocked quitBlocked;
  if (Error e = BeginChildStart()) return e;
  auto started = start();
  if (!started.ok()) {
    EndChildStart();
    return started.error();
  }
  // Registered before the start ends, so that KillChildGroups, which waits
  // for starts in progress, always sees it.
  TrackedStart out{*started, RegisterChildGroup(*started)};
  EndChildStart();
  return out;
}

}  // namespace varo::proc
