// The node's container listing read from the Docker Engine API on its local
// Unix socket, as the same text the `docker ps` listing prints. Asking the
// engine directly costs a fraction of a millisecond of CPU, where starting
// the docker CLI costs tens of milliseconds, which matters for a screen that
// refreshes every few seconds. Callers fall back to the CLI on any error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace varo {

// The engine socket the docker CLI would talk to, from the values of
// DOCKER_HOST and DOCKER_CONTEXT (null when unset) and the current context
// its config file names (`configContext`; empty when it names none, nullopt
// when the file could not be read). DOCKER_CONTEXT comes first, then
// DOCKER_HOST, then the config file: /var/run/docker.sock for no context
// and no host, the path of a "unix://" DOCKER_HOST, and empty (no socket
// to use: the CLI is asked) for any other host, a context other than
// "default" or an unreadable config file.
std::string EngineSocketPathFor(const char* dockerHost, const char* dockerContext,
                                const std::optional<std::string>& configContext);

// The docker CLI's config file: $DOCKER_CONFIG/config.json, else
// $HOME/.docker/config.json (null: unset; without HOME the user's home
// directory from the password database).
std::string CliConfigPath(const char* dockerConfig, const char* home);

// The "currentContext" of the CLI config file at `path`: empty when the
// file does not exist or names none, nullopt when it is not a small
// regular JSON file or the member is not a text.
std::optional<std::string> CliConfigContext(const std::string& path);

// `docker ps -a --format {{.Names}}|{{.Status}}` output, one line per
// container, for the engine's JSON answer to GET /containers/json: names
// without their leading "/", link names (with a further "/") left out,
// several names joined by ",", the status text as the engine words it.
Result<std::string> ContainerListingFromJson(std::string_view body);

// Lists every container (running or not) whose name contains one of the
// node's container names, from the engine at `socketPath`, within `limit`
// and `ctx`. Fails when the socket is missing or does not answer, the answer
// is not 200, longer than 4 MiB or not a listing.
Result<std::string> ReadEngineContainerListing(const Context& ctx, const std::string& socketPath,
                                               std::chrono::milliseconds limit);

// The engine socket the CLI would use with this process's environment and
// config file; empty when there is none.
std::string LocalEngineSocketPath();

// ReadEngineContainerListing on the socket the CLI would use with this
// process's environment and config file, limited to two seconds; fails at
// once when there is none.
Result<std::string> ReadLocalEngineContainerListing(const Context& ctx);

}  // namespace varo
