// Runs the terminal UI the way the program does after its start-up checks.
#include <cstdio>

#include "app/ui_start.h"

int main() {
  if (varo::Error err = varo::RunUI()) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
