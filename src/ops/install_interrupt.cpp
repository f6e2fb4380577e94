#include "ops/install_interrupt.h"

#include <cstring>

#include "proc/child_groups.h"

namespace varo {

namespace {

// How often the watcher looks whether the install winds down after a signal.
constexpr timespec kPoll{0, 100 * 1000 * 1000};

// Sent to the watcher alone when it should stop, so the program does not
// wait out a poll interval before it exits.
int WakeSignal() { return SIGRTMIN; }

}  // namespace

InstallInterrupt::InstallInterrupt(Context install, Abandon abandon, std::chrono::milliseconds grace, bool stopChildren)
    : install_(std::move(install)),
      abandon_(std::move(abandon)),
      grace_(grace),
      stopChildrenAtFirst_(stopChildren),
      stopChildren_(stopChildren) {
  sigemptyset(&set_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, WakeSignal()}) sigaddset(&set_, sig);
  ::pthread_sigmask(SIG_BLOCK, &set_, &saved_);
  watcher_ = std::thread([this] { Watch(); });
}

InstallInterrupt::~InstallInterrupt() {
  Finish();
  stop_.store(true);
  ::pthread_kill(watcher_.native_handle(), WakeSignal());
  watcher_.join();
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void InstallInterrupt::Protect() {
  stopChildren_.store(false);
  protected_.store(true);
}

void InstallInterrupt::Unprotect() {
  protected_.store(false);
  stopChildren_.store(stopChildrenAtFirst_);
}

int InstallInterrupt::Finish() {
  finished_.store(true);
  return signal_.load();
}

std::string InstallInterrupt::SignalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

void InstallInterrupt::Watch() {
  std::chrono::steady_clock::time_point giveUp{};
  while (!stop_.load()) {
    const int sig = ::sigtimedwait(&set_, nullptr, &kPoll);
    if (sig == WakeSignal()) continue;
    const int first = signal_.load();
    if (sig > 0 && first == 0) {
      signal_.store(sig);
      if (stopChildren_.load()) proc::KillChildGroups();
      install_.Cancel();
      giveUp = std::chrono::steady_clock::now() + grace_;
    } else if (abandon_ && !protected_.load() && first != 0 && !finished_.load() &&
               (sig > 0 || std::chrono::steady_clock::now() >= giveUp)) {
      // A second signal, or an install that does not wind down.
      abandon_(first);
    }
  }
}

}  // namespace varo
