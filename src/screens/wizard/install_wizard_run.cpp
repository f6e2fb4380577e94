#include "screens/wizard/install_wizard_run.h"

#include <thread>

#include "core/error_catalog.h"
#include "device/credential_file.h"
#include "node/node_env.h"
#include "node/operation_journal_scope.h"
#include "node/status.h"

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

InstallRequest installRequestFor(const InstallConfig& config) {
  InstallRequest request;
  request.method = config.authMethod;
  const bool masterKey = config.authMethod == AuthMethod::kAutoProvision;
  request.credentialFile = masterKey ? config.MasterKeyFile : config.AuthInfoFile;
  request.otherCredentialFile = masterKey ? config.AuthInfoFile : config.MasterKeyFile;
  request.deviceModel = config.DeviceModel;
  request.autoStart = config.AutoStart;
  request.installLocation = config.InstallLocation;
  return request;
}

tui::Cmd performInstallation(std::shared_ptr<InstallProgressQueue> queue, std::shared_ptr<NodeEnv> env,
                             std::shared_ptr<InstallRun> run, InstallRequest request, bool credentialFromAPI,
                             WizardTimings timings) {
  return tui::Cmd([queue = std::move(queue), env = std::move(env), run = std::move(run), request = std::move(request),
                   credentialFromAPI, timings]() -> tui::Msg {
    // However the run ends the queue closes (an event pushed after that is
    // dropped) and the run is marked finished.
    struct Cleanup {
      InstallProgressQueue& q;
      InstallRun& r;
      ~Cleanup() {
        q.Close();
        r.Finish();
      }
    } cleanup{*queue, *run};

    if (!request.credentialFile.empty() && !credentialFromAPI) {
      if (Error e = ValidateAuthFile(request.credentialFile, request.method, env->sources)) {
        return installCompleteMsg{FormatError("E5002", e.message())};
      }
    }
    Progress progress;
    progress.stage = [q = queue.get()](const InstallProgress& p) { q->TryPush({p.Percent, p.Message}); };
    const Context ctx = Context::WithTimeout(run->ctx(), timings.installLimit);
    // The screen has no place for a journal that cannot be written (it goes
    // to the diagnostics); the install's own outcome is what it shows. An
    // install over a node already there is a converge, as headless.
    InstallLayout target = env->layout;
    if (!request.installLocation.empty()) SetInstallRoot(target, request.installLocation);
    OperationJournalScope journal(*env,
                                  IsNodeInstalled(target) ? JournalOperation::kConverge : JournalOperation::kInstall);
    Error installed = InstallNode(*env, ctx, request, progress);
    journal.FinishOrWarn(installed);
    if (installed) return installCompleteMsg{installed.message()};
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

tui::Cmd checkProvisionStatus(std::shared_ptr<NodeEnv> env, std::chrono::milliseconds delay) {
  return tui::Cmd([env = std::move(env), delay]() -> tui::Msg {
    std::this_thread::sleep_for(delay);
    return provisionCheckCompleteMsg{CheckProvisionStatus(*env, Context::Background())};
  });
}

}  // namespace varo::screens
