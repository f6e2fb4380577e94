#include "node/manager.h"

#include <cstdio>

#include "content/varo_info.h"
#include "core/diagnostics.h"
#include "core/models.h"
#include "docker/output_filters.h"
#include "node/preflight.h"
#include "proc/lines.h"

namespace varo {

namespace {

constexpr std::size_t kStreamMaxLine = 64 * 1024;
constexpr std::size_t kImageMaxLine = 1024 * 1024;
constexpr std::size_t kImageTailLines = 8;

}  // namespace

// One instance for the whole program, handed out by reference: a change is seen by every later
// reader.
NodeTimings& Timings() {
  static NodeTimings timings;
  return timings;
}

std::string& PayloadRoot() {
  static std::string root = "/";
  return root;
}

std::unique_ptr<proc::Cmd> DefaultCommand(const Context& ctx, const std::string& program,
                                          const std::vector<std::string>& args) {
  return std::make_unique<proc::Cmd>(ctx, program, args);
}

// The root is copied here, so a later change of PayloadRoot() reaches only managers made after it.
VAROManager::VAROManager() : rootfsTarget_(PayloadRoot()) {}

std::shared_ptr<VAROManager> NewVAROManager() { return std::make_shared<VAROManager>(); }

const VaroInfo& VAROManager::GetVaroInfo() const {
  // The same for every manager; a copy of the licence and the information
  // document is made only when something shows or records them.
  static const VaroInfo info = LoadVaroInfo();
  return info;
}

void VAROManager::SetDockerComposeCmd(std::vector<std::string> cmd) {
  std::lock_guard<std::mutex> lock(composeMu);
  dockerComposeCmd = std::move(cmd);
}

void VAROManager::rememberDockerComposeCmd(std::vector<std::string> cmd) {
  std::lock_guard<std::mutex> lock(composeMu);
  // Unlike SetDockerComposeCmd, this never replaces a command that is already known.
  if (!dockerComposeCmd) dockerComposeCmd = std::move(cmd);
}

Result<std::string> VAROManager::probeCommand(const Context& ctx, const std::string& program,
                                              const std::vector<std::string>& args) {
  return execCommand(ctx, program, args)->Output();
}

std::vector<std::string> VAROManager::DockerComposeCmd(const Context& ctx) {
  // Held during the probe too, so a second caller waits and takes the first one's answer. The
  // mutex is not recursive: nothing called from the probe may lock it again.
  std::lock_guard<std::mutex> lock(composeMu);
  if (dockerComposeCmd) return *dockerComposeCmd;
  auto limit = Context::WithTimeout(ctx, Timings().composeDetectLimit);
  ComposeFound found = findCompose(limit, [this](const Context& c, const std::string& program,
                                                 const std::vector<std::string>& args) {
    return probeCommand(c, program, args);
  });
  // Neither answering means the plug-in's command, which then fails with a
  // clear message of its own.
  std::vector<std::string> cmd = found.cmd.empty() ? std::vector<std::string>{"docker", "compose"} : found.cmd;
  // An unsettled answer serves this call only and is not kept, so the next call probes again.
  if (found.settled) dockerComposeCmd = cmd;
  return cmd;
}

std::unique_ptr<proc::Cmd> VAROManager::composeCommand(const Context& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> words = DockerComposeCmd(ctx);
  // The first word is the program, the others go before `args`: "docker", "compose" with "up",
  // "-d" runs docker with compose up -d. The list must not be empty.
  std::vector<std::string> rest(words.begin() + 1, words.end());
  rest.insert(rest.end(), args.begin(), args.end());
  return execCommand(ctx, words.front(), rest);
}

void VAROManager::stage(const std::string& message, double fraction) {
  if (stageCallback) stageCallback(InstallProgress{fraction, message});
  if (progressCallback && !message.empty()) progressCallback(message);
}

void VAROManager::progress(const std::string& message) {
  if (progressCallback) progressCallback(message);
}

void VAROManager::streamOutput(const Context& ctx, int fd, std::string_view streamName,
                               const std::function<void(std::string_view)>& rawSink) {
  std::string last;
  // Left empty for other streams, which the test before the echo relies on.
  Writer debug = streamName == "stderr" ? debugWriter() : Writer();
  proc::ReadLines(ctx, fd, kStreamMaxLine, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || hasSpinnerFrame(raw)) return;
    if (rawSink) rawSink(line);
    std::string msg = formatProgressMessage(line);
    // Only repeats in a row are dropped. A line that formats to nothing still replaces `last`, so
    // the same message after it is reported again.
    if (msg == last) return;
    last = msg;
    if (msg.empty()) return;
    if (progressCallback) progressCallback(msg);
    if (debug) debug("[Docker] " + msg + "\n");
  });
}

std::vector<std::string> VAROManager::streamImageProgress(const Context& ctx, int fd, const std::string& label,
                                                          double from, double to) {
  stage(label, from);
  std::vector<std::string> tail;
  double current = from;
  proc::ReadLines(ctx, fd, kImageMaxLine, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return;
    if (tail.size() == kImageTailLines) tail.erase(tail.begin());
    tail.emplace_back(line);
    // Each line covers a share of what is left, as the number of lines is unknown. From 0.2
    // towards 0.6 a milestone moves to 0.4 and the next to 0.5, while a plain line moves 0.2 to
    // 0.212. The cap keeps the bar at 0.595 or below.
    double step = (to - current) * (isImageMilestone(line) ? 0.5 : 0.03);
    current = std::min(current + step, to - 0.005);
    // The empty message moves the bar without sending a progress line.
    stage("", current);
  });
  return tail;
}

Writer debugWriter() {
  // A writer that does nothing instead of an empty one, so callers may call it without a test.
  if (!IsDebugMode()) return [](std::string_view) {};
  return [](std::string_view text) { WriteDiagnostic(text); };
}

void warnf(std::string_view text) { WriteDiagnostic(text); }

}  // namespace varo
