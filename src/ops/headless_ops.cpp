#include "ops/headless_ops.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

#include "ops/automated_install.h"
#include "ops/install_interrupt.h"
#include "ops/status_report.h"
#include "ops/update_recovery.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "device/credential_file.h"
#include "monitor/credential_fingerprint.h"
#include "docker/engine_facts.h"
#include "node/compose_run.h"
#include "node/credential_update.h"
#include "node/install_plan.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/rollback_record.h"
#include "node/status.h"

namespace varo {

namespace {

// Limits of the operations as a whole; each command inside has its own.
constexpr auto kUpdateLimit = std::chrono::minutes(15);
constexpr auto kRestartLimit = std::chrono::minutes(10);
constexpr auto kRemoveLimit = std::chrono::minutes(10);
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;
// How long the removal's look at the containers may take.
constexpr auto kContainerLookLimit = std::chrono::seconds(10);

// A finished operation: `begun` and its actions, done or failed with `err`.
RunResult Acted(RunResult begun, std::string_view what, const std::vector<Action>& actions, const Error& err,
                std::string_view doneLine, const HeadlessRun& run) {
  begun.actions.insert(begun.actions.end(), actions.begin(), actions.end());
  begun.changed = true;
  if (err) return FailedAfter(std::move(begun), what, err.message());
  if (!doneLine.empty()) run.Say(doneLine);
  return begun;
}

// True when one of the node's containers exists (any state), as `docker ps`
// lists them.
bool ContainersExist(NodeEnv& env) {
  auto lines = DockerPsStatusLines(env, Context::WithTimeout(Context::Background(), kContainerLookLimit));
  return lines.ok() && !lines->empty();
}

// The containers of a restart that Docker has had to start again since:
// fresh from it, a container restarted even once has exited, and one in a
// restart loop may look up at any given moment.
Error RestartLoops(NodeEnv& env, const Context& ctx) {
  auto facts = ReadLocalNodeContainers(ctx, std::chrono::seconds(2));
  if (!facts.ok()) {
    std::vector<std::string> args = {"container", "inspect"};
    args.insert(args.end(), requiredContainers.begin(), requiredContainers.end());
    auto out = env.command(ctx, "docker", args)->Output();
    // A container missing is the per-container rule's to name.
    if (!out.ok()) return Error();
    facts = ContainerFactsFromJson(*out);
    if (!facts.ok()) return Error();
  }
  std::vector<std::string> looping;
  for (const auto& c : *facts) {
    if (c.state == "restarting" || c.restartCount > 0) {
      looping.push_back(fmt::format("{} is {} (restarted {} times)", c.name, c.state, c.restartCount));
    }
  }
  if (looping.empty()) return Error();
  return Error(fmt::format("node started but is not healthy: {}", fmt::join(looping, "; ")));
}

}  // namespace

RunResult FailedAfter(RunResult result, std::string_view what, std::string coded) {
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(), coded.c_str());
  result.error = std::move(coded);
  result.exitStatus = kRunFailed;
  return result;
}

RunResult Journaled(OperationJournalScope& journal, RunResult result) {
  const Error outcome = result.exitStatus == kRunFailed ? Error(result.error) : Error();
  if (Error err = journal.Finish(outcome)) std::fprintf(stderr, "Warning: %s\n", err.message().c_str());
  return result;
}

RunResult InterruptedRun(RunResult begun) {
  begun.error = FormatError("E9005");
  begun.exitStatus = kRunFailed;
  return begun;
}

void HeadlessRun::Say(std::string_view line) const {
  std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(out);
}

Progress HeadlessRun::Lines() const {
  return {[this](const std::string& line) { Say(line); }, {}};
}

Result<std::optional<OperationLock>> HeadlessRun::LockUnlessDryRun(const NodeEnv& env) const {
  if (dryRun) return std::optional<OperationLock>();
  auto lock = AcquireOperationLockWithin(env.lockPath, interrupt, wait);
  if (!lock.ok()) return lock.error();
  return std::optional<OperationLock>(std::move(*lock));
}

