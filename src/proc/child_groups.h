// The process groups of the children this process has started and not yet
// reaped. Every child runs in a group of its own (so that a deadline can
// kill all it started), which also means a terminal's Ctrl+C, a lost SSH
// session or a SIGTERM reaches only this process: whoever ends the process
// early calls KillChildGroups so that no docker, compose or gunzip process
// outlives it. The registry is lock-free so a signal handler may use it, and
// process-wide for the same reason: a handler has nothing else to reach it
// through. Once killed it stays so for the life of the process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>

#include "core/error.h"

namespace varo::proc {

// Brackets the start of one child: BeginChildStart fails once the groups
// have been killed (no new child may start then); between the two calls the
// caller starts the child and registers its group. KillChildGroups waits
// (briefly) for starts in progress, so a child started concurrently is
// never missed.
Error BeginChildStart();
void EndChildStart();

// Blocks the signals that end the program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) in the calling thread for its lifetime. A start holds it around
// BeginChildStart..EndChildStart: a handler running on the starting thread
// itself could not wait for the start to finish and would miss the new
// group; blocked, the signal is handled right after the group is
// registered (or on another thread, which waits for the start).
class QuitSignalsBlocked {
 public:
  QuitSignalsBlocked();
  ~QuitSignalsBlocked();
  QuitSignalsBlocked(const QuitSignalsBlocked&) = delete;
  QuitSignalsBlocked& operator=(const QuitSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Adds or removes a child's process group (its leader's pid). Register
// fails when the registry is full.
bool RegisterChildGroup(pid_t pgid);
void UnregisterChildGroup(pid_t pgid);

// SIGKILLs every registered group and refuses later starts. Safe to call
// from a signal handler and more than once.
void KillChildGroups();

// Whether KillChildGroups has run.
bool ChildGroupsKilled();

// One child started so that KillChildGroups never misses it: the quit
// signals are blocked in this thread meanwhile, the start is bracketed by
// BeginChildStart..EndChildStart, and the new group (the pid `start`
// returns, which leads a group of its own) is registered before the bracket
// ends. `tracked` is false when the registry was full: the caller must kill
// and reap the child.
struct TrackedStart {
  pid_t pid = -1;
  bool tracked = false;
};
Result<TrackedStart> StartTrackedChild(const std::function<Result<pid_t>()>& start);

}  // namespace varo::proc
