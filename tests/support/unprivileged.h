// Runs a piece of a test as the unprivileged user nobody, for the paths that
// root never meets (a file it may not read, a directory it may not write):
// the suite runs as root, which file modes do not stop.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace varo::testsupport {

inline constexpr uid_t kNobody = 65534;

// Runs `fn` in a forked child that has dropped to uid and gid 65534 with no
// supplementary groups, and returns the text it returned. A child that could
// not drop its privileges, or did not end normally, is a test failure (and
// yields "").
inline std::string RunUnprivileged(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int status = 3;
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::geteuid() == kNobody) {
      const std::string out = fn();
      status = 0;
      for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) {
          status = 4;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the unprivileged child failed (status " << status << ")";
    return "";
  }
  return out;
}

}  // namespace varo::testsupport
