// The outcome of a headless operation (-install-config, -update-credentials,
// -restart, -remove), its exit status and the one JSON object -json prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "node/action.h"

namespace varo {

// Exit statuses of the operations.
inline constexpr int kRunDone = 0;         // done, or nothing needed doing
inline constexpr int kRunFailed = 1;       // failed (nothing is reported as done)
inline constexpr int kRunWouldChange = 2;  // a dry run that would change something

struct RunResult {
  bool changed = false;         // something was (or, in a dry run, would be) changed
  std::vector<Action> actions;  // what was or would be done, in order
  std::string error;            // coded text ("[E1234] ..."), empty on success
  int exitStatus = kRunDone;

  // A failure with its coded text.
  static RunResult Failed(std::string coded);
};

// The code of a coded text ("E1234" of "[E1234] ..."), the unknown-error
// code when it carries none.
std::string ErrorCodeOf(std::string_view codedText);

// The result as one JSON object: "changed", "actions" (each {"id", "text"}),
// "error" (null, or "code" and "message" with the coded text) and "status", the given
// -status -json object; control characters escaped, line break at the end.
std::string RunResultJson(const RunResult& result, const OrderedJson& status);

}  // namespace varo
