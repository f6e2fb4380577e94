// HTTP GET on a local Unix socket, without libcurl: for the Docker engine's
// API, as one bounded answer or as a stream followed until it is stopped. Loading libcurl (and the TLS library it pulls in) costs more
// than a short command-line status read is allowed to take in all, and a
// local socket needs none of what libcurl adds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/stop_signal.h"

namespace varo::net {

struct UnixSocketResponse {
  int status = 0;
  std::string body;  // de-chunked when sent in chunks
};

// Sends "GET `target` HTTP/1.1" (Connection: close) to the server on
// `socketPath` and reads its answer within `limit` and `ctx`. Fails when the
// socket cannot be reached, the answer is not HTTP, ends early (shorter than
// its Content-Length or inside a chunk) or is larger than `maxBytes`.
Result<UnixSocketResponse> UnixSocketGet(const Context& ctx, const std::string& socketPath, const std::string& target,
                                         std::chrono::milliseconds limit, std::size_t maxBytes);

// The head of an HTTP/1.x answer.
struct HttpHead {
  int status = 0;
  bool chunked = false;
  std::optional<std::size_t> length;  // Content-Length, when given
  std::string contentType;
};

// The status line and header lines of an answer, without the blank line
// that ends them.
Result<HttpHead> ParseHttpHead(std::string_view head);

// Chunked transfer coding taken apart piece by piece, as the bytes arrive.
class ChunkedDecoder {
 public:
  // Appends the body bytes found in `data` to `out`. Fails on a malformed
  // chunk size line; bytes after the last chunk are ignored.
  Error Feed(std::string_view data, std::string& out);
  // The last (empty) chunk has been read.
  bool Finished() const { return state_ == State::kDone; }

 private:
  enum class State { kSize, kData, kDataEnd, kDone };
  State state_ = State::kSize;
  std::string line_;      // a size line not yet complete
  std::size_t left_ = 0;  // bytes of the current chunk still to come
};

// Sends "GET `target`" like UnixSocketGet and follows the answer as it
// arrives: `on_head` gets the head (within `limit`; an error it returns ends
// the stream with that error), then `on_body` each piece of the body,
// de-chunked, with no time limit, until the server closes the connection or
// ends the body (no error), or `stop` is raised ("stopped", kind kCanceled).
// A waiting stream costs nothing: it sleeps in poll(2) on the socket and
// the stop signal.
Error UnixSocketStreamGet(const std::string& socketPath, const std::string& target, std::chrono::milliseconds limit,
                          const StopSignal& stop, const std::function<Error(const HttpHead&)>& on_head,
                          const std::function<void(std::string_view)>& on_body);

// The parts of a complete HTTP/1.x answer (everything the server sent up to
// closing the connection); exposed for tests.
Result<UnixSocketResponse> ParseHttpAnswer(std::string_view answer);

}  // namespace varo::net
