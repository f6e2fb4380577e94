#include "app/ui_start.h"

#include <unistd.h>

#include "proc/children.h"
#include "screens/main_menu.h"
#include "tui/posix_terminal.h"
#include "tui/program.h"

namespace varo {

Error RunUI() {
  // Checked before the menu is built so that a pipe gets the message at once.
  if (!::isatty(STDIN_FILENO)) return Error("standard input is not a terminal");
  if (!::isatty(STDOUT_FILENO)) return Error("standard output is not a terminal");
  tui::PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  tui::Program program(terminal, screens::NewMainMenu());
  Error err = program.Run();
  // Background commands may still wait on Docker (a daemon that hangs);
  // their processes must not outlive the program.
  proc::KillChildProcessGroups();
  return err;
}

}  // namespace varo
