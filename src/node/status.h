// Reading the node's state: container rows from Docker's listing, the
// overall service status, and the agent's provision state file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "node/types.h"

namespace varo {

// The lines of `docker ps --format {{.Names}}|{{.Status}}` output whose name
// (text before the first "|") is exactly a required container, untrimmed,
// in Docker's order.
std::vector<std::string> filterRequiredContainerLines(std::string_view psOutput);

// One row per listed line with a status, then placeholder rows for the
// required containers Docker did not list.
std::vector<ContainerInfo> containerRowsFromLines(const std::vector<std::string>& lines);

// "Running", "Degraded" or "Stopped".
std::string ServiceStatusFromContainers(const std::vector<ContainerInfo>& rows);

// Empty when every required container's status begins with "Up"; else
// "node started but is not healthy: <problems joined by "; ">".
Error componentProblems(const std::vector<std::string>& lines);

std::string ProvisionStateLabel(std::string_view state);
std::string normalizeNatsURL(std::string_view url);
bool brokerMatchesConn(std::string_view brokerURL, std::string_view connURL);

// The part of the agent's provision_state.json that is read. Types are
// checked for every known key (a wrong type is a parse error); unknown keys
// are ignored, missing keys stay empty, keys match without regard to case.
struct ProvisionStateJSON {
  std::string deviceId;
  std::string hardwareModel;
  std::string state;
  std::string errorMessage;
  bool authInfoLoaded = false;
  std::string brokerURL;
  std::string groupId;
  std::string assetId;
  bool natsConnected = false;
  std::string natsConnectionURL;
  std::string natsErrorMessage;
};

Result<ProvisionStateJSON> ParseProvisionState(std::string_view text);

// The installed test, from files alone: the Compose file, one of the two
// credential files and the install root exist. Never runs a process.
bool IsNodeInstalled();

}  // namespace varo
