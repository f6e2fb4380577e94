// Reading the node's state: container rows from Docker's listing, the
// overall service status, and the agent's provision state file.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/context.h"
#include "core/install_layout.h"
#include "node/node_env.h"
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

// ---- reading the node's state through an environment ----

// True when the node is installed at env.layout's root.
bool IsNodeInstalled(const InstallLayout& layout);
// The node version the install recorded, else the Compose template's.
std::string NodeVersion(const InstallLayout& layout);
// The node's `name|status` lines: from the engine's socket
// (env.engineListing), else from `docker ps`.
Result<std::vector<std::string>> ListContainerStatuses(NodeEnv& env, const Context& ctx);
// The containers and the provision status from one listing; the coded
// cause when Docker could not be asked: E3009 (docker is not on PATH), else
// E3010 with what `docker ps` printed (trimmed), or its error when it
// printed nothing; an error of kind kDeadlineExceeded when `ctx` ended
// first (-status words that one with its own budget).
Result<NodeStatus> ReadNodeStatus(NodeEnv& env, const Context& ctx);
// The rows and the provision status for the node's `name|status` lines.
NodeStatus NodeStatusFromLines(NodeEnv& env, const std::vector<std::string>& lines);
// "running", "stopped", "partial" ... from one listing.
Result<std::string> ServiceStatus(NodeEnv& env, const Context& ctx);
// E4003-style error naming the containers that do not run.
Error VerifyComponentsRunning(NodeEnv& env, const Context& ctx);
ProvisionStatus CheckProvisionStatus(NodeEnv& env, const Context& ctx);
// The last status read, and whether a connected one was seen.
std::pair<ProvisionStatus, bool> WaitForProvisionConnected(NodeEnv& env, const Context& ctx,
                                                           std::chrono::milliseconds timeout,
                                                           std::chrono::milliseconds interval);

}  // namespace varo
