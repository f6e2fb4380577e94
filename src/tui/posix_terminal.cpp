#include "tui/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace varo::tui {

// Alternate screen, hidden cursor, no automatic wrap, bracketed paste, clear.
const char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2004h\x1b[H\x1b[2J";
// Clear (for consoles without an alternate screen), then undo the above.
const char kLeaveScreen[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";

namespace {

// State shared with the signal handlers. Only async-signal-safe calls touch
// it from there.
struct Saved {
  std::atomic<bool> active{false};
  // The terminal hung up (SIGHUP or the end of its input): nothing more is
  // written to it, not even the bytes that give the screen back (its modes
  // are still put back, which writes nothing).
  std::atomic<bool> hung_up{false};
  int in_fd = 0;
  int out_fd = 1;
  termios original{};
  termios raw{};  // in line mode: the line discipline's modes, echo as last set
  // Line mode: the screen is never taken, so nothing is written to take it
  // or give it back.
  bool line_mode = false;
  int winch_pipe[2] = {-1, -1};
};
Saved g_saved;

constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Reported to Wait instead of ending the program, each as one byte on the
// self-pipe: the screen decides when the program ends.
struct QuitSignal {
  int sig;
  char byte;
};
constexpr QuitSignal kQuitSignals[] = {{SIGINT, 'I'}, {SIGTERM, 'T'}, {SIGHUP, 'H'}};
struct sigaction g_previous[NSIG];
struct sigaction g_previous_winch;
struct sigaction g_previous_tstp;
struct sigaction g_previous_cont;

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return;  // the terminal is gone; nothing more to do
  }
}

// Gives the terminal back. Async-signal-safe; acts only once per Start.
void RestoreTerminal() {
  if (!g_saved.active.exchange(false)) return;
  if (!g_saved.hung_up.load() && !g_saved.line_mode) {
    WriteAll(g_saved.out_fd, kLeaveScreen, sizeof(kLeaveScreen) - 1);
  }
  ::tcsetattr(g_saved.in_fd, TCSANOW, &g_saved.original);
}

void OnFatalSignal(int sig) {
  const int saved_errno = errno;
  RestoreTerminal();
  // Let the signal do what it would have done without us.
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void OnQuitSignal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGHUP) g_saved.hung_up.store(true);
  for (const QuitSignal& q : kQuitSignals) {
    if (q.sig != sig) continue;
    [[maybe_unused]] auto n = ::write(g_saved.winch_pipe[1], &q.byte, 1);
  }
  errno = saved_errno;
}

void OnWindowChange(int) {
  const int saved_errno = errno;
  const char b = 'w';
  [[maybe_unused]] auto n = ::write(g_saved.winch_pipe[1], &b, 1);
  errno = saved_errno;
}

void OnStop(int);

// Takes the terminal again after a stop (ours or SIGSTOP), and has the loop
// paint the whole screen, which the shell has drawn over meanwhile.
void TakeTerminalBack() {
  if (!g_saved.active.load()) return;
  ::tcsetattr(g_saved.in_fd, TCSADRAIN, &g_saved.raw);
  if (!g_saved.line_mode) WriteAll(g_saved.out_fd, kEnterScreen, sizeof(kEnterScreen) - 1);
  const char b = 'c';
  [[maybe_unused]] auto n = ::write(g_saved.winch_pipe[1], &b, 1);
}

void CatchStop() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl+Z from the shell's side or `kill -TSTP`: the terminal is given back
// as the shell left it, then the process stops as it would have.
void OnStop(int) {
  const int saved_errno = errno;
  if (g_saved.active.load()) {
    if (!g_saved.line_mode) WriteAll(g_saved.out_fd, kLeaveScreen, sizeof(kLeaveScreen) - 1);
    ::tcsetattr(g_saved.in_fd, TCSADRAIN, &g_saved.original);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  // Stops here until SIGCONT; in a process group without a shell to resume
  // it (an orphaned one) the kernel discards the stop and this goes straight on.
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  CatchStop();
  TakeTerminalBack();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalBack();
  errno = saved_errno;
}

void MakeRaw(termios& raw) {
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
}

bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  return true;
}

void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

void Drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// Empties the self-pipe: a resize (or a repaint after SIGCONT) and the
// first quit signal in it.
void DrainSignals(int fd, Terminal::Event& ev) {
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      bool quit = false;
      for (const QuitSignal& q : kQuitSignals) {
        if (q.byte != buf[i]) continue;
        quit = true;
        if (ev.signal == 0) ev.signal = q.sig;
      }
      if (!quit) ev.resized = true;
    }
  }
}

void InstallHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) {
    ::sigaction(sig, nullptr, &g_previous[sig]);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (g_previous[sig].sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction quit {};
  quit.sa_handler = OnQuitSignal;
  quit.sa_flags = SA_RESTART;
  sigemptyset(&quit.sa_mask);
  for (const QuitSignal& q : kQuitSignals) {
    ::sigaction(q.sig, nullptr, &g_previous[q.sig]);
    if (g_previous[q.sig].sa_handler == SIG_IGN) continue;
    ::sigaction(q.sig, &quit, nullptr);
  }
  struct sigaction winch {};
  winch.sa_handler = OnWindowChange;
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, &g_previous_winch);
  ::sigaction(SIGTSTP, nullptr, &g_previous_tstp);
  if (g_previous_tstp.sa_handler != SIG_IGN) CatchStop();
  struct sigaction cont {};
  cont.sa_handler = OnContinue;
  cont.sa_flags = SA_RESTART;
  sigemptyset(&cont.sa_mask);
  ::sigaction(SIGCONT, &cont, &g_previous_cont);
}

void RemoveHandlers() {
  for (int sig : kFatalSignals) ::sigaction(sig, &g_previous[sig], nullptr);
  for (const QuitSignal& q : kQuitSignals) ::sigaction(q.sig, &g_previous[q.sig], nullptr);
  ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
  ::sigaction(SIGTSTP, &g_previous_tstp, nullptr);
  ::sigaction(SIGCONT, &g_previous_cont, nullptr);
}

}  // namespace

PosixTerminal::PosixTerminal(int in_fd, int out_fd, bool line_mode)
    : in_fd_(in_fd), out_fd_(out_fd), line_mode_(line_mode) {}

PosixTerminal::~PosixTerminal() { Stop(); }

Error PosixTerminal::Start() {
  if (started_) return {};
  if (!::isatty(in_fd_)) return Error("standard input is not a terminal");
  if (!::isatty(out_fd_)) return Error("standard output is not a terminal");
  if (g_saved.active.load()) return Error("the terminal is already in use");

  termios original{};
  if (::tcgetattr(in_fd_, &original) != 0) return SystemError("tcgetattr", "", errno);
  if (!MakePipe(wake_pipe_) || !MakePipe(g_saved.winch_pipe)) {
    const int err = errno;
    ClosePipe(wake_pipe_);
    ClosePipe(g_saved.winch_pipe);
    return SystemError("pipe", "", err);
  }

  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(RestoreTerminal); });

  g_saved.in_fd = in_fd_;
  g_saved.out_fd = out_fd_;
  g_saved.original = original;
  g_saved.hung_up.store(false);
  input_closed_ = false;
  InstallHandlers();

  g_saved.line_mode = line_mode_;
  termios raw = original;
  if (line_mode_) {
    // Lines edited by the terminal's own line discipline, echoed; Ctrl+C
    // raises SIGINT, which Wait reports like the other quit signals.
    raw.c_iflag |= ICRNL;
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  } else {
    MakeRaw(raw);
  }
  g_saved.raw = raw;
  g_saved.active.store(true);
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
    const int err = errno;
    g_saved.active.store(false);
    RemoveHandlers();
    ClosePipe(wake_pipe_);
    ClosePipe(g_saved.winch_pipe);
    return SystemError("tcsetattr", "", err);
  }
  started_ = true;
  if (!line_mode_) Write(kEnterScreen);
  return {};
}

void PosixTerminal::SetEcho(bool on) {
  if (!started_ || !line_mode_) return;
  const bool echoing = (g_saved.raw.c_lflag & ECHO) != 0;
  if (echoing == on) return;
  if (on) {
    g_saved.raw.c_lflag |= ECHO;
  } else {
    g_saved.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  ::tcsetattr(in_fd_, TCSANOW, &g_saved.raw);
}

void PosixTerminal::Stop() {
  if (!started_) return;
  started_ = false;
  RestoreTerminal();
  RemoveHandlers();
  ClosePipe(wake_pipe_);
  ClosePipe(g_saved.winch_pipe);
}

Size PosixTerminal::GetSize() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};  // 0 x 0 on many serial consoles: the loop treats it as unknown
}

void PosixTerminal::Write(std::string_view bytes) {
  if (g_saved.hung_up.load()) return;
  WriteAll(out_fd_, bytes.data(), bytes.size());
}

Terminal::Event PosixTerminal::Wait(std::chrono::milliseconds timeout) {
  Event ev;
  // Input that has ended is not polled again (it would report the end at
  // every call).
  pollfd fds[3] = {{input_closed_ ? -1 : in_fd_, POLLIN, 0},
                   {g_saved.winch_pipe[0], POLLIN, 0},
                   {wake_pipe_[0], POLLIN, 0}};
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
  const int n = ::poll(fds, 3, ms);
  if (n <= 0) return ev;  // time-out or a signal
  if (fds[1].revents & POLLIN) DrainSignals(fds[1].fd, ev);
  if (fds[2].revents & POLLIN) Drain(fds[2].fd);
  if (fds[0].revents & POLLIN) {
    char buf[65536];
    const ssize_t r = ::read(in_fd_, buf, sizeof buf);
    if (r > 0) ev.input.assign(buf, static_cast<size_t>(r));
    else if (r == 0 || (errno != EINTR && errno != EAGAIN)) ev.closed = true;
  } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ev.closed = true;
  }
  if (ev.closed) {
    input_closed_ = true;
    g_saved.hung_up.store(true);
  }
  return ev;
}

void PosixTerminal::Wake() {
  const char b = 'w';
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
}

}  // namespace varo::tui
