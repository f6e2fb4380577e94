#include "net/unix_socket_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

namespace varo::net {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool ParseNumber(std::string_view text, int base, std::size_t* out) {
  text = TrimBlanks(text);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Decodes a chunked body; fails when it ends before its last (empty) chunk.
Result<std::string> Dechunk(std::string_view rest) {
  std::string body;
  for (;;) {
    auto eol = rest.find("\r\n");
    if (eol == std::string_view::npos) return Error("HTTP answer ends inside a chunk");
    std::string_view size_text = rest.substr(0, eol);
    size_text = size_text.substr(0, size_text.find(';'));  // chunk extensions
    std::size_t size = 0;
    if (!ParseNumber(size_text, 16, &size)) return Error("HTTP answer: bad chunk size");
    rest.remove_prefix(eol + 2);
    if (size == 0) return body;
    // Compared without adding to `size`, which may be as large as the type.
    if (size > rest.size() || rest.size() - size < 2) return Error("HTTP answer ends inside a chunk");
    body.append(rest.substr(0, size));
    rest.remove_prefix(size + 2);
  }
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on `fd` until `deadline`, waking now and then to see
// whether `ctx` was cancelled.
Error WaitFor(const Context& ctx, int fd, short events, Context::Clock::time_point deadline) {
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Context::Clock::now());
    if (left.count() <= 0) return Error("engine socket did not answer in time", ErrorKind::kDeadlineExceeded);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 100)));
    if (n > 0) return Error();
    if (n < 0 && errno != EINTR) return SystemError("poll", "engine socket", errno);
  }
}

}  // namespace

Result<UnixSocketResponse> ParseHttpAnswer(std::string_view answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return Error("HTTP answer ends inside its header");
  std::string_view head = answer.substr(0, head_end + 2);
  std::string_view rest = answer.substr(head_end + 4);

  const auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  head.remove_prefix(line_end + 2);
  UnixSocketResponse out;
  std::size_t status = 0;
  if (status_line.substr(0, 7) != "HTTP/1." || status_line.size() < 12 || status_line[8] != ' ' ||
      !ParseNumber(status_line.substr(9, 3), 10, &status)) {
    return Error("not an HTTP answer");
  }
  out.status = static_cast<int>(status);

  std::optional<std::size_t> length;
  bool chunked = false;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(line.substr(0, colon));
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualsFold(name, "Content-Length")) {
      std::size_t n = 0;
      if (!ParseNumber(value, 10, &n)) return Error("HTTP answer: bad Content-Length");
      length = n;
    } else if (EqualsFold(name, "Transfer-Encoding")) {
      chunked = EqualsFold(value, "chunked");
    }
  }
  if (chunked) {
    auto body = Dechunk(rest);
    if (!body.ok()) return body.error();
    out.body = std::move(*body);
  } else if (length) {
    if (rest.size() < *length) return Error("HTTP answer shorter than its Content-Length");
    out.body = std::string(rest.substr(0, *length));
  } else {
    out.body = std::string(rest);
  }
  return out;
}

Result<UnixSocketResponse> UnixSocketGet(const Context& ctx, const std::string& socketPath,
                                         const std::string& target, std::chrono::milliseconds limit,
                                         std::size_t maxBytes) {
  sockaddr_un addr{};
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
    return Error("no usable socket path: " + socketPath);
  }
  addr.sun_family = AF_UNIX;
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const auto deadline = Context::Clock::now() + limit;

  Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return SystemError("socket", socketPath, errno);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return SystemError("connect", socketPath, errno);
    if (Error e = WaitFor(ctx, sock.get(), POLLOUT, deadline)) return e;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return SystemError("connect", socketPath, err);
  }

  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string_view unsent = request;
  while (!unsent.empty()) {
    const ssize_t n = ::send(sock.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (n > 0) {
      unsent.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (Error e = WaitFor(ctx, sock.get(), POLLOUT, deadline)) return e;
    } else {
      return SystemError("send", socketPath, errno);
    }
  }

  std::string answer;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) {
      if (answer.size() + static_cast<std::size_t>(n) > maxBytes) {
        return Error("response body too large (over " + std::to_string(maxBytes) + " bytes)");
      }
      answer.append(buf, static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EINTR) {
      if (Error e = WaitFor(ctx, sock.get(), POLLIN, deadline)) return e;
    } else {
      return SystemError("recv", socketPath, errno);
    }
  }
  return ParseHttpAnswer(answer);
}

}  // namespace varo::net
