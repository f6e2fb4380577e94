// Ending the processes this program started and left running.
#pragma once

namespace varo::proc {

// Kills (SIGKILL) every child process of this process together with its
// process group: each command runs as the leader of its own group, so
// whatever it started goes with it. Used when the terminal UI ends while
// background commands still wait on Docker. Never waits.
void KillChildProcessGroups();

}  // namespace varo::proc