RunResult HeadlessRun::Begin(NodeEnv& env) const {
  RunResult r;
  if (dryRun) {
    if (RecoveryPending(env.layout)) r.actions.push_back(RecoveryOutcome::RolledBack());
    return r;
  }
  // A rollback under way runs to its end, whatever signal comes.
  const bool guarded = RollbackRecordPresent(env.layout);
  if (guarded) Protect();
  RecoveryOutcome recovery = RecoverHeldUpdate(env, Lines(), actor);
  // The operation after it is stopped by a signal as any other.
  if (guarded && watch) watch->Unprotect();
  if (recovery.rolledBack || recovery.acted) {
    r.changed = true;
    r.actions.push_back(RecoveryOutcome::RolledBack());
  }
  if (recovery.rolledBack) {
    Say(recovery.Notice());
  } else if (!recovery.error.empty()) {
    // The operation goes on: it may well be what puts the node right.
    std::fprintf(stderr, "Warning: %s\n", recovery.error.c_str());
  }
  return r;
}

std::optional<RunResult> HeadlessRun::Decided(const RunResult& begun, const std::vector<Action>& actions,
                                              std::string_view why) const {
  // Docker's answers cut short by the signal decide nothing.
  if (Interrupted()) return InterruptedRun(dryRun ? RunResult{} : begun);
  if (dryRun) {
    RunResult r = begun;
    r.actions.insert(r.actions.end(), actions.begin(), actions.end());
    if (r.actions.empty()) {
      Say(fmt::format("Nothing needed doing: {}", why));
      return r;
    }
    Say("Dry run: this would");
    for (const auto& a : r.actions) Say("  - " + a.text);
    r.changed = true;
    r.exitStatus = kRunWouldChange;
    return r;
  }
  if (!actions.empty()) return std::nullopt;
  Say(fmt::format("Nothing needed doing: {}", why));
  return begun;
}

bool HeadlessRun::Protect() const {
  if (watch) watch->Protect();
  return !Interrupted();
}

RunResult RunCredentialUpdate(NodeEnv& env, const HeadlessRun& run, const std::string& configPath) {
  constexpr std::string_view kWhat = "Credential update";
  run.Say("Updating the credentials using config: " + configPath);
  auto data = ReadRegularFile(configPath, kMaxConfigBytes);
  if (!data.ok()) return FailedAfter({}, kWhat, FormatError("E7001", data.error().message()));
  // The install file's keys and checks; the other settings are not used.
  auto cfg = ParseInstallConfig(*data);
  if (!cfg.ok()) return FailedAfter({}, kWhat, FormatError("E7002", cfg.error().message()));
  const std::string& file = cfg->authMethod == AuthMethod::kAuthInfoFile ? cfg->AuthInfoFile : cfg->MasterKeyFile;

  auto lock = run.LockUnlessDryRun(env);
  if (!lock.ok()) return FailedAfter({}, kWhat, lock.error().message());
  RunResult begun = run.Begin(env);
  // Read once, under the lock: the bytes checked are the bytes installed.
  auto credential = ReadCredential(file, cfg->authMethod, env.sources);
  if (!credential.ok()) return FailedAfter(std::move(begun), kWhat, credential.error().message());
  if (!IsNodeInstalled(env.layout)) return FailedAfter(std::move(begun), kWhat, FormatError("E9002"));
  const auto actions = CredentialUpdateChanges(env, cfg->authMethod, *credential);
  if (auto decided = run.Decided(begun, actions, "the node already runs with this credential and is connected.")) {
    return *decided;
  }
  if (!run.Protect()) return InterruptedRun(std::move(begun));
  OperationJournalScope journal(env, JournalOperation::kCredentialUpdate, run.actor);
  if (auto incoming = CredentialFingerprintOf(*credential); incoming.ok()) journal.IncomingCredential(*incoming);
  Error err = UpdateCredentialBytes(env, Context::WithTimeout(run.interrupt, kUpdateLimit), *credential, file,
                                    cfg->authMethod, run.Lines());
  return Journaled(journal, CredentialUpdated(std::move(begun), kWhat, actions, err, run));
}

