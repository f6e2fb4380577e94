#include "ops/automated_install.h"

#include <algorithm>
#include <cstdio>

#include "core/context.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "node/install_footprint.h"
#include "node/install_plan.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/staged_kit.h"
#include "node/status.h"

namespace varo {

namespace {

constexpr auto kInstallLimit = std::chrono::minutes(30);
// An install file holds a handful of settings; nothing larger is read.
constexpr std::size_t kMaxInstallConfigBytes = std::size_t(1) << 20;

// A failure: its line on standard error, its coded text in the result.
RunResult Failure(const std::string& line, std::string coded) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return RunResult::Failed(std::move(coded));
}

// An install location that is refused.
RunResult Refused(const Error& why) {
  return FailedAfter({}, "Installation", CodedError("E3013", why.message()).message());
}

// The install's stages (the fractions its stage events carry) from which
// it changes the host: the directories, then the node's files and images,
// then the containers. Its preflight changes nothing.
constexpr double kInstallChangesFrom = 0.05;
constexpr double kNodeFilesFrom = 0.2;
constexpr double kContainersFrom = 0.9;

// The stage in which an install takes the step `a`; a step it takes only
// once everything else worked (clearing the recorded error) has none. A
// kit's images are in before anything else changes.
double InstallStageOf(const Action& a, bool fromKit) {
  if (fromKit && a.id == action::kImagesLoad) return kKitLoadedStage;
  if (a.id == action::kComposeWrite || a.id == action::kEnvWrite || a.id == action::kImagesLoad ||
      a.id == action::kImagesPull) {
    return kNodeFilesFrom;
  }
  if (a.id == action::kServicesStart) return kContainersFrom;
  if (a.id == action::kInstallErrorClear) return 2;
  return kInstallChangesFrom;
}

}  // namespace

