/*
 * Does the wizard's work on credential files and delivers its delayed messages. Two functions
 * return commands that produce a message later, tagged with the screen and a running number so
 * that the receiver can drop outdated ones. The other two write a temporary file at once and
 * return its path or an error, the public key going through the general writer. After a success
 * the file stays on disk, and removing it is up to the caller.
 */
#include "screens/wizard/install_wizard_credentials.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "content/embedded.h"
#include "core/file_util.h"
#include "device/credential_file.h"

namespace varo::screens {
namespace {

// $TMPDIR, else /tmp.
std::string TempDir() {
  // A variable that is set but empty counts as unset; otherwise the file's path would begin at the
  // root directory.
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace

tui::Cmd clearErrorAfter(std::chrono::milliseconds d, ScreenId screen, std::uint64_t error) {
  return tui::Tick(d, [screen, error](std::chrono::system_clock::time_point) -> tui::Msg {
    return clearErrorMsg{screen, error};
  });
}

tui::Cmd validateChosenFile(ScreenId screen, std::uint64_t request, std::string path, AuthMethod method,
                            SystemSources sources) {
  // The task runs after this call has returned, so it owns its path, method and sources instead of
  // referring to the caller's.
  return tui::Cmd([screen, request, path = std::move(path), method = std::move(method),
                   sources = std::move(sources)]() -> tui::Msg {
    Error e = ValidateAuthFile(path, method, sources);
    return fileValidatedMsg{screen, request, method, path, e ? e.message() : std::string()};
  });
}

Result<std::string> writeTemporaryCredential(std::string_view pattern, std::string_view bytes) {
  // "varo-public-masterKey-*.bin" splits into "varo-public-masterKey-" and ".bin", which makes
  // "varo-public-masterKey-XXXXXX.bin" in the temporary directory. A pattern without a star
  // becomes the prefix as a whole, with no suffix.
  const size_t star = pattern.find('*');
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  std::string path = TempDir() + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
  // mkstemps creates the file exclusively (O_EXCL) with mode 0600.
  const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return SystemError("create temporary file", path, errno);
  size_t done = 0;
  // One write may take only part of the bytes, so the loop goes on from `done`. An interrupted
  // call is repeated. Empty input skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return SystemError("write temporary file", path, err);
    }
    done += static_cast<size_t>(n);
  }
  // The descriptor is closed even when fsync fails, and the first error of the two is the one
  // reported.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return SystemError("write temporary file", path, err);
  }
  return path;
}

Result<std::string> writePublicCredential() {
  return writeTemporaryCredential("varo-public-masterKey-*.bin", content::PublicMasterKey());
}

}  // namespace varo::screens
