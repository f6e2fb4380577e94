// The wizard's background install: the progress queue between the install
// task and the update loop, the install command, the command that waits for
// the next progress event, and the provision check after the install.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/models.h"
#include "node/types.h"
#include "tui/cmd.h"

namespace varo {
class VAROManager;
}

namespace varo::screens {

struct installProgressMsg {
  double percent = 0;
  std::string message;
};

struct installCompleteMsg {
  std::string err;  // the coded failure text; empty on success
};

struct provisionCheckCompleteMsg {
  ProvisionStatus status;
};

// A bounded queue of progress events. The install task puts events in
// without ever waiting (a full queue drops them); the update loop's
// background command takes them out one at a time.
class InstallProgressQueue {
 public:
  static constexpr size_t kCapacity = 128;

  // False when the event was dropped (queue full or closed).
  bool TryPush(installProgressMsg msg);
  // The next event; nothing once the queue is closed and empty.
  std::optional<installProgressMsg> Pop();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<installProgressMsg> items_;
  bool closed_ = false;
};

// One install run: its context (cancelled when the operator quits or the
// wizard goes away) and whether the install task has finished.
class InstallRun {
 public:
  // `credentialFile`: the credential file the install reads.
  explicit InstallRun(std::string credentialFile = {});
  const Context& ctx() const { return ctx_; }
  void Finish();
  // True while the install may still read `path`: it is the run's
  // credential file and the task has not finished.
  bool Holds(const std::string& path);
  // Cancels the install and waits up to `limit` for the task to end, so its
  // processes are stopped and the interruption is recorded.
  void CancelAndWait(std::chrono::milliseconds limit);

 private:
  Context ctx_;
  const std::string credentialFile_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
};

// Settings of the install run; tests shorten the waits.
struct WizardTimings {
  std::chrono::milliseconds afterInstall{2000};    // pause before the provision check view
  std::chrono::milliseconds provisionDelay{3000};  // wait before the state is read
  std::chrono::minutes installLimit{30};
};
WizardTimings& InstallWizardTimings();

// Installs the node with `config` on a background task, feeding the queue
// with the manager's stage events; delivers an installCompleteMsg.
tui::Cmd performInstallation(std::shared_ptr<InstallProgressQueue> queue, std::shared_ptr<VAROManager> manager,
                             std::shared_ptr<InstallRun> run, InstallConfig config, bool credentialFromAPI);

// Delivers the queue's next event as an installProgressMsg, or nothing once
// the queue is closed and empty.
tui::Cmd waitForInstallProgress(std::shared_ptr<InstallProgressQueue> queue);

// Waits, then reads the agent's provision state once.
tui::Cmd checkProvisionStatus(std::shared_ptr<VAROManager> manager);

}  // namespace varo::screens
