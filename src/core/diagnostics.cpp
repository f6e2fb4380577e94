/*
 * Routes diagnostic text through one process-wide Sink, guarded by its mutex. While no redirection
 * is active, WriteDiagnostic writes straight to standard error. A DiagnosticsToFile object
 * switches the sink to a log file, which the first diagnostic opens, or to a memory buffer when
 * the opening fails. End switches back, closes the file and prints what the buffer holds.
 */
#include "core/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "core/file_util.h"
#include "core/redact.h"

namespace varo {
namespace {

// Bytes beyond this limit are cut off, which bounds memory during a long session.
constexpr size_t kMemoryLimit = 64 * 1024;

struct Sink {
  std::mutex mu;
  bool redirected = false;
  std::string dir;
  int fd = -1;
  bool openFailed = false;
  bool wroteFile = false;
  std::string kept;  // when the file cannot be used
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried and a short one continues with the rest. Any other failure
    // drops the remaining text without a report.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A folder of this user that no one else can write, so that the log's name
// in it cannot be taken over by anyone else.
bool PrivateFolder(const std::string& dir) {
  // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int OpenLog(const std::string& dir) {
  if (MkdirAll(dir, 0755) || !PrivateFolder(dir)) return -1;
  const std::string path = dir + "/" + std::string(kDiagnosticsLogName);
  // O_NONBLOCK keeps the open from hanging if a FIFO has this name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                        0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The checks use the descriptor, so they apply to the very file that was opened. A link count
  // other than 1 means the file also has another name.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string SessionLine() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return "--- " + std::string(stamp) + " pid " + std::to_string(::getpid()) + "\n";
}

}  // namespace

void WriteDiagnostic(std::string_view text) {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.redirected) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // The log outlives the session: Docker's lines go in with secrets masked.
  const std::string masked = RedactSecrets(text);
  // text now views masked, which must therefore live until the function ends.
  text = masked;
  if (s.fd < 0 && !s.openFailed) {
    s.fd = OpenLog(s.dir);
    // Remembered so that a failed open is not tried again for each diagnostic; the constructor
    // clears it for the next redirection.
    s.openFailed = s.fd < 0;
    if (s.fd >= 0) WriteAll(s.fd, SessionLine());
  }
  if (s.fd >= 0) {
    WriteAll(s.fd, text);
    s.wroteFile = true;
  } else if (s.kept.size() < kMemoryLimit) {
    s.kept.append(text.substr(0, kMemoryLimit - s.kept.size()));
  }
}

DiagnosticsToFile::DiagnosticsToFile(std::string dir) {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.redirected = true;
  s.dir = std::move(dir);
  s.openFailed = s.wroteFile = false;
  s.kept.clear();
}

DiagnosticsToFile::~DiagnosticsToFile() { End(); }

std::string DiagnosticsToFile::End() {
  // Makes a second call harmless, such as the destructor's after an explicit End; it returns empty
  // text.
  if (!active_) return "";
  active_ = false;
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.redirected = false;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  if (!s.kept.empty()) {
    std::fwrite(s.kept.data(), 1, s.kept.size(), stderr);
    std::fflush(stderr);
    s.kept.clear();
  }
  return s.wroteFile ? s.dir + "/" + std::string(kDiagnosticsLogName) : "";
}

}  // namespace varo
