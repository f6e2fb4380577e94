// One HTTP GET on a local Unix socket, without libcurl: for the Docker
// engine's API. Loading libcurl (and the TLS library it pulls in) costs more
// than a short command-line status read is allowed to take in all, and a
// local socket needs none of what libcurl adds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace varo::net {

struct UnixSocketResponse {
  int status = 0;
  std::string body;  // de-chunked when sent in chunks
};

// Sends "GET `target` HTTP/1.1" (Connection: close) to the server on
// `socketPath` and reads its answer within `limit` and `ctx`. Fails when the
// socket cannot be reached, the answer is not HTTP, ends early (shorter than
// its Content-Length or inside a chunk) or is larger than `maxBytes`.
Result<UnixSocketResponse> UnixSocketGet(const Context& ctx, const std::string& socketPath,
                                         const std::string& target, std::chrono::milliseconds limit,
                                         std::size_t maxBytes);

// The parts of a complete HTTP/1.x answer (everything the server sent up to
// closing the connection); exposed for tests.
Result<UnixSocketResponse> ParseHttpAnswer(std::string_view answer);

}  // namespace varo::net
