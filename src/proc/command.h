// Running external programs under a Context. A program is looked up on the
// search path and started directly with vfork and exec (no shell ever sees
// an argument) in a process group of its own; when the Context ends before
// the program does, the whole group is killed. A child also gets SIGKILL
// when this program dies, even by SIGKILL or the OOM killer
// (PR_SET_PDEATHSIG). The kernel sends it when the *thread* that started
// the child ends, so a command is started on the thread that waits for it
// (Run, Output, CombinedOutput, or Start and Wait on one thread: every
// caller does so) or on a thread that outlives it. Unconnected standard streams go
// to /dev/null, so a child never reads the terminal. Every group is in the
// registry of child_groups.h until its leader is reaped, so the program can
// kill them all when it ends early.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "proc/fd.h"

namespace varo::proc {

// The executable that `name` names: a name containing "/" is checked as it
// stands, any other is searched in the absolute directories of PATH (empty
// and relative elements are skipped, never taken as the working
// directory). Failure reads
// `exec: "name": executable file not found in $PATH` (kind kNotFound).
Result<std::string> LookPath(const std::string& name);

// Output of a command whose standard output and error were collected into
// one text; the output is kept also when the command failed.
struct CombinedResult {
  std::string output;
  Error err;
};

class Cmd {
 public:
  Cmd(Context ctx, std::string program, std::vector<std::string> args);
  ~Cmd();  // kills and reaps a started process that was never waited for
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const Context& context() const { return ctx_; }

  // Extra "KEY=VALUE" entries added to the inherited environment; a key
  // given here replaces the inherited value, and a later entry wins. The
  // device secrets DEVICE_SS and DEVICE_SN never reach a child.
  std::vector<std::string> env;

  // Descriptors the child receives as its standard input, output and error
  // (borrowed: they must stay open until Start returns); -1 is /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;

  // Connect a new pipe to the child's standard output or error and return
  // its read end. The write end is closed in this process by Start.
  Result<UniqueFd> StdoutPipe();
  Result<UniqueFd> StderrPipe();

  Error Start();
  // Waits for the process; kills its group when the context ends first.
  // Errors: "exit status N", "signal: <name>", or the context's own error
  // when the process was killed because the context ended.
  Error Wait();
  Error Run();

  // Standard output of a successful run; standard error is discarded.
  Result<std::string> Output();
  // Standard output and error together, read until both are closed.
  CombinedResult CombinedOutput();

  pid_t pid() const { return pid_; }

 private:
  // Sends `sig` (unless 0) to the child's group, forgets the group and
  // reaps the child; its wait status, -1 when waitpid failed.
  int Reap(int sig);

  Context ctx_;
  std::string program_;
  std::vector<std::string> args_;
  std::vector<UniqueFd> child_ends_;  // pipe ends handed to the child
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool waited_ = false;
};

}  // namespace varo::proc
