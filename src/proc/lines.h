// Reading a child's output pipe under a Context, whole or line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace varo::proc {

// Calls `on_line` for each line read from `fd`, without its "\n" and one
// trailing "\r"; a last line without "\n" is delivered too. A line longer
// than `max_line` bytes is skipped (never held in memory whole) and the
// lines after it are still delivered; the stream then ends with "token too
// long". Returns at the end of the stream (empty error unless a line was
// skipped), on a read error, or when the context ends (its error).
Error ReadLines(const Context& ctx, int fd, std::size_t max_line, const std::function<void(std::string_view)>& on_line);

// Appends everything read from `fd` to `out` until the end of the stream or
// the end of the context.
Error ReadAll(const Context& ctx, int fd, std::string& out);

}  // namespace varo::proc
