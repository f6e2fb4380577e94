// The Docker side of -check: what the engine says about itself and the
// node's containers (on its socket, else through the docker CLI), and the
// checks made from it.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ops/self_check.h"
#include "docker/engine_facts.h"
#include "node/node_env.h"

namespace varo::self_check {

// Each docker command -check runs ends after this.
inline constexpr auto kDockerLimit = std::chrono::seconds(10);
// Each request on the engine socket ends after this.
inline constexpr auto kSocketLimit = std::chrono::milliseconds(2000);

struct DockerFacts {
  bool viaSocket = false;  // the engine answered on its socket
  bool answering = false;
  std::string notAnswering;  // why not, when it is not
  EngineInfo info;
  std::vector<ContainerFacts> containers;  // the node's, those that exist
  std::string containersError;             // when they could not be read
};

// Asks the engine's socket first and the CLI (`cliOnPath`) when the socket
// is not usable (not when it took the request and did not answer).
DockerFacts GatherDockerFacts(NodeEnv& env, bool cliOnPath);

// A node container stuck restarting → FAIL naming it.
CheckResult CheckContainerRestarts(const DockerFacts& facts, std::time_t now);
// The daemon's default json-file log (its settings read below env.sources),
// or a node container's, without max-size → WARN with the daemon setting
// to add.
CheckResult CheckLogRotation(const NodeEnv& env, const DockerFacts& facts);
// This program's proxy environment (`getenv`) against the daemon's → WARN
// when they differ.
CheckResult CheckProxy(const DockerFacts& facts, const std::function<const char*(const char*)>& getenv);

}  // namespace varo::self_check
