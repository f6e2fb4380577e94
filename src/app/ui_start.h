// Starts the interactive terminal UI on the main menu.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// Runs the screens over `env` on this process's terminal, in the alternate screen,
// until the operator quits. Fails at once when standard input or output is
// not a terminal; otherwise returns the error that ended the UI, if any. The
// terminal is restored in every case, and no child process of a background
// command outlives the UI: they are killed when it ends. SIGINT, SIGTERM and
// SIGHUP reach the current screen, which lets a running operation end with
// the node whole; the program then ends by that signal. SIGQUIT ends it at
// once. The screens change the node, so they start from a whole one: a
// credential update cut off earlier is rolled back first (said on the main
// menu), a quit signal meanwhile waiting until that is done.
// The screens draw with ASCII only when `ascii` is set or the terminal is not
// known to draw Unicode (terminal_look.h). With `plain`, or on a terminal
// that cannot move its cursor (TERM dumb or unset), they run in the plain
// line mode instead: no alternate screen and no escape sequence at all, each
// screen printed as lines and answered a line at a time (tui/plain_driver.h).
Error RunUI(std::shared_ptr<NodeEnv> env, bool ascii = false, bool plain = false);

}  // namespace varo