RunResult RunInstallOperation(NodeEnv& env, const HeadlessRun& run, const std::string& config_path,
                              std::atomic<bool>& located) {
  run.Say("Starting automated installation using config: " + config_path);

  auto data = ReadRegularFile(config_path, kMaxInstallConfigBytes);
  if (!data.ok()) {
    return Failure("Error reading config file: " + data.error().message(),
                   FormatError("E7001", data.error().message()));
  }
  auto parsed = ParseInstallConfig(*data);
  if (!parsed.ok()) {
    return Failure("Error parsing config file: " + parsed.error().message(),
                   FormatError("E7002", parsed.error().message()));
  }
  const InstallConfig& cfg = *parsed;
  // Without a location the install goes to the current root: the default
  // one, or where the install record says the node already is.
  if (!cfg.InstallLocation.empty()) {
    auto root = NormaliseInstallLocation(cfg.InstallLocation);
    if (!root.ok()) return Refused(root.error());
    SetInstallRoot(env.layout, *root);
  }
  if (!cfg.Kit.empty() && cfg.Kit.front() != '/') {
    const std::string coded = FormatError("E7003", "\"Kit\" must be an absolute path: " + cfg.Kit);
    return Failure("Error in config file: " + coded, coded);
  }
  const std::string location = env.layout.InstallRoot;

  const std::string& file = cfg.authMethod == AuthMethod::kAuthInfoFile ? cfg.AuthInfoFile : cfg.MasterKeyFile;

  // The decision and every step happen under one hold of the lock, so no
  // other run changes the node in between. A dry run takes no lock.
  auto lock = run.LockUnlessDryRun(env);
  if (!lock.ok()) return FailedAfter({}, "Installation", lock.error().message());
  // Nothing is written to a location that is refused, not even a record of
  // an interruption. The root's form was checked as it was read (from the
  // file, or from the install record); its ownership is checked here, under
  // the lock, once for the run.
  if (Error e = CheckInstallRootOwnership(location)) return Refused(e);
  RunResult result = run.Begin(env);
  // The credential is read once, under the lock: the bytes checked are the
  // bytes compared and installed.
  auto credential = ReadCredential(file, cfg.authMethod, env.sources);
  if (!credential.ok()) {
    std::fprintf(stderr, "Error validating auth file: %s\n", credential.error().message().c_str());
    result.error = credential.error().message();
    result.exitStatus = kRunFailed;
    return result;
  }
  InstallRequest request;
  request.method = cfg.authMethod;
  request.credential = *credential;
  request.credentialFile = file;
  request.otherCredentialFile = cfg.authMethod == AuthMethod::kAuthInfoFile ? cfg.MasterKeyFile : cfg.AuthInfoFile;
  request.deviceModel = cfg.DeviceModel;
  request.autoStart = cfg.AutoStart;
  request.installLocation = location;
  // The root and the files in the way are checked here, once.
  request.targetChecked = true;
  request.kitPath = cfg.Kit;
  request.allowUnsignedKit = cfg.AllowUnsignedKit;
  // A kit is verified before the decision (the dry run too): a refused one
  // fails the run with its code, and nothing changed.
  auto kit = VerifyRequestedKit(env.layout, request);
  if (!kit.ok()) return FailedAfter(std::move(result), "Installation", kit.error().message());
  if (*kit) {
    run.Say("Install kit verified:");
    for (const auto& line : KitReportLines(**kit)) run.Say("  " + line);
  }
  request.verifiedKit = *kit;
  std::vector<Action> actions = InstallChanges(env, run.interrupt, request);
  // An operator's file where the node's would go refuses the install before
  // anything changes; a dry run tells that instead of a plan it cannot carry out.
  if (!actions.empty()) {
    if (Error e = CheckNodeFilesInTheWay(env.layout))
      return FailedAfter(std::move(result), "Installation", e.message());
  }
  if (auto decided = run.Decided(result, actions, "the node already is as this file asks.")) return *decided;
  // From here the install acts: its journal entry is an install on a host
  // without the node, else the converge of the node installed here.
  const bool installed = IsNodeInstalled(env.layout);
  OperationJournalScope journal(env, installed ? JournalOperation::kConverge : JournalOperation::kInstall, run.actor);

  // Installed here with another credential: the credential update, with
  // its rollback, then whatever else still differs.
  if (auto replace = CredentialChange(env, cfg.authMethod, *credential)) {
    if (!run.Protect()) {
      journal.Dismiss();  // stopped before it acted
      return InterruptedRun(std::move(result));
    }
    run.Say("Replacing the credential...");
    const std::vector<Action> update = {*replace, Act(action::kServicesRestart,
                                                      "restart the services and wait for the node to connect")};
    Error err = UpdateCredentialBytes(env, Context::WithTimeout(run.interrupt, kInstallLimit), *credential, file,
                                      cfg.authMethod, run.Lines());
    result = CredentialUpdated(std::move(result), "Installation", update, err, run);
    if (result.exitStatus != kRunDone) return Journaled(journal, std::move(result));
    actions = InstallChanges(env, run.interrupt, request);
    if (actions.empty() || run.Interrupted()) return Journaled(journal, std::move(result));
  }
  located.store(true);

  // How far the install got: a failed one reports the steps it began, not
  // the ones it never reached.
  const bool fromKit = request.verifiedKit != nullptr;
  double reached = 0;
  Progress progress = run.Lines();
  progress.stage = [&reached](const InstallProgress& p) { reached = std::max(reached, p.Percent); };
  auto ctx = Context::WithTimeout(run.interrupt, kInstallLimit);
  if (Error e = InstallNode(env, ctx, request, progress)) {
    for (const Action& a : actions) {
      if (reached >= InstallStageOf(a, fromKit)) result.actions.push_back(a);
    }
    result.changed = result.changed || reached >= kInstallChangesFrom || (fromKit && reached >= kKitLoadedStage);
    result.error = e.message();
    result.exitStatus = kRunFailed;
    // A failure caused by an interruption is reported as that.
    if (!run.interrupt.Done()) std::fprintf(stderr, "Installation failed: %s\n", e.message().c_str());
    return Journaled(journal, std::move(result));
  }
  result.changed = true;
  result.actions.insert(result.actions.end(), actions.begin(), actions.end());
  run.Say("Installation completed successfully.");
  return Journaled(journal, std::move(result));
}

int HandleAutomatedInstall(NodeEnv& env, const std::string& config_path) {
  OperationRequest opts;
  opts.installConfig = config_path;
  return RunHeadlessOperation(env, opts);
}

}  // namespace varo
