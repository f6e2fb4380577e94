#include "node/compose_command.h"

#include "node/preflight.h"

namespace varo {

std::vector<std::string> DockerComposeCmd(NodeEnv& env, const Context& ctx) {
  if (auto known = env.compose.Known()) return *known;
  auto detecting = env.compose.Detecting();
  if (auto known = env.compose.Known()) return *known;
  auto limit = Context::WithTimeout(ctx, env.timings.composeDetectLimit);
  ComposeFound found = findCompose(limit, [&env](const Context& c, const std::string& program,
                                                 const std::vector<std::string>& args) {
    return env.command(c, program, args)->Output();
  });
  // Neither answering means the plug-in's command, which then fails with a
  // clear message of its own.
  std::vector<std::string> cmd = found.cmd.empty() ? std::vector<std::string>{"docker", "compose"} : found.cmd;
  if (found.settled) env.compose.Remember(cmd);
  return cmd;
}

std::unique_ptr<proc::Cmd> ComposeCmd(NodeEnv& env, const Context& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> words = DockerComposeCmd(env, ctx);
  std::vector<std::string> rest(words.begin() + 1, words.end());
  rest.insert(rest.end(), args.begin(), args.end());
  return env.command(ctx, words.front(), rest);
}

}  // namespace varo
