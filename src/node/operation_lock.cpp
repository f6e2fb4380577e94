#include "node/operation_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/error_catalog.h"
#include "core/file_util.h"

namespace varo {

namespace {

// What this process holds of one lock file: the open file, which thread
// holds it and how many nested acquisitions are outstanding.
struct FileHold {
  int fd = -1;
  std::thread::id owner;
  int depth = 0;
};

// Every lock file this process holds, by path. Process state on purpose: it
// mirrors the flocks, which belong to the process, not to any one
// environment; two environments with different lock files hold them apart.
struct ProcessHold {
  std::mutex mu;
  std::map<std::string, FileHold, std::less<>> files;
};

ProcessHold& Hold() {
  static ProcessHold hold;
  return hold;
}

Error HeldBy(const std::string& path, std::string_view holder) {
  std::string who = holder.empty() ? "another process" : fmt::format("process {}", holder);
  return CodedError("E9004", fmt::format("{} holds {}", who, path));
}

// The lock file could not be used at all (not root, /run missing).
Error NotTaken(const Error& cause) {
  return CodedError(kErrUnknown, "cannot take the operation lock: " + cause.message());
}

// How long a refused run waits for the holder to name itself. A holder
// writes its id right after taking the lock and clears it right before
// letting go, so only a holder that never writes one (an operator's
// flock(1), say) makes a refused run wait this long.
constexpr std::chrono::milliseconds kNameWait{2000};
constexpr std::chrono::milliseconds kNameRetry{5};

// The id of the live process recorded in the lock file, "" when there is
// none yet: the file is empty (the holder has not written it, or is
// letting go), half written (no line end yet), or names a process that
// has ended (a killed holder's id, before the next holder replaced it).
std::string RecordedHolder(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 1 || buf[n - 1] != '\n') return {};
  std::string_view text(buf, static_cast<std::size_t>(n - 1));
  long pid = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || ptr != text.data() + text.size() || pid <= 0) return {};
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {};
  return std::string(text);
}

// flock(fd) without waiting, or, while another holds it, the holder's id
// once it is readable. Retries the lock while the id is missing, so a
// holder that lets go in the meantime leaves the lock to this run.
// Returns 0 when taken, else the errno of flock (`holder` set for
// EWOULDBLOCK, "" when the holder never named itself).
int LockOrNameHolder(int fd, std::string& holder) {
  const auto giveUp = std::chrono::steady_clock::now() + kNameWait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    holder = RecordedHolder(fd);
    if (!holder.empty() || std::chrono::steady_clock::now() >= giveUp) return EWOULDBLOCK;
    std::this_thread::sleep_for(kNameRetry);
  }
}

}  // namespace

OperationLock& OperationLock::operator=(OperationLock&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = other.held_;
    path_ = std::move(other.path_);
    other.held_ = false;
  }
  return *this;
}

void OperationLock::Release() {
  if (!held_) return;
  held_ = false;
  ProcessHold& process = Hold();
  std::lock_guard<std::mutex> guard(process.mu);
  auto it = process.files.find(path_);
  if (it == process.files.end()) return;
  FileHold& hold = it->second;
  if (--hold.depth > 0) return;
  // Clear the recorded id first so that nobody is named after we are gone.
  if (::ftruncate(hold.fd, 0) != 0) {
    // The lock still goes with the descriptor; a stale id is harmless.
  }
  ::close(hold.fd);
  process.files.erase(it);
}

Result<OperationLock> AcquireOperationLock(const std::string& lockPath) {
  return TryAcquireOperationLock(lockPath, nullptr);
}

Result<OperationLock> AcquireOperationLockWithin(const std::string& lockPath, const Context& ctx,
                                                 std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kRetry{200};
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  while (true) {
    bool busy = false;
    auto lock = TryAcquireOperationLock(lockPath, &busy);
    if (lock.ok() || !busy) return lock;
    const auto left = giveUp - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0) || ctx.Done()) return lock;
    ctx.SleepFor(std::min<std::chrono::steady_clock::duration>(kRetry, left));
  }
}

Result<OperationLock> TryAcquireOperationLock(const std::string& path, bool* busy) {
  if (busy) *busy = false;
  ProcessHold& process = Hold();
  std::lock_guard<std::mutex> guard(process.mu);
  if (auto it = process.files.find(path); it != process.files.end()) {
    FileHold& hold = it->second;
    if (hold.owner != std::this_thread::get_id()) {
      if (busy) *busy = true;
      return HeldBy(path, std::to_string(::getpid()));
    }
    ++hold.depth;
    OperationLock lock;
    lock.held_ = true;
    lock.path_ = path;
    return lock;
  }
  // Close-on-exec: a Docker command started under the lock must not keep
  // it after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return NotTaken(SystemError("open", path, errno));
  std::string holder;
  if (int err = LockOrNameHolder(fd, holder); err != 0) {
    ::close(fd);
    if (err == EWOULDBLOCK) {
      if (busy) *busy = true;
      return HeldBy(path, holder);
    }
    return NotTaken(SystemError("flock", path, err));
  }
  // Emptied first, then written whole: a reader takes only a complete line
  // naming a live process, so it never names a killed holder or half an id.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock is ours all the same; only the holder's name is missing.
  }
  process.files[path] = FileHold{fd, std::this_thread::get_id(), 1};
  OperationLock lock;
  lock.held_ = true;
  lock.path_ = path;
  return lock;
}

}  // namespace varo
