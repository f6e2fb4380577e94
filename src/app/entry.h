// Program start-up: option parsing, the version option, the root check, the
// start-up refresh of the device files, then the automated install or the
// terminal UI.
#pragma once

namespace varo {

int RunActivator(int argc, char** argv);

}  // namespace varo
