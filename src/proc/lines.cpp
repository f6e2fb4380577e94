#include "proc/lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace varo::proc {

namespace {

// Cancellation is noticed within this time even while a pipe stays silent.
constexpr std::chrono::milliseconds kPollSlice{50};
constexpr std::size_t kChunk = 64 * 1024;

// Waits until `fd` can be read. Returns the context's error when it ends.
Error WaitReadable(const Context& ctx, int fd) {
  for (;;) {
    if (Error e = ctx.Err()) return e;
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
    if (auto left = ctx.Remaining()) {
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*left));
    }
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return Error();
    if (n < 0 && errno != EINTR) return SystemError("poll", "", errno);
  }
}

// One read of at most `cap` bytes into `buf`; 0 at the end of the stream.
Result<std::size_t> ReadSome(const Context& ctx, int fd, char* buf, std::size_t cap) {
  if (Error e = WaitReadable(ctx, fd)) return e;
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return ReadSome(ctx, fd, buf, cap);
    return SystemError("read", "", errno);
  }
}

}  // namespace

Error ReadLines(const Context& ctx, int fd, std::size_t max_line,
                const std::function<void(std::string_view)>& on_line) {
  std::string pending;    // bytes of the line not yet complete
  bool skipping = false;  // inside a line already known to be too long
  bool skipped = false;
  std::string chunk(kChunk, '\0');
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  };
  for (;;) {
    auto got = ReadSome(ctx, fd, chunk.data(), chunk.size());
    if (!got.ok()) return got.error();
    std::size_t n = *got;
    if (n == 0) break;
    std::string_view data(chunk.data(), n);
    while (!data.empty()) {
      const auto nl = data.find('\n');
      const std::string_view piece = data.substr(0, nl);
      if (!skipping) {
        if (pending.size() + piece.size() > max_line) {
          skipping = skipped = true;
          pending.clear();
        } else {
          pending.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!skipping) deliver(pending);
      pending.clear();
      skipping = false;
      data.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty() && !skipping) deliver(pending);
  if (skipped) return Error("token too long");
  return Error();
}

Error ReadAll(const Context& ctx, int fd, std::string& out) {
  char buf[kChunk];
  for (;;) {
    auto got = ReadSome(ctx, fd, buf, sizeof buf);
    if (!got.ok()) return got.error();
    if (*got == 0) return Error();
    out.append(buf, *got);
  }
}

}  // namespace varo::proc
