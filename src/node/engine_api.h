// The node's container listing read from the Docker Engine API on its local
// Unix socket, as the same text the `docker ps` listing prints. Asking the
// engine directly costs a fraction of a millisecond of CPU, where starting
// the docker CLI costs tens of milliseconds, which matters for a screen that
// refreshes every few seconds. Callers fall back to the CLI on any error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace varo {

// The engine socket the docker CLI would talk to, from the values of
// DOCKER_HOST and DOCKER_CONTEXT (null when unset): /var/run/docker.sock
// when neither is set, the path of a "unix://" DOCKER_HOST, and empty (no
// socket to use) for any other host or a context other than "default".
std::string EngineSocketPathFor(const char* dockerHost, const char* dockerContext);

// `docker ps -a --format {{.Names}}|{{.Status}}` output, one line per
// container, for the engine's JSON answer to GET /containers/json: names
// without their leading "/", link names (with a further "/") left out,
// several names joined by ",", the status text as the engine words it.
Result<std::string> ContainerListingFromJson(std::string_view body);

// Lists every container (running or not) whose name contains one of the
// node's container names, from the engine at `socketPath`, within `limit`
// and `ctx`. Fails when the socket is missing or does not answer, the answer
// is not 200 or not a listing.
Result<std::string> ReadEngineContainerListing(const Context& ctx, const std::string& socketPath,
                                               std::chrono::milliseconds limit);

// ReadEngineContainerListing on the socket named by this process's
// environment, limited to two seconds; fails at once when there is none.
Result<std::string> ReadLocalEngineContainerListing(const Context& ctx);

}  // namespace varo
