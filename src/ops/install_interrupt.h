// Interruption of the automated install. The install's children run in
// process groups of their own, so SIGINT (Ctrl+C), SIGHUP (a lost SSH
// session), SIGTERM and SIGQUIT (Ctrl+\) reach only this process, which
// they would otherwise end half way (SIGQUIT with a core dump of a process
// holding credentials); InstallInterrupt catches
// them, stops every child group at once, cancels the install's context and
// leaves the rest (recording the interruption, the exit status) to the
// install, which winds down on the cancelled context.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <signal.h>
#include <string>
#include <thread>

#include "core/context.h"

namespace varo {

class InstallInterrupt {
 public:
  // Called on the watcher thread when the install does not wind down within
  // the grace time after a signal, or at a second signal; it must end the
  // process. Receives the signal number.
  using Abandon = std::function<void(int)>;

  // Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT (and SIGRTMIN, which wakes the watcher
  // when it should stop) in the calling thread (threads it
  // starts later inherit that) and watches for them on a thread of its own.
  // Must be constructed before the install starts any thread.
  // `stopChildren` off (a credential update, whose rollback must still run
  // Docker) only cancels the context, and a null `abandon` never gives up:
  // further signals are then ignored until the operation has wound down.
  InstallInterrupt(Context install, Abandon abandon, std::chrono::milliseconds grace = std::chrono::seconds(10),
                   bool stopChildren = true);
  // Stops watching and restores the signal mask.
  ~InstallInterrupt();
  InstallInterrupt(const InstallInterrupt&) = delete;
  InstallInterrupt& operator=(const InstallInterrupt&) = delete;

  // The signal that interrupted the install, 0 when none did. Call when the
  // install has returned: it also tells the watcher not to abandon it.
  int Finish();

  // From now on a signal only cancels the context: no child is stopped and
  // the operation is never abandoned (a credential update that must still
  // roll back with Docker, a restart or removal that runs to its end).
  void Protect();
  // Ends what Protect began, once the part that had to run to its end is
  // done: a signal from now on acts as before it.
  void Unprotect();

  // "SIGINT" and so on.
  static std::string SignalName(int sig);

 private:
  void Watch();

  Context install_;
  Abandon abandon_;
  std::chrono::milliseconds grace_;
  const bool stopChildrenAtFirst_;
  std::atomic<bool> stopChildren_;
  std::atomic<bool> protected_{false};
  sigset_t set_{};
  sigset_t saved_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

}  // namespace varo
