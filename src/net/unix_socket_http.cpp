#include "net/unix_socket_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

namespace varo::net {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The whole trimmed text must be one number: "12x" fails, as do empty text and a value too big for
// size_t. The target is unsigned, so "-1" fails too.
bool ParseNumber(std::string_view text, int base, std::size_t* out) {
  text = TrimBlanks(text);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left at -1, which its destructor skips, so the descriptor is closed once.
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a wait on the socket ends with besides the socket: the caller's
// context (checked every 100 ms), the stop signal (woken at once), and a
// deadline (none: wait for ever).
struct WaitEnds {
  const Context* ctx = nullptr;
  const StopSignal* stop = nullptr;
  std::optional<Context::Clock::time_point> deadline;
};

// Returns an empty Error once poll reports anything on `fd`, even an error or hang-up; the
// caller's next system call shows the real outcome. Context and stop are checked first in every
// round, so they win over a ready socket.
Error WaitFor(int fd, short events, const WaitEnds& ends) {
  for (;;) {
    if (ends.ctx && ends.ctx->Done()) return ends.ctx->Err();
    if (ends.stop && ends.stop->Raised()) return Error("stopped", ErrorKind::kCanceled);
    int timeout = -1;
    if (ends.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ends.deadline - Context::Clock::now());
      if (left.count() <= 0) return Error("engine socket did not answer in time", ErrorKind::kDeadlineExceeded);
      // The cast above drops fractions: 40.7 ms counts as 40. Without the added 1, poll could wake
      // with 0.7 ms left, which counts as 0 and would be reported as a time-out too early.
      timeout = static_cast<int>(std::min<long long>(left.count() + 1, 100));
    }
    // A context, or a stop signal without a descriptor, cannot wake poll, so it is looked at every
    // 100 ms at the latest. With only a stop signal that has one and no deadline, -1 stays and
    // poll sleeps until an event.
    if (ends.ctx || (ends.stop && ends.stop->fd() < 0)) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    pollfd p[2] = {{fd, events, 0}, {ends.stop ? ends.stop->fd() : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, timeout);
    if (n > 0 && p[0].revents != 0) return Error();
    if (n < 0 && errno != EINTR) return SystemError("poll", "engine socket", errno);
  }
}

// Connects to `socketPath` and sends a GET of `target`.
Result<Socket> SendGet(const std::string& socketPath, const std::string& target, const WaitEnds& ends) {
  sockaddr_un addr{};
  // Room is kept for the terminating zero: with Linux's 108-byte sun_path, a path of 107 bytes
  // fits and one of 108 is refused, not cut short.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
    return Error("no usable socket path: " + socketPath);
  }
  addr.sun_family = AF_UNIX;
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);

  // Non-blocking, so that all waiting happens in WaitFor, where it can be ended; close-on-exec
  // keeps the descriptor out of programs started later.
  Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return SystemError("socket", socketPath, errno);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return SystemError("connect", socketPath, errno);
    if (Error e = WaitFor(sock.get(), POLLOUT, ends)) return e;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return SystemError("connect", socketPath, err);
  }

  // UnixSocketGet reads until the server closes, so it depends on "Connection: close" to see the
  // end of the answer.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string_view unsent = request;
  while (!unsent.empty()) {
    // May take only part of the request; the rest stays in `unsent`. MSG_NOSIGNAL makes a closed
    // peer an EPIPE error instead of a SIGPIPE.
    const ssize_t n = ::send(sock.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (n > 0) {
      unsent.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (Error e = WaitFor(sock.get(), POLLOUT, ends)) return e;
    } else {
      return SystemError("send", socketPath, errno);
    }
  }
  return sock;
}

// One receive into `buf`: the bytes read, 0 when the server closed.
Result<std::size_t> Receive(const Socket& sock, const std::string& socketPath, char* buf, std::size_t cap,
                            const WaitEnds& ends) {
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buf, cap, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return SystemError("recv", socketPath, errno);
    if (Error e = WaitFor(sock.get(), POLLIN, ends)) return e;
  }
}

}  // namespace

Error ChunkedDecoder::Feed(std::string_view data, std::string& out) {
  while (!data.empty() && state_ != State::kDone) {
    switch (state_) {
      case State::kData: {
        const std::size_t n = std::min(left_, data.size());
        out.append(data.substr(0, n));
        data.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:  // the CRLF after a chunk's data
        if (data.front() == '\n') state_ = State::kSize;
        data.remove_prefix(1);
        break;
      case State::kSize: {
        const auto eol = data.find('\n');
        line_.append(data.substr(0, eol));
        if (line_.size() > 4096) return Error("HTTP answer: bad chunk size");
        if (eol == std::string_view::npos) return Error();
        data.remove_prefix(eol + 1);
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t size = 0;
        if (!ParseNumber(line.substr(0, line.find(';')), 16, &size)) {  // chunk extensions
          return Error("HTTP answer: bad chunk size");
        }
        // The last chunk ends the body; trailers after it are not read.
        left_ = size;
        state_ = size == 0 ? State::kDone : State::kData;
        line_.clear();
        break;
      }
      case State::kDone: break;
    }
  }
  return Error();
}

Result<HttpHead> ParseHttpHead(std::string_view head) {
  const auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
  HttpHead out;
  std::size_t status = 0;
  // In "HTTP/1.1 200 OK" the space is at index 8 and the status at 9 to 11, hence the minimum of
  // 12. The reason phrase is ignored.
  if (status_line.substr(0, 7) != "HTTP/1." || status_line.size() < 12 || status_line[8] != ' ' ||
      !ParseNumber(status_line.substr(9, 3), 10, &status)) {
    return Error("not an HTTP answer");
  }
  out.status = static_cast<int>(status);
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(line.substr(0, colon));
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualsFold(name, "Content-Length")) {
      std::size_t n = 0;
      if (!ParseNumber(value, 10, &n)) return Error("HTTP answer: bad Content-Length");
      out.length = n;
    } else if (EqualsFold(name, "Transfer-Encoding")) {
      out.chunked = EqualsFold(value, "chunked");
    } else if (EqualsFold(name, "Content-Type")) {
      out.contentType = std::string(value);
    }
  }
  return out;
}

