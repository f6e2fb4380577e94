#include "app/ui_start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/screen_router.h"
#include "app/terminal_look.h"
#include "ops/update_recovery.h"
#include "cloud/debug_log_file.h"
#include "core/diagnostics.h"
#include "proc/child_groups.h"
#include "screens/home/main_menu.h"
#include "tui/posix_terminal.h"
#include "tui/program.h"

namespace varo {

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs before the terminal is taken and after it is given back, and for
// SIGQUIT (the terminal driver's handler passes it on to this one): the
// children of background commands run in groups of their own, so the signal
// that ends the program does not reach them. While the screens run, SIGINT,
// SIGTERM and SIGHUP go to the current screen instead, which lets a running
// operation end with the node whole before the program quits.
void OnQuitSignal(int sig) {
  proc::KillChildGroups();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installs OnQuitSignal for the quit signals not ignored by the caller, and
// puts the previous handlers back when it goes.
class QuitSignals {
 public:
  QuitSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kQuitSignals) {
      ::sigaction(sig, nullptr, &previous_[sig]);
      if (previous_[sig].sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
    }
  }
  ~QuitSignals() {
    for (int sig : kQuitSignals) ::sigaction(sig, &previous_[sig], nullptr);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  struct sigaction previous_[NSIG] {};
};

}  // namespace

Error RunUI(std::shared_ptr<NodeEnv> env, bool ascii, bool plain) {
  // Checked before the menu is built so that a pipe gets the message at once.
  if (!::isatty(STDIN_FILENO)) return Error("standard input is not a terminal");
  if (!::isatty(STDOUT_FILENO)) return Error("standard output is not a terminal");
  // When another run holds the lock, that run does the rollback.
  std::string notice;
  {
    sigset_t quitting;
    sigset_t saved;
    sigemptyset(&quitting);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&quitting, sig);
    ::pthread_sigmask(SIG_BLOCK, &quitting, &saved);
    notice = RecoverUnlessBusy(*env);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  ApplyTerminalLook(ascii);
  const bool line_mode = UsePlainMode(plain, std::getenv("TERM"));
  QuitSignals quit;
  Error result;
  // Warnings and debug echoes of background work would land inside the
  // screen: while the UI owns the terminal they go to a log file.
  DiagnosticsToFile diagnostics{std::string(cloud::kDebugLogDir)};
  int signal = 0;
  {
    tui::PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO, line_mode);
    auto menu = screens::NewMainMenu(env);
    menu->notice = notice;
    tui::ProgramOptions options;
    options.plain = line_mode;
    tui::Program program(terminal, std::make_unique<ScreenRouter>(env, std::move(menu)), options);
    result = program.Run();
    signal = program.ReceivedSignal();
  }
  // Background commands the operator walked away from (a status query) may
  // still have children running: they go with the UI.
  proc::KillChildGroups();
  // The log is named where the operator sees it, unless the session hung up.
  if (const std::string log = diagnostics.End(); !log.empty() && signal != SIGHUP) {
    std::fprintf(stderr, "Warnings and diagnostics of this session were written to %s\n", log.c_str());
  }
  // A program left by a signal ends by it, as it would have without the
  // screens (and writes nothing to a terminal that hung up).
  if (signal != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  return result;
}

}  // namespace varo
