#include "app/ui_start.h"

#include <unistd.h>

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
  return program.Run();
}

}  // namespace varo