RunResult CredentialUpdated(RunResult begun, std::string_view what, const std::vector<Action>& actions,
                            const Error& err, const HeadlessRun& run) {
  const bool changedBefore = begun.changed;
  RunResult r = Acted(std::move(begun), what, actions, err, "Credentials updated: the node is connected with them.",
                      run);
  const std::string code = ErrorCodeOf(r.error);
  if (code == "E5005" || code == "E5006") {
    r.actions.push_back(Act(action::kCredentialRollback, "put the previous credential back"));
  }
  // Rolled back whole: the credential update left the node as it was.
  if (code == "E5005") r.changed = changedBefore;
  return r;
}

RunResult RunRestart(NodeEnv& env, const HeadlessRun& run) {
  constexpr std::string_view kWhat = "Restart";
  auto lock = run.LockUnlessDryRun(env);
  if (!lock.ok()) return FailedAfter({}, kWhat, lock.error().message());
  RunResult begun = run.Begin(env);
  if (!IsNodeInstalled(env.layout)) return FailedAfter(std::move(begun), kWhat, FormatError("E9002"));
  const std::vector<Action> actions = {Act(action::kServicesRestart, "restart the services")};
  if (auto decided = run.Decided(begun, actions, "")) return *decided;
  // Once begun, a restart runs to its end whatever signal comes: stopped
  // half way it would leave no container.
  if (!run.Protect()) return InterruptedRun(std::move(begun));
  OperationJournalScope journal(env, JournalOperation::kRestart, run.actor);
  run.Say("Restarting the services...");
  auto ctx = Context::WithTimeout(Context::Background(), kRestartLimit);
  Error err = RestartServices(env, ctx, run.Lines());
  // Judged as the install judges its start: every container must run, and
  // none may have been started again by Docker since.
  if (!err) {
    Error unhealthy = VerifyComponentsRunning(env, ctx);
    if (!unhealthy) unhealthy = RestartLoops(env, ctx);
    if (unhealthy) err = CodedError("E4003", unhealthy.message());
  }
  return Journaled(journal, Acted(std::move(begun), kWhat, actions, err, "Services restarted.", run));
}

RunResult RunRecover(NodeEnv& env, const HeadlessRun& run) {
  constexpr std::string_view kWhat = "Recovery";
  constexpr std::string_view kNothing = "no credential update was cut off.";
  if (run.dryRun) return *run.Decided(run.Begin(env), {}, kNothing);
  auto lock = run.LockUnlessDryRun(env);
  if (!lock.ok()) return FailedAfter({}, kWhat, lock.error().message());
  // A rollback under way runs to its end, whatever signal comes.
  if (RollbackRecordPresent(env.layout) && !run.Protect()) return InterruptedRun({});
  RecoveryOutcome recovery = RecoverHeldUpdate(env, run.Lines(), run.actor);
  RunResult r;
  if (recovery.rolledBack || recovery.acted) {
    r.changed = true;
    r.actions.push_back(RecoveryOutcome::RolledBack());
  }
  if (!recovery.error.empty()) return FailedAfter(std::move(r), kWhat, recovery.error);
  run.Say(recovery.rolledBack ? recovery.Notice() : fmt::format("Nothing needed doing: {}", kNothing));
  return r;
}

RunResult RunRemove(NodeEnv& env, const HeadlessRun& run, bool purge) {
  constexpr std::string_view kWhat = "Removal";
  auto lock = run.LockUnlessDryRun(env);
  if (!lock.ok()) return FailedAfter({}, kWhat, lock.error().message());
  RunResult begun = run.Begin(env);
  const InstallLayout& p = env.layout;
  std::vector<Action> actions;
  if (IsNodeInstalled(p) || PathExists(p.ComposeFilePath) || PathExists(p.InstallationMetadataPath) ||
      ContainersExist(env)) {
    actions = {Act(action::kNodeRemove, "stop and remove the node's containers and images"),
               Act(action::kFilesRemove, purge ? "remove the node's configuration and runtime files"
                                               : "remove the node's configuration and runtime files, keeping the "
                                                 "operation data")};
  }
  if (purge && (PathExists(p.SystemAgentDir) || PathExists(p.DataDir))) {
    actions.push_back(Act(action::kDataRemove,
                          "delete the operation data (" + p.DataDir + ", " + DirName(p.SystemAgentDataDir) + ")"));
  }
  if (auto decided = run.Decided(begun, actions,
                                 purge ? "the VARO Node is not installed and has no data here."
                                       : "the VARO Node is not installed.")) {
    return *decided;
  }
  // Once begun, a removal runs to its end whatever signal comes.
  if (!run.Protect()) return InterruptedRun(std::move(begun));
  OperationJournalScope journal(env, JournalOperation::kRemove, run.actor);
  Error err = RemoveNode(env, Context::WithTimeout(Context::Background(), kRemoveLimit), purge, run.Lines());
  return Journaled(journal, Acted(std::move(begun), kWhat, actions, err, "", run));
}

