// -status and -status -json: the node's state for scripts, without the UI.
// Reads files and asks Docker (at most 10 seconds in all); never writes
// anything and never takes the operation lock: a credential update cut off
// earlier is reported (recovery_pending), not rolled back. The agent's
// broker URL and connection error are masked (node/redact).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "monitor/operations_journal.h"
#include "node/node_env.h"
#include "node/types.h"

namespace varo {

// Exit statuses of -status.
inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusUnreadable = 1;  // Docker missing or not answering
inline constexpr int kStatusNotRunning = 3;  // degraded or stopped
inline constexpr int kStatusNotInstalled = 4;

struct StatusReport {
  bool installed = false;
  std::string installLocation;
  std::string authMethod;               // installation.json's value, "" when unknown
  std::string authMethodLabel;          // its display name
  std::string installationRecordError;  // coded, when installation.json is there but unreadable
  std::string nodeVersion;
  std::string activatorVersion;
  std::string serviceStatus;              // "Running", "Degraded", "Stopped" or "Unknown"
  std::vector<ContainerInfo> containers;  // nodekeeper, system-agent, watchtower
  std::string provisionState;
  std::string provisionLabel;
  bool cloudConnected = false;
  std::string cloudServer;  // the broker the agent registered with
  std::string cloudError;   // why it is not connected
  std::string lastInstallError;
  // A credential update was cut off and waits to be rolled back.
  bool recoveryPending = false;
  std::string deviceId;
  std::string deviceModel;
  // The installed credential file's 16 hex digits ("" when none), and
  // the operations journal's newest entry.
  std::string credentialFingerprint;
  std::optional<OperationEntry> lastOperation;
  std::string error;  // coded reason when the state could not be read
  int exitStatus = kStatusNotInstalled;
};

// Gathers the report; Docker is asked through the environment (its engine
// listing, else its commands), all calls together bounded by `dockerBudget`.
StatusReport CollectStatus(NodeEnv& env, std::chrono::milliseconds dockerBudget = std::chrono::seconds(10));

// The report as a JSON object (also the "status" of an operation's result).
OrderedJson StatusObject(const StatusReport& report);
// One JSON object (snake_case keys, two-space indent, line break at the
// end); every control character in a value is escaped.
std::string StatusJson(const StatusReport& report);
// Aligned lines for a person; outside text is shown with its control
// characters made visible.
std::string StatusText(const StatusReport& report);

// The whole option: prints to standard output and returns the exit status.
int RunStatusCommand(NodeEnv& env, bool json);

}  // namespace varo
