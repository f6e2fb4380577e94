#include "node/output_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "docker/output_filters.h"
#include "node/diagnostic_output.h"
#include "proc/lines.h"

namespace varo {

namespace {

constexpr std::size_t kStreamMaxLine = 64 * 1024;
constexpr std::size_t kImageMaxLine = 1024 * 1024;
constexpr std::size_t kImageTailLines = 8;

}  // namespace

void StreamOutput(const Context& ctx, int fd, std::string_view streamName, const Progress& progress,
                  const std::function<void(std::string_view)>& rawSink) {
  std::string last;
  Writer debug = streamName == "stderr" ? debugWriter() : Writer();
  proc::ReadLines(ctx, fd, kStreamMaxLine, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || hasSpinnerFrame(raw)) return;
    if (rawSink) rawSink(line);
    std::string msg = formatProgressMessage(line);
    if (msg == last) return;
    last = msg;
    if (msg.empty()) return;
    progress.Line(msg);
    if (debug) debug("[Docker] " + msg + "\n");
  });
}

std::string ImageFailureDetail(const std::vector<std::string>& tail, const Error& err) {
  std::string joined = fmt::format("{}", fmt::join(tail, "\n"));
  std::string detail(TrimSpace(stripDockerProgressNoise(joined)));
  return detail.empty() ? err.message() : detail;
}

std::vector<std::string> StreamImageProgress(const Context& ctx, int fd, const std::string& label, double from,
                                             double to, const Progress& progress) {
  progress.Stage(label, from);
  std::vector<std::string> tail;
  double current = from;
  proc::ReadLines(ctx, fd, kImageMaxLine, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return;
    if (tail.size() == kImageTailLines) tail.erase(tail.begin());
    tail.emplace_back(line);
    double step = (to - current) * (isImageMilestone(line) ? 0.5 : 0.03);
    current = std::min(current + step, to - 0.005);
    progress.Stage("", current);
  });
  return tail;
}

Error RunStreamed(const Context& ctx, std::unique_ptr<proc::Cmd> cmd, const Progress& progress, StreamedStep* failed,
                  const std::function<void(std::string_view)>& raw) {
  auto fail = [&](StreamedStep step, Error e) {
    if (failed) *failed = step;
    return e;
  };
  auto out = cmd->StdoutPipe();
  if (!out.ok()) return fail(StreamedStep::kStdoutPipe, out.error());
  auto err = cmd->StderrPipe();
  if (!err.ok()) return fail(StreamedStep::kStderrPipe, err.error());
  if (Error e = cmd->Start()) return fail(StreamedStep::kStart, e);
  std::thread outReader([&] { StreamOutput(ctx, out->get(), "stdout", progress, raw); });
  std::thread errReader([&] { StreamOutput(ctx, err->get(), "stderr", progress, raw); });
  outReader.join();
  errReader.join();
  if (Error e = cmd->Wait()) return fail(StreamedStep::kExit, e);
  if (failed) *failed = StreamedStep::kNone;
  return Error();
}

}  // namespace varo
