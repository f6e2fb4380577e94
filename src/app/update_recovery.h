// Start-up: rolling back a credential update that was cut off (power cut,
// SIGKILL) before any mode of the program runs.
#pragma once

#include <string>

namespace varo {

// Restores the old credentials from the update's rollback record and starts
// the services again, when a record is found; says so on standard error and
// returns the same text (empty when there was nothing to do).
std::string RecoverInterruptedUpdate();

}  // namespace varo
