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
  std::string pending;  // bytes of the line not yet complete
  std::string chunk(kChunk, '\0');
  bool too_long = false;
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  };
  for (;;) {
    auto got = ReadSome(ctx, fd, chunk.data(), chunk.size());
    if (!got.ok()) return got.error();
    std::size_t n = *got;
    if (n == 0) break;
    if (too_long) continue;  // drain only
    std::string_view data(chunk.data(), n);
    while (!data.empty()) {
      auto nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        break;
      }
      if (pending.empty()) {
        if (nl <= max_line) deliver(data.substr(0, nl));
        else too_long = true;
      } else {
        pending.append(data.substr(0, nl));
        if (pending.size() <= max_line) deliver(pending);
        else too_long = true;
        pending.clear();
      }
      if (too_long) break;
      data.remove_prefix(nl + 1);
    }
    if (!too_long && pending.size() > max_line) too_long = true;
    if (too_long) pending.clear();
  }
  if (too_long) return Error("token too long");
  if (!pending.empty()) deliver(pending);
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