Result<UnixSocketResponse> ParseHttpAnswer(std::string_view answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return Error("HTTP answer ends inside its header");
  auto head = ParseHttpHead(answer.substr(0, head_end));
  if (!head.ok()) return head.error();
  std::string_view rest = answer.substr(head_end + 4);

  UnixSocketResponse out;
  out.status = head->status;
  // Chunked coding wins over a Content-Length sent with it.
  if (head->chunked) {
    ChunkedDecoder decoder;
    if (Error e = decoder.Feed(rest, out.body)) return e;
    // Feed gives no error for input that merely stops early, so completeness is checked here.
    if (!decoder.Finished()) return Error("HTTP answer ends inside a chunk");
  } else if (head->length) {
    if (rest.size() < *head->length) return Error("HTTP answer shorter than its Content-Length");
    out.body = std::string(rest.substr(0, *head->length));
  } else {
    out.body = std::string(rest);
  }
  return out;
}

Result<UnixSocketResponse> UnixSocketGet(const Context& ctx, const std::string& socketPath, const std::string& target,
                                         std::chrono::milliseconds limit, std::size_t maxBytes) {
  const WaitEnds ends{&ctx, nullptr, Context::Clock::now() + limit};
  auto sock = SendGet(socketPath, target, ends);
  if (!sock.ok()) return sock.error();
  std::string answer;
  char buf[16384];
  for (;;) {
    auto n = Receive(*sock, socketPath, buf, sizeof buf, ends);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (answer.size() + *n > maxBytes) {
      return Error("response body too large (over " + std::to_string(maxBytes) + " bytes)");
    }
    answer.append(buf, *n);
  }
  return ParseHttpAnswer(answer);
}

Error UnixSocketStreamGet(const std::string& socketPath, const std::string& target, std::chrono::milliseconds limit,
                          const StopSignal& stop, const std::function<Error(const HttpHead&)>& on_head,
                          const std::function<void(std::string_view)>& on_body) {
  constexpr std::size_t kMaxHead = 64 * 1024;
  WaitEnds ends{nullptr, &stop, Context::Clock::now() + limit};
  auto sock = SendGet(socketPath, target, ends);
  if (!sock.ok()) return sock.error();

  std::string head;
  std::string first;  // body bytes that came with the head
  char buf[16384];
  for (;;) {
    auto n = Receive(*sock, socketPath, buf, sizeof buf, ends);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error("HTTP answer ends inside its header");
    // The 4-byte end mark may be split between reads, with up to 3 bytes already in `head`.
    // Starting 3 back finds it without searching the whole head again.
    const std::size_t searched = head.size() < 3 ? 0 : head.size() - 3;
    head.append(buf, *n);
    const auto end = head.find("\r\n\r\n", searched);
    if (end != std::string::npos) {
      first = head.substr(end + 4);
      head.resize(end);
      break;
    }
    if (head.size() > kMaxHead) return Error("HTTP answer: header too large");
  }
  auto parsed = ParseHttpHead(head);
  if (!parsed.ok()) return parsed.error();
  if (Error e = on_head(*parsed)) return e;

  // `limit` covers only the time up to the head; a deadline left in place would end a stream that
  // is merely quiet.
  ends.deadline.reset();
  ChunkedDecoder decoder;
  std::string piece;
  // A body with a length ends there; one without ends when the server closes.
  const bool counted = !parsed->chunked && parsed->length.has_value();
  std::size_t left = counted ? *parsed->length : 0;
  auto deliver = [&](std::string_view data) -> Error {
    if (parsed->chunked) {
      piece.clear();
      // On a malformed chunk, bytes decoded in the same call are not delivered.
      if (Error e = decoder.Feed(data, piece)) return e;
      if (!piece.empty()) on_body(piece);
    } else {
      if (counted) {
        // With 10 bytes left and 16 read, 10 are delivered and `left` becomes 0, which ends the
        // loop below.
        data = data.substr(0, left);
        left -= data.size();
      }
      if (!data.empty()) on_body(data);
    }
    return Error();
  };
  auto finished = [&] { return parsed->chunked ? decoder.Finished() : (counted && left == 0); };
  // The whole body may have come with the head, so this must run before the loop decides whether
  // to wait for more.
  if (Error e = deliver(first)) return e;
  while (!finished()) {
    auto n = Receive(*sock, socketPath, buf, sizeof buf, ends);
    if (!n.ok()) return n.error();
    // A close is a normal end here, even before the announced length, while ParseHttpAnswer
    // reports that as an error.
    if (*n == 0) break;
    if (Error e = deliver(std::string_view(buf, *n))) return e;
  }
  return Error();
}

}  // namespace varo::net
