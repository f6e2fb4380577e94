/*
 * Runs one node operation per call and turns its outcome into text lines, an optional JSON object
 * and an exit status. RunHeadlessOperation fills a HeadlessRun, sets a signal watch on its context
 * and picks the operation. The credential update, restart and removal then follow one path: take
 * the lock, list the actions, let Decided end a run that has nothing to do or is dry, and
 * otherwise call the manager under a time limit and pack the outcome with Acted. The lock must
 * come before the list, so that the decision and the change rest on the same state.
 */
#include "app/headless_ops.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

#include "app/automated_install.h"
#include "app/install_interrupt.h"
#include "app/status_report.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "node/install_plan.h"
#include "node/manager.h"
#include "node/metadata.h"

namespace varo {

namespace {

// Limits of the operations as a whole; each command inside has its own.
constexpr auto kUpdateLimit = std::chrono::minutes(15);
constexpr auto kRestartLimit = std::chrono::minutes(10);
constexpr auto kRemoveLimit = std::chrono::minutes(10);
// Upper bound for reading the credential update's config file: 1 shifted left by 20 is 1,048,576
// bytes, or 1 MiB.
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;
// How long the removal's look at the containers may take.
constexpr auto kContainerLookLimit = std::chrono::seconds(10);

// A failure: "<what> failed: <coded text>" on standard error.
RunResult Failure(std::string_view what, std::string coded) {
  // A string_view need not end in a null byte, so its length goes along as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(), coded.c_str());
  // Moved only here, after the line above has finished reading the text.
  return RunResult::Failed(std::move(coded));
}

RunResult NotInstalled(std::string_view what) { return Failure(what, FormatError("E9002")); }

// The progress callback keeps a reference to `run`, not a copy, so the manager must not report
// progress after `run` is gone.
std::shared_ptr<VAROManager> Manager(const HeadlessRun& run) {
  auto manager = NewVAROManager();
  manager->SetProgressCallback([&run](const std::string& line) { run.Say(line); });
  return manager;
}

// A finished operation: its actions, done or failed with `err`.
RunResult Acted(std::string_view what, const std::vector<std::string>& actions, const Error& err,
                std::string_view doneLine, const HeadlessRun& run) {
  // `changed` and the actions are set on failure too, since an operation that failed halfway may
  // already have altered the node. A caller that knows better corrects the result afterwards.
  RunResult r = err ? Failure(what, err.message()) : RunResult{};
  r.changed = true;
  r.actions = actions;
  if (!err && !doneLine.empty()) run.Say(doneLine);
  return r;
}

// True when one of the node's containers exists (any state).
bool ContainersExist(VAROManager& manager) {
  // Runs on a background context, so a signal does not cut the look short; its own limit of 10
  // seconds does. A listing that fails counts as no containers.
  auto lines = manager.listContainerStatuses(Context::WithTimeout(Context::Background(), kContainerLookLimit));
  return lines.ok() && !lines->empty();
}

}  // namespace

void HeadlessRun::Say(std::string_view line) const {
  std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
  // Flushed after each line, so that a tool reading a pipe or a log file sees progress as it
  // happens and not when the buffer fills.
  std::fflush(out);
}

// An error means the lock was not obtained. An empty optional inside a good result is the dry
// run's case, so callers test ok() and need not look at the optional.
Result<std::optional<OperationLock>> HeadlessRun::LockUnlessDryRun() const {
  if (dryRun) return std::optional<OperationLock>();
  auto lock = AcquireOperationLockWithin(interrupt, wait);
  if (!lock.ok()) return lock.error();
  return std::optional<OperationLock>(std::move(*lock));
}

// The empty list is tested before `dryRun`, so a dry run with nothing to do returns the same
// default result as a real one. With one action, a dry run returns kRunWouldChange and a real run
// gets nullopt, which tells the caller to carry on.
std::optional<RunResult> HeadlessRun::Decided(const std::vector<std::string>& actions, std::string_view why) const {
  if (actions.empty()) {
    Say(fmt::format("Nothing needed doing: {}", why));
    return RunResult{};
  }
  if (!dryRun) return std::nullopt;
  Say("Dry run: this would");
  for (const auto& a : actions) Say("  - " + a);
  RunResult r;
  r.changed = true;
  r.actions = actions;
  r.exitStatus = kRunWouldChange;
  return r;
}

RunResult RunCredentialUpdate(const HeadlessRun& run, const std::string& configPath) {
  constexpr std::string_view kWhat = "Credential update";
  run.Say("Updating the credentials using config: " + configPath);
  auto data = ReadRegularFile(configPath, kMaxConfigBytes);
  if (!data.ok()) return Failure(kWhat, FormatError("E7001", data.error().message()));
  // The install file's keys and checks; the other settings are not used.
  auto cfg = ParseInstallConfig(*data);
  if (!cfg.ok()) return Failure(kWhat, FormatError("E7002", cfg.error().message()));
  // Refers into `cfg`, which therefore has to live until the update below has returned. A method
  // other than kAuthInfoFile takes the master key file.
  const std::string& file = cfg->authMethod == AuthMethod::kAuthInfoFile ? cfg->AuthInfoFile : cfg->MasterKeyFile;
  auto manager = Manager(run);
  // Checked before the lock is asked for, so an unusable credential file fails at once instead of
  // after waiting for another run.
  if (Error e = manager->ValidateAuthFile(file, cfg->authMethod)) return Failure(kWhat, e.message());

  auto lock = run.LockUnlessDryRun();
  if (!lock.ok()) return Failure(kWhat, lock.error().message());
  if (!manager->IsInstalled()) return NotInstalled(kWhat);
  const auto actions = CredentialUpdateChanges(*manager, cfg->authMethod, file);
  if (auto decided = run.Decided(actions, "the node already runs with this credential and is connected.")) {
    return *decided;
  }
  // The limit is laid over the interrupt context, so whichever comes first, a signal or 15
  // minutes, cancels the update.
  Error err = manager->UpdateCredentials(Context::WithTimeout(run.interrupt, kUpdateLimit), file, cfg->authMethod);
  RunResult r = Acted(kWhat, actions, err, "Credentials updated: the node is connected with them.", run);
  // Rolled back whole: the node is as it was.
  if (ErrorCodeOf(r.error) == "E5005") r.changed = false;
  return r;
}

RunResult RunRestart(const HeadlessRun& run) {
  constexpr std::string_view kWhat = "Restart";
  auto manager = Manager(run);
  auto lock = run.LockUnlessDryRun();
  if (!lock.ok()) return Failure(kWhat, lock.error().message());
  if (!manager->IsInstalled()) return NotInstalled(kWhat);
  // The list is never empty: a restart is always something to do. Decided can thus end only a dry
  // run here, and its empty reason is never printed.
  const std::vector<std::string> actions = {"restart the services"};
  if (auto decided = run.Decided(actions, "")) return *decided;
  run.Say("Restarting the services...");
  Error err = manager->RestartServices(Context::WithTimeout(run.interrupt, kRestartLimit));
  return Acted(kWhat, actions, err, "Services restarted.", run);
}

RunResult RunRemove(const HeadlessRun& run, bool purge) {
  constexpr std::string_view kWhat = "Removal";
  auto manager = Manager(run);
  auto lock = run.LockUnlessDryRun();
  if (!lock.ok()) return Failure(kWhat, lock.error().message());
  const InstallLayout& p = Paths();
  std::vector<std::string> actions;
  // One trace is enough, so a removal that stopped partway, leaving for example just the compose
  // file, can be run again to finish.
  if (manager->IsInstalled() || PathExists(p.ComposeFilePath) || PathExists(p.InstallationMetadataPath) ||
      ContainersExist(*manager)) {
    actions = {"stop and remove the node's containers and images",
               purge ? "remove the node's configuration and runtime files"
                     : "remove the node's configuration and runtime files, keeping the operation data"};
  }
  // Judged apart from the installation, because a plain removal keeps this data. With -purge on a
  // node already removed, an existing data directory alone gives one action; without -purge the
  // list stays empty and the run ends as not installed.
  if (purge && (PathExists(p.SystemAgentDir) || PathExists(p.DataDir))) {
    actions.emplace_back("delete the operation data (" + p.DataDir + ", " + DirName(p.SystemAgentDataDir) + ")");
  }
  if (auto decided = run.Decided(actions, purge ? "the VARO Node is not installed and has no data here."
                                                : "the VARO Node is not installed.")) {
    return *decided;
  }
  Error err = manager->RemoveVARONode(Context::WithTimeout(run.interrupt, kRemoveLimit), purge);
  // The empty done line makes Acted print no closing line on success.
  return Acted(kWhat, actions, err, "", run);
}

namespace {

// The interruption of the install: recorded as its last install error.
std::string InstallInterrupted(int sig, bool located) {
  const std::string text = FormatError("E3001", "interrupted by " + InstallInterrupt::SignalName(sig));
  // The error is saved only once `located` is set; before that it goes to standard error and into
  // the returned text alone.
  if (located) SaveLastInstallError(text);
  std::fprintf(stderr, "Installation interrupted: %s\n", text.c_str());
  // One caller ends the process with _exit right after this, which does not flush the stdio
  // buffers.
  std::fflush(nullptr);
  return text;
}

}  // namespace

int RunHeadlessOperation(const Options& opts) {
  HeadlessRun run;
  run.dryRun = opts.dryRun;
  run.wait = std::chrono::seconds(opts.waitSeconds);
  // With -json standard output carries the one object alone.
  run.out = opts.json ? stderr : stdout;
  auto interrupt = Context::WithCancel(Context::Background());
  run.interrupt = interrupt;
  const bool install = !opts.installConfig.empty();
  // A credential update that is interrupted still rolls back, with Docker:
  // its children are left to it and it is never abandoned.
  const bool update = !opts.updateCredentials.empty() && !opts.dryRun;
  // Atomic because the abandon callback may read it while the install is still at work.
  std::atomic<bool> located{false};
  InstallInterrupt::Abandon abandon;
  if (!update) {
    // An operation that does not wind down on its cancelled context is left
    // behind: its children are already gone.
    abandon = [&located, install](int sig) {
      // An abandoned install leaves its record here, as the normal path below is never reached:
      // _exit ends the process on the next line.
      if (install) InstallInterrupted(sig, located.load());
      ::_exit(128 + sig);
    };
  }
  // Declared after `located`, which the callback refers to: locals are destroyed in reverse order,
  // so the watch goes first. For a real credential update `abandon` is empty and the last argument
  // false; a dry run of it counts like the other operations.
  InstallInterrupt watch(interrupt, abandon, std::chrono::seconds(10), !update);

  RunResult result = install                            ? RunInstallOperation(run, opts.installConfig, located)
                     : !opts.updateCredentials.empty()  ? RunCredentialUpdate(run, opts.updateCredentials)
                     : opts.restart                     ? RunRestart(run)
                                                        : RunRemove(run, opts.purge);
  // A signal changes the outcome only of a failed operation. One that finished, or a dry run that
  // reported changes, keeps its own status even if a signal came late. A failure under SIGTERM,
  // signal 15, exits with 143.
  if (int sig = watch.Finish(); sig != 0 && result.exitStatus == kRunFailed) {
    if (install) {
      // Replaces the operation's own error, so the JSON object names the interruption as the
      // cause.
      result.error = InstallInterrupted(sig, located.load());
    } else {
      std::fprintf(stderr, "Interrupted by %s\n", InstallInterrupt::SignalName(sig).c_str());
    }
    result.exitStatus = 128 + sig;
  }
  if (opts.json) {
    auto manager = NewVAROManager();
    // The status is collected after the operation, so the object shows the node as the run left
    // it.
    const std::string text = RunResultJson(result, StatusObject(CollectStatus(*manager)));
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(nullptr);
  return result.exitStatus;
}

}  // namespace varo
