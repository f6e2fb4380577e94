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
// than `max_line` bytes ends the delivery ("token too long"), but the rest
// of the stream is still read and discarded so the writer never blocks on
// a full pipe. Returns at the end of the stream (empty error), on a read
// error, or when the context ends (its error).
Error ReadLines(const Context& ctx, int fd, std::size_t max_line,
                const std::function<void(std::string_view)>& on_line);

// Appends everything read from `fd` to `out` until the end of the stream or
// the end of the context.
Error ReadAll(const Context& ctx, int fd, std::string& out);

}  // namespace varo::proc
