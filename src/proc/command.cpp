#include "proc/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "proc/child_groups.h"
#include "proc/lines.h"

extern char** environ;

namespace varo::proc {

namespace {

constexpr std::chrono::milliseconds kWaitSlice{50};

// The regular-file test matters because access with X_OK also succeeds on a directory that can be
// searched.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The device secrets that decrypt credential files: no child (docker,
// compose, gunzip) has any use for them, so none receives them.
bool IsWithheld(const std::string& key) { return key == "DEVICE_SS" || key == "DEVICE_SN"; }

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  auto key_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    std::string key = key_of(kv);
    if (IsWithheld(key)) continue;
    bool overridden = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) { return key_of(x) == key; });
    if (!overridden) out.push_back(std::move(kv));
  }
  // Later extra entries win over earlier ones with the same key.
  for (std::size_t i = 0; i < extra.size(); ++i) {
    std::string key = key_of(extra[i]);
    if (IsWithheld(key)) continue;
    bool later = std::any_of(extra.begin() + static_cast<long>(i) + 1, extra.end(),
                             [&](const std::string& x) { return key_of(x) == key; });
    if (!later) out.push_back(extra[i]);
  }
  return out;
}

// The pointers refer into `v`, so it must outlive the result and stay unmodified; the closing null
// marks the end of the array for posix_spawn.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string SignalName(int sig) {
  const char* d = ::sigdescr_np(sig);
  std::string s = d ? d : "signal " + std::to_string(sig);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error StatusError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? Error() : Error("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + SignalName(WTERMSIG(status)));
  return Error("exit status unknown");
}

// What the new child does between vfork and exec, with only system calls
// (it runs in the parent's memory, whose other threads may hold locks): its
// own process group, default handling of every signal and an empty signal
// mask whatever the parent set up for itself, death with the parent (a
// SIGKILL or the OOM killer of this program leaves no docker behind), the
// given standard streams and no other descriptor. A failure before the
// program runs is reported as its errno on `report`.
[[noreturn]] void ReportAndExit(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void ChildSetup(const std::string& path, char* const argv[], char* const envp[], const int streams[3],
                             int report, pid_t parent) {
  auto fail = [report](int err) { ReportAndExit(report, err); };
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);  // glibc's own signals refuse: fine
  }
  if (::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent may have ended before the line above: then nothing would
  // send the signal.
  if (::getppid() != parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    int fd = streams[target];
    if (fd < 0) {
      fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail(errno);
      if (fd != target && (::dup2(fd, target) < 0 || ::close(fd) != 0)) fail(errno);
    } else if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);  // keep it across exec
    } else if (::dup2(fd, target) < 0) {
      fail(errno);
    }
  }
  // Everything else closes, the report pipe at exec (it is close-on-exec).
  if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path.c_str(), argv, envp);
  ReportAndExit(report, errno);
}

// Every signal blocked in the calling thread while it lives: no handler of
// this program may run in a child before its exec.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Starts the program in a new child; the child's pid, or the errno of what
// failed (in the child before its program ran, too).
Result<pid_t> StartChild(const std::string& path, char* const argv[], char* const envp[], const int streams[3]) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError("fork/exec", path, errno);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  // Below 3 the report end would be a standard stream of the child.
  for (UniqueFd* end : {&readEnd, &writeEnd}) {
    if (end->get() < 3) {
      const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return SystemError("fork/exec", path, errno);
      end->reset(moved);
    }
  }
  const pid_t parent = ::getpid();
  const int report = writeEnd.get();
  pid_t pid;
  {
    // vfork: the child borrows this process's memory until its exec (this
    // thread waits meanwhile), so a start costs the same however large the
    // program has grown; a fork would copy its page tables.
    AllSignalsBlocked blocked;
    pid = ::vfork();
    if (pid == 0) ChildSetup(path, argv, envp, streams, report, parent);
  }
  if (pid < 0) return SystemError("fork/exec", path, errno);
  writeEnd.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(readEnd.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == 0) return pid;  // the report pipe closed at exec
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return SystemError("fork/exec", path, n == static_cast<ssize_t>(sizeof err) ? err : EPIPE);
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  Error not_found("exec: \"" + name + "\": executable file not found in $PATH", ErrorKind::kNotFound);
  if (name.empty()) return not_found;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Error("exec: \"" + name +
                     "\": " + (::access(name.c_str(), F_OK) == 0 ? "permission denied" : "no such file or directory"),
                 ErrorKind::kNotFound);
  }
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty or relative element would search the working directory (or
    // one below it), where anybody may have left a program of that name.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return not_found;
}

