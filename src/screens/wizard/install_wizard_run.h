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
#include "node/install.h"
#include "node/types.h"
#include "tui/cmd.h"

namespace varo {
struct NodeEnv;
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

// The waits of a wizard's install run (each wizard has its own; tests
// shorten them).
struct WizardTimings {
  std::chrono::milliseconds afterInstall{2000};    // pause before the provision check view
  std::chrono::milliseconds provisionDelay{3000};  // wait before the state is read
  std::chrono::minutes installLimit{30};
};

// The install the wizard's choices ask for: the file of the chosen
// credential kind (the install copies it), a file chosen earlier for the
// other kind (only recorded), the model, the start and the location.
InstallRequest installRequestFor(const InstallConfig& config);

// Installs the node as `request` asks over `env` on a background task,
// feeding the queue with the install's stage events; delivers an
// installCompleteMsg. The credential file is checked first unless the
// wizard made it itself (`credentialFromAPI`).
tui::Cmd performInstallation(std::shared_ptr<InstallProgressQueue> queue, std::shared_ptr<NodeEnv> env,
                             std::shared_ptr<InstallRun> run, InstallRequest request, bool credentialFromAPI,
                             WizardTimings timings);

// Delivers the queue's next event as an installProgressMsg, or nothing once
// the queue is closed and empty.
tui::Cmd waitForInstallProgress(std::shared_ptr<InstallProgressQueue> queue);

// Waits `delay`, then reads the agent's provision state once.
tui::Cmd checkProvisionStatus(std::shared_ptr<NodeEnv> env, std::chrono::milliseconds delay);

}  // namespace varo::screens
