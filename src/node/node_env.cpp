#include "node/node_env.h"

#include "node/status.h"

namespace varo {

std::unique_ptr<proc::Cmd> DefaultCommand(const Context& ctx, const std::string& program,
                                          const std::vector<std::string>& args) {
  return std::make_unique<proc::Cmd>(ctx, program, args);
}

NodeEnv::NodeEnv() : layout(DefaultLayout()), sources(RealSystemSources()) {}

std::optional<std::vector<std::string>> ComposeCommand::Known() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cmd_;
}

void ComposeCommand::Set(std::vector<std::string> cmd) {
  std::lock_guard<std::mutex> lock(mu_);
  cmd_ = std::move(cmd);
}

void ComposeCommand::Remember(std::vector<std::string> cmd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cmd_) cmd_ = std::move(cmd);
}

bool CloudConnectionMemo::Judge(const std::string& brokerURL, const std::string& connURL, bool connected) {
  std::lock_guard<std::mutex> lock(mu_);
  if (brokerMatchesConn(brokerURL, connURL)) {
    up_ = connected;
    seen_ = true;
    broker_ = normalizeNatsURL(brokerURL);
    return connected;
  }
  // The memo speaks only for the broker it was seen for.
  if (seen_ && broker_ == normalizeNatsURL(brokerURL)) return up_;
  return connected;
}

void CloudConnectionMemo::Forget() {
  std::lock_guard<std::mutex> lock(mu_);
  up_ = false;
  seen_ = false;
  broker_.clear();
}

void Progress::Stage(const std::string& message, double fraction) const {
  if (stage) stage(InstallProgress{fraction, message});
  if (line && !message.empty()) line(message);
}

void Progress::Line(const std::string& message) const {
  if (line) line(message);
}

}  // namespace varo
