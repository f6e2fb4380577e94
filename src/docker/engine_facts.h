// What the self-check needs to know about the Docker engine and the node's
// containers: the engine's /info answer and each node container's inspect
// answer, read on the engine's local socket. The docker CLI prints the same
// JSON (`docker info --format '{{json .}}'`, `docker container inspect`),
// so the parsers serve both.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace varo {

struct EngineInfo {
  std::string serverVersion;
  std::string loggingDriver;  // the daemon's default log driver
  // The daemon's proxy settings as it reports them (credentials masked).
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
  std::string rootDir;  // where images and containers are stored
};

// Fails when `body` is not a JSON object with a ServerVersion.
Result<EngineInfo> EngineInfoFromJson(std::string_view body);

struct ContainerFacts {
  std::string name;
  std::string state;  // "running", "restarting", "exited", ...
  int restartCount = 0;
  std::string startedAt;  // RFC 3339, as the engine gives it
  std::string logDriver;
  std::map<std::string, std::string> logOptions;
};

// One inspect object (the engine's answer) or an array of them (the CLI's).
Result<std::vector<ContainerFacts>> ContainerFactsFromJson(std::string_view body);

// On the socket LocalEngineSocketPath names, each request within `limit`
// and `ctx`. They fail when there is no such socket, it does not answer or
// the answer is not the expected one; callers then ask the CLI.
Result<EngineInfo> ReadLocalEngineInfo(const Context& ctx, std::chrono::milliseconds limit);
// The daemon's version (GET /version).
Result<std::string> ReadLocalEngineVersion(const Context& ctx, std::chrono::milliseconds limit);
// The node's containers that exist, in the node's order.
Result<std::vector<ContainerFacts>> ReadLocalNodeContainers(const Context& ctx, std::chrono::milliseconds limit);
// Whether the engine has the image `ref`.
Result<bool> LocalEngineHasImage(const Context& ctx, const std::string& ref, std::chrono::milliseconds limit);

// The process id of the server listening on the local engine socket (its
// peer credentials), 0 when there is no socket or it cannot be asked. With
// a socket that systemd listens on for the daemon, this is systemd.
pid_t LocalEngineServerPid();

}  // namespace varo
