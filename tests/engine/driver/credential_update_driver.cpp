// Runs one credential update the way the update screen does, headless, for
// tests that interrupt it: usage "METHOD FILE". It prints every progress
// line and, before it starts, every command the update runs ("run: docker
// ..."), so a test can tell which step is under way; it ends with
// "Credentials updated." (status 0) or the coded error on standard error
// (status 1).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/install_layout.h"
#include "node/credential_update.h"
#include "node/node_env.h"

namespace {

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s METHOD FILE\n", argv[0]);
    return 2;
  }
  varo::NodeEnv env;
  varo::ApplyInstallRecord(env.layout);
  // The stub agent writes its state every second; the screen's 3 s poll
  // would only make each update slower.
  env.timings.provisionPollInterval = std::chrono::seconds(1);
  varo::Progress progress;
  progress.line = PrintLine;
  env.command = [](const varo::Context& ctx, const std::string& program, const std::vector<std::string>& args) {
    std::string line = "run: " + program;
    for (const auto& a : args) line += " " + a;
    PrintLine(line);
    return varo::DefaultCommand(ctx, program, args);
  };
  // The update screen's limit.
  auto ctx = varo::Context::WithTimeout(varo::Context::Background(), std::chrono::seconds(180));
  if (varo::Error e = varo::UpdateCredentials(env, ctx, argv[2], varo::AuthMethod(argv[1]), progress)) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  PrintLine("Credentials updated.");
  return 0;
}
