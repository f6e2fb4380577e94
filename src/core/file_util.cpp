/*
 * Reads files under a size limit, creates directory trees and replaces files atomically. Reads by
 * path open and check the file, then hand the descriptor to ReadOpenFile, which enforces the limit
 * on the bytes that really arrive. WriteFileWithSync only wraps its bytes in a callback;
 * WriteFileWithSyncFrom does the work, in the order temporary file, mode and owner, content,
 * flush, rename, directory flush. Callers that pass pending_dirs must do that last step
 * themselves.
 */
#include "core/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace varo {

namespace {

// Closes a descriptor on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up so that the destructor does not close it a second time. The writer
  // needs this to see the result of close, which can report a late write error.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

mode_t CurrentUmask() {
  // umask can only be read by setting it; restore at once. Reading
  // /proc/self/status would avoid the race but is not always mounted.
  static std::atomic<int> cached{-1};
  int v = cached.load();
  if (v < 0) {
    mode_t m = ::umask(022);
    ::umask(m);
    cached.store(static_cast<int>(m));
    v = static_cast<int>(m);
  }
  return static_cast<mode_t>(v);
}

std::string TempName(const std::string& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  // Stays in the target's directory because rename cannot cross file systems. For /etc/a.conf,
  // process 12 and number 345 this gives /etc/.a.conf.tmp12-345.
  return dir + "/." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
}

// Follows a symbolic link at `path` so the write replaces the link's target
// (WriteOptions::follow_link).
std::string ResolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    // realpath fails on a dangling link; the path is then returned unchanged and the write
    // replaces the link itself.
    if (::realpath(path.c_str(), buf)) return buf;
  }
  return path;
}

}  // namespace

// Drops the whole run of slashes before the last element: "/a//b" gives "/a". When the run reaches
// the start, as in "/a", the answer is "/" rather than an empty string.
std::string DirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  while (pos > 0 && path[pos - 1] == '/') --pos;
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto pos = p.find_last_of('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

// lstat does not follow a link, so a dangling one counts as existing. The two checks below use
// stat and judge the link's target.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

Error TooLarge(const std::string& path) { return Error("read " + path + ": file too large"); }

// Reads an open file to its end, failing once it exceeds `max_bytes`.
Result<std::string> ReadOpenFile(int fd, const struct stat& st, const std::string& path, std::size_t max_bytes) {
  std::string out;
  // The size is only a hint for the allocation: a file may grow, and many /proc files report 0, so
  // the loop reads until end of file.
  if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    // Checked before appending, so the result never passes the limit. With max_bytes 4096, 4096
    // bytes are accepted and a 4097th fails the read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return TooLarge(path);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  return ReadOpenFile(fd.get(), st, path, max_bytes);
}

namespace {

Result<std::string> ReadRegular(const std::string& path, std::size_t max_bytes, int extra_flags) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It changes
  // nothing for the regular file that is then read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
  if (fd.get() < 0) {
    if (errno == ELOOP && (extra_flags & O_NOFOLLOW)) return Error("open " + path + ": is a symbolic link");
    return SystemError("open", path, errno);
  }
  struct stat st;
  // Type and size are taken from the open descriptor, not the path, so they describe the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return TooLarge(path);
  return ReadOpenFile(fd.get(), st, path, max_bytes);
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  return ReadRegular(path, max_bytes, 0);
}

Result<std::string> ReadNodeFile(const std::string& path, std::size_t max_bytes) {
  return ReadRegular(path, max_bytes, O_NOFOLLOW);
}

// Reads from the descriptor's current offset and leaves closing it to the caller.
Result<std::string> ReadOpenDescriptor(int fd, const std::string& path, std::size_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SystemError("stat", path, errno);
  return ReadOpenFile(fd, st, path, max_bytes);
}

Error MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return SystemError("mkdir", path, ENOENT);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  // Parents come first: for "/a/b/c" with only "/a" present, the recursion creates "/a/b" before
  // this level makes "c".
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  // EEXIST can mean that another process created the path since the stat above; the next stat
  // accepts it only if it is a directory.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return SystemError("mkdir", path, errno);
  }
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return SystemError("mkdir", path, ENOTDIR);
  }
  return Error();
}

void SyncDirectory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Error WriteFileWithSync(const std::string& path, std::string_view data, mode_t mode, const WriteOptions& options) {
  return WriteFileWithSyncFrom(
      path, mode,
      [&](int fd) -> Error {
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
          ssize_t n = ::write(fd, p, left);
          if (n < 0) {
            if (errno == EINTR) continue;
            return SystemError("write", path, errno);
          }
          p += n;
          left -= static_cast<std::size_t>(n);
        }
        return Error();
      },
      options);
}

Error WriteFileWithSyncFrom(const std::string& path, mode_t mode, const std::function<Error(int fd)>& fill,
                            const WriteOptions& options) {
  const std::string target = options.follow_link ? ResolveTarget(path) : path;
  // lstat: only a regular file at the path itself passes on its mode and
  // owner. A link (not followed), FIFO or device is replaced like a missing
  // file, and the rename below swaps the entry itself, never what it names.
  struct stat old;
  bool existed = ::lstat(target.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return SystemError("open", path, EISDIR);
  existed = existed && S_ISREG(old.st_mode);

  const std::string tmp = TempName(target);
  // O_EXCL refuses a name already taken, links included, and 0600 keeps the file private until
  // final_mode is set.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return SystemError("open", path, errno);
  bool keep_tmp = false;
  // Removes the temporary file on every early return below. keep_tmp turns true only after the
  // rename, when the temporary name is gone.
  struct Cleanup {
    const std::string& name;
    bool& keep;
    ~Cleanup() {
      if (!keep) ::unlink(name.c_str());
    }
  } cleanup{tmp, keep_tmp};

  // exact_mode wins, then the old file's mode, then mode less the umask: 0666 with umask 022 gives
  // 0644. It is set with fchmod, which the umask does not cut.
  const mode_t final_mode = options.exact_mode ? (mode & 07777)
                            : existed          ? (old.st_mode & 07777)
                                               : (mode & 07777 & ~CurrentUmask());
  if (::fchmod(fd.get(), final_mode) != 0) return SystemError("chmod", path, errno);
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) return SystemError("chown", path, errno);
    // chown clears set-id bits; put the recorded mode back.
    if (::fchmod(fd.get(), final_mode) != 0) return SystemError("chmod", path, errno);
  }

  if (Error e = fill(fd.get())) return e;
  // The content must reach storage before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd.get()) != 0) return SystemError("sync", path, errno);
  if (::close(fd.release()) != 0) return SystemError("close", path, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return SystemError("rename", path, errno);
  keep_tmp = true;

  // Flush the directory entry so the rename itself survives a power loss.
  if (options.pending_dirs) {
    // Uses target, not path: with a followed link, the renamed entry lies in the directory of the
    // link's target.
    options.pending_dirs->insert(DirName(target));
  } else {
    SyncDirectory(DirName(target));
  }
  return Error();
}

}  // namespace varo
