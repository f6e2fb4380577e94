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

// ---- reading the node's state through an environment ----

// The installed test, from files alone: `layout`'s Compose file, one of its
// two credential files and its install root exist. Never runs a process.
bool IsNodeInstalled(const InstallLayout& layout);
// The node version this program installs (the Compose template's).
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
// What is shown when Docker could not be asked: no rows, the provision
// status of a nodekeeper that was not listed.
NodeStatus NodeStatusUnknown(NodeEnv& env);
// "Running", "Degraded" or "Stopped" from one `docker ps` listing
// ("Stopped" when Docker cannot be asked).
Result<std::string> ServiceStatus(NodeEnv& env, const Context& ctx);
// componentProblems of one `docker ps` listing; the cause when Docker
// cannot be asked.
Error VerifyComponentsRunning(NodeEnv& env, const Context& ctx);
// nodekeeper listed by `docker ps` (within 5 seconds) and its state file
// judged.
ProvisionStatus CheckProvisionStatus(NodeEnv& env, const Context& ctx);
// CheckProvisionStatus every `interval` until connected, `timeout` passed
// or `ctx` ended: the last status read, and whether a connected one was
// seen.
std::pair<ProvisionStatus, bool> WaitForProvisionConnected(NodeEnv& env, const Context& ctx,
                                                           std::chrono::milliseconds timeout,
                                                           std::chrono::milliseconds interval);

}  // namespace varo
