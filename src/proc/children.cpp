#include "proc/children.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varo::proc {
namespace {

// The parent pid from /proc/<pid>/stat ("pid (comm) state ppid ..."); the
// command name may contain spaces and parentheses, so parse after the last ")".
pid_t ParentOf(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/stat";
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return -1;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = nullptr;
  for (const char* p = buf; *p; ++p) {
    if (*p == ')') close = p;
  }
  if (!close) return -1;
  char state = 0;
  int ppid = -1;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

}  // namespace

void KillChildProcessGroups() {
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    if (ParentOf(name) != self) continue;
    const pid_t child = static_cast<pid_t>(std::atoi(name));
    // A child that leads its own group takes the group with it; one that
    // does not (never the case for our commands) is killed alone.
    if (::getpgid(child) == child) ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
  ::closedir(d);
}

}  // namespace varo::proc