Result<std::string> ReadCredential(const std::string& file, const AuthMethod& method, const SystemSources& sources) {
  auto bytes = ReadRegularFile(file, kMaxCredentialFileSize);
  if (!bytes.ok()) {
    // The validation's coded text says best what is wrong with the file.
    if (Error e = ValidateAuthFile(file, method, sources)) return e;
    return CodedError("E1002", bytes.error().message());
  }
  if (Error e = ValidateAuthBytes(file, *bytes, method, sources)) return e;
  return bytes;
}

namespace {

// The interruption of the install: recorded as its last install error.
std::string InstallInterrupted(const InstallLayout& layout, int sig, bool located) {
  const std::string text = FormatError("E3001", "interrupted by " + InstallInterrupt::SignalName(sig));
  if (located) SaveLastInstallError(layout, text);
  std::fprintf(stderr, "Installation interrupted: %s\n", text.c_str());
  std::fflush(nullptr);
  return text;
}

}  // namespace

int RunHeadlessOperation(NodeEnv& env, const OperationRequest& opts) {
  HeadlessRun run;
  run.dryRun = opts.dryRun;
  run.wait = std::chrono::seconds(opts.waitSeconds);
  run.actor = opts.actor;
  // With -json standard output carries the one object alone.
  run.out = opts.json ? stderr : stdout;
  auto interrupt = Context::WithCancel(Context::Background());
  run.interrupt = interrupt;
  const bool install = !opts.installConfig.empty();
  std::atomic<bool> located{false};
  // An operation that does not wind down on its cancelled context is left
  // behind: its children are already gone. Those that must wind down with
  // Docker (a credential update rolls back, a restart or removal runs to its
  // end) are protected from the moment they act (HeadlessRun::Protect); a
  // dry run and the wait for the lock are simply ended.
  // The layout is read here only once `located` is set, after the install
  // has moved it for the last time.
  InstallInterrupt::Abandon abandon = [&env, &located, install](int sig) {
    if (install) InstallInterrupted(env.layout, sig, located.load());
    ::_exit(128 + sig);
  };
  InstallInterrupt watch(interrupt, abandon, std::chrono::seconds(10));
  run.watch = &watch;

  RunResult result = install                           ? RunInstallOperation(env, run, opts.installConfig, located)
                     : !opts.updateCredentials.empty() ? RunCredentialUpdate(env, run, opts.updateCredentials)
                     : opts.restart                    ? RunRestart(env, run)
                     : opts.recover                    ? RunRecover(env, run)
                                                       : RunRemove(env, run, opts.purge);
  // A signal ends every run with 128 + the signal, once the run has wound
  // down; what it did is reported as done.
  if (int sig = watch.Finish(); sig != 0) {
    // The install's own steps cut off are recorded as the interruption; a
    // failure before them (a credential update rolled back, a refusal)
    // keeps its own code.
    if (install && !opts.dryRun && result.exitStatus == kRunFailed && located.load()) {
      result.error = InstallInterrupted(env.layout, sig, true);
    } else {
      if (result.exitStatus == kRunFailed && ErrorCodeOf(result.error) == "E9005") {
        result.error = FormatError("E9005", "interrupted by " + InstallInterrupt::SignalName(sig));
      }
      std::fprintf(stderr, "Interrupted by %s\n", InstallInterrupt::SignalName(sig).c_str());
    }
    result.exitStatus = 128 + sig;
  }
  if (opts.json) {
    // The report reads the node afresh, not through what the run saw.
    env.cloud.Forget();
    const std::string text = RunResultJson(result, StatusObject(CollectStatus(env)));
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(nullptr);
  return result.exitStatus;
}

}  // namespace varo
