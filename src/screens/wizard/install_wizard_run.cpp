/*
 * Runs the install on a background task and carries its progress to the update loop. The manager's
 * stage callback pushes events into an InstallProgressQueue, and waitForInstallProgress takes out
 * one per command, so it has to be issued again for each further event. When the task ends, its
 * cleanup detaches the callback, closes the queue and marks the InstallRun finished, which
 * releases a blocked Pop or CancelAndWait. The provision check is a separate, delayed command.
 */
#include "screens/wizard/install_wizard_run.h"

#include <thread>

#include "core/error_catalog.h"
#include "node/manager.h"

namespace varo::screens {

// When the queue is full the new event is the one lost; the 128 already waiting keep their order.
bool InstallProgressQueue::TryPush(installProgressMsg msg) {
  {
    // Held only for a push or a pop, never while anyone waits: the install
    // task does not wait on the update loop.
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || items_.size() >= kCapacity) return false;
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

std::optional<installProgressMsg> InstallProgressQueue::Pop() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !items_.empty(); });
  // Closing does not discard events: with two left, the next two calls return them and the third
  // returns nothing.
  if (items_.empty()) return std::nullopt;
  installProgressMsg msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

void InstallProgressQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

InstallRun::InstallRun(std::string credentialFile)
    : ctx_(Context::WithCancel(Context::Background())), credentialFile_(std::move(credentialFile)) {}

// Paths are compared as plain strings, so the caller must spell the path as it was given to the
// constructor. The empty check keeps a run without a credential file from matching an empty path.
bool InstallRun::Holds(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return !finished_ && !path.empty() && path == credentialFile_;
}

void InstallRun::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

// Returns nothing about the outcome: the task may have ended or the limit may have passed. A run
// whose task never started waits the full limit, since only Finish sets the flag.
void InstallRun::CancelAndWait(std::chrono::milliseconds limit) {
  ctx_.Cancel();
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [this] { return finished_; });
}

WizardTimings& InstallWizardTimings() {
  static WizardTimings timings;
  return timings;
}

tui::Cmd performInstallation(std::shared_ptr<InstallProgressQueue> queue, std::shared_ptr<VAROManager> manager,
                             std::shared_ptr<InstallRun> run, InstallConfig config, bool credentialFromAPI) {
  // Copied when the command is made, so later changes to the shared timings do not reach an
  // install already created.
  const WizardTimings timings = InstallWizardTimings();
  return tui::Cmd([queue = std::move(queue), manager = std::move(manager), run = std::move(run),
                   config = std::move(config), credentialFromAPI, timings]() -> tui::Msg {
    manager->SetStageCallback([queue](const InstallProgress& p) { queue->TryPush({p.Percent, p.Message}); });
    // However the run ends: the callback goes first, then the queue closes,
    // so no event is ever put into a closed queue.
    struct Cleanup {
      VAROManager& m;
      InstallProgressQueue& q;
      InstallRun& r;
      // Runs on every way out of the task, after the result message has been built. A waiter in
      // CancelAndWait can therefore wake before that message is delivered.
      ~Cleanup() {
        m.SetStageCallback(nullptr);
        q.Close();
        r.Finish();
      }
    } cleanup{*manager, *queue, *run};

    const bool masterKey = config.authMethod == AuthMethod::kAutoProvision;
    const std::string& credential = masterKey ? config.MasterKeyFile : config.AuthInfoFile;
    if (!credential.empty() && !credentialFromAPI) {
      if (Error e = manager->ValidateAuthFile(credential, config.authMethod)) {
        return installCompleteMsg{FormatError("E5002", e.message())};
      }
    }
    // The limit, 30 minutes by default, starts after the file check. Being derived from the run's
    // context, it also ends when the run is cancelled.
    const Context ctx = Context::WithTimeout(run->ctx(), timings.installLimit);
    if (Error e = manager->InstallVARONode(ctx, config.authMethod, config.MasterKeyFile, config.AuthInfoFile,
                                           config.DeviceModel, config.AutoStart, config.InstallLocation)) {
      return installCompleteMsg{e.message()};
    }
    // The pause uses the run's context, not the timed one, so it does not count against the
    // install limit. The queue stays open and Holds stays true until it is over.
    run->ctx().SleepFor(timings.afterInstall);
    return installCompleteMsg{};
  });
}

tui::Cmd waitForInstallProgress(std::shared_ptr<InstallProgressQueue> queue) {
  return tui::Cmd([queue = std::move(queue)]() -> tui::Msg {
    if (auto msg = queue->Pop()) return *msg;
    return {};
  });
}

tui::Cmd checkProvisionStatus(std::shared_ptr<VAROManager> manager) {
  const auto delay = InstallWizardTimings().provisionDelay;
  return tui::Cmd([manager = std::move(manager), delay]() -> tui::Msg {
    // A plain sleep on the background task, not tied to any InstallRun, so cancelling a run does
    // not shorten it.
    std::this_thread::sleep_for(delay);
    return provisionCheckCompleteMsg{manager->CheckProvisionStatus()};
  });
}

}  // namespace varo::screens
