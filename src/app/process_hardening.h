// Process-wide settings the program makes before anything else runs.
#pragma once

namespace varo {

// The program holds credentials and device secrets in memory, so it never
// writes a core dump (nor may another user's process attach to it); and it
// ignores SIGPIPE, so a reader of its output that goes away (`| tee log`
// over a lost SSH session) makes writes fail instead of killing it half
// way through Docker work. Children get the default disposition back.
void HardenProcess();

}  // namespace varo