Cmd::Cmd(Context ctx, std::string program, std::vector<std::string> args)
    : ctx_(std::move(ctx)), program_(std::move(program)), args_(std::move(args)) {}

// A failed Start leaves pid_ at -1 or has already reaped the child, so neither case is reaped
// here.
Cmd::~Cmd() {
  if (pid_ > 0 && !waited_) Reap(SIGKILL);
}

int Cmd::Reap(int sig) {
  // The group signal must go out while the leader is unreaped: until then its pid, and so the
  // group's number, cannot be taken by another process.
  if (sig != 0) ::kill(-pid_, sig);
  // Forgotten before the pid is freed for reuse by the kernel.
  UnregisterChildGroup(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  waited_ = true;
  return status;
}

Result<UniqueFd> Cmd::StdoutPipe() {
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  stdout_fd = p->write.get();
  child_ends_.push_back(std::move(p->write));
  return std::move(p->read);
}

Result<UniqueFd> Cmd::StderrPipe() {
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  stderr_fd = p->write.get();
  child_ends_.push_back(std::move(p->write));
  return std::move(p->read);
}

Error Cmd::Start() {
  if (pid_ > 0) return Error("exec: already started");
  if (Error e = ctx_.Err()) {
    child_ends_.clear();
    return e;
  }
  auto path = LookPath(program_);
  if (!path.ok()) {
    child_ends_.clear();
    return path.error();
  }
  std::vector<std::string> argv_s;
  argv_s.push_back(program_);
  argv_s.insert(argv_s.end(), args_.begin(), args_.end());
  std::vector<std::string> env_s = ChildEnvironment(env);
  auto argv = CStrings(argv_s);
  auto envp = CStrings(env_s);

  const int streams[3] = {stdin_fd, stdout_fd, stderr_fd};
  auto started = StartTrackedChild([&] { return StartChild(*path, argv.data(), envp.data(), streams); });
  child_ends_.clear();
  if (!started.ok()) return started.error();
  pid_ = started->pid;
  if (!started->tracked) {
    Reap(SIGKILL);
    return Error("exec: too many child processes");
  }
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pfd >= 0) {
    ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
    pidfd_.reset(pfd);
  }
  return Error();
}

Error Cmd::Wait() {
  if (pid_ <= 0) return Error("exec: not started");
  if (waited_) return Error("exec: Wait was already called");
  bool killed = false;
  for (;;) {
    if (ctx_.Done()) {
      ::kill(-pid_, SIGKILL);
      killed = true;
      break;
    }
    auto slice = kWaitSlice;
    if (auto left = ctx_.Remaining()) {
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*left));
    }
    if (pidfd_.valid()) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(slice.count())) > 0) break;
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        break;
      }
      std::this_thread::sleep_for(std::min(slice, std::chrono::milliseconds(10)));
    }
  }
  const int status = Reap(0);
  if (status == -1) return SystemError("wait", "", ECHILD);
  pidfd_.reset();
  Error err = StatusError(status);
  if (killed && err) {
    Error ce = ctx_.Err();
    if (ce) return ce;
  }
  return err;
}

Error Cmd::Run() {
  if (Error e = Start()) return e;
  return Wait();
}

Result<std::string> Cmd::Output() {
  auto r = StdoutPipe();
  if (!r.ok()) return r.error();
  UniqueFd out = std::move(*r);
  if (Error e = Start()) return e;
  std::string text;
  // Read to the end before Wait: a child blocked on a full pipe would never exit.
  Error read_err = ReadAll(ctx_, out.get(), text);
  // Closed before Wait so that, after a failed read, a child still writing gets SIGPIPE instead of
  // blocking.
  out.reset();
  Error err = Wait();
  if (err) return err;
  if (read_err) return read_err;
  return text;
}

CombinedResult Cmd::CombinedOutput() {
  CombinedResult res;
  auto p = MakePipe();
  if (!p.ok()) {
    res.err = p.error();
    return res;
  }
  stdout_fd = stderr_fd = p->write.get();
  child_ends_.push_back(std::move(p->write));
  UniqueFd out = std::move(p->read);
  if (Error e = Start()) {
    res.err = e;
    return res;
  }
  Error read_err = ReadAll(ctx_, out.get(), res.output);
  out.reset();
  res.err = Wait();
  if (!res.err && read_err) res.err = read_err;
  return res;
}

}  // namespace varo::proc
