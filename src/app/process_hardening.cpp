#include "app/process_hardening.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace varo {

void HardenProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // Not dumpable: no core file, and /proc/<pid>/mem, environ and ptrace are
  // left to root (which the program runs as).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Also none on systems set to dump even such processes (fs.suid_dumpable=2).
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace varo
