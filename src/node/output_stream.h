// Turning the output of the node's Docker and Compose commands into
// progress: lines for the operator, a creeping bar for image transfers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"
#include "proc/command.h"

namespace varo {

// Turns a command's output pipe into progress lines until the pipe ends or
// the context ends. Lines of the stream named "stderr" are also echoed to
// debugWriter as "[Docker] ...". `raw`, when set, also receives every
// trimmed non-empty line without a spinner frame, as read.
void StreamOutput(const Context& ctx, int fd, std::string_view streamName, const Progress& progress,
                  const std::function<void(std::string_view)>& raw = {});

// Progress bar creeping from `from` towards `to` while image output
// arrives; returns the last 8 non-empty lines, oldest first.
std::vector<std::string> StreamImageProgress(const Context& ctx, int fd, const std::string& label, double from,
                                             double to, const Progress& progress);

// Error detail from the last lines of a streamed image command (`tail`),
// its progress noise left out, or the command's own failure text when
// nothing useful was printed.
std::string ImageFailureDetail(const std::vector<std::string>& tail, const Error& err);

// Which step of a streamed command failed.
enum class StreamedStep { kNone, kStdoutPipe, kStderrPipe, kStart, kExit };

// Runs `cmd` with both output pipes streamed through StreamOutput on two
// threads, then waits for it. `raw` hears the trimmed lines of both pipes
// (from both threads).
Error RunStreamed(const Context& ctx, std::unique_ptr<proc::Cmd> cmd, const Progress& progress,
                  StreamedStep* failed = nullptr, const std::function<void(std::string_view)>& raw = {});

}  // namespace varo
