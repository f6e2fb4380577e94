/*
 * Closes owned descriptors and creates close-on-exec pipes whose two ends are handed back with
 * separate owners.
 */
#include "proc/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varo::proc {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError("pipe", "", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace varo::proc
