#include "app/entry.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ops/headless_ops.h"
#include "ops/metrics_command.h"
#include "ops/install_interrupt.h"
#include "ops/make_kit.h"
#include "app/options.h"
#include "app/process_hardening.h"
#include "ops/self_check.h"
#include "ops/status_report.h"
#include "ops/support_bundle.h"
#include "app/ui_start.h"
#include "core/build_info.h"
#include "core/install_layout.h"
#include "device/device_model.h"
#include "node/node_env.h"

namespace varo {

namespace {

OperationRequest RequestFrom(const Options& opts) {
  OperationRequest request;
  request.installConfig = opts.installConfig;
  request.updateCredentials = opts.updateCredentials;
  request.restart = opts.restart;
  request.recover = opts.recover;
  request.remove = opts.remove;
  request.purge = opts.purge;
  request.dryRun = opts.dryRun;
  request.json = opts.json;
  request.waitSeconds = opts.waitSeconds;
  request.actor = opts.actor;
  return request;
}

// -make-kit, ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT: the pulls and the
// save stop and the half-written kit goes, then 128 + the signal.
int MakeKitCommand(NodeEnv& env, const Options& opts) {
  MakeKitRequest request;
  request.output = opts.makeKit;
  request.signKey = opts.signKey;
  request.debPackage = opts.kitDeb;
  request.json = opts.json;
  auto interrupt = Context::WithCancel(Context::Background());
  InstallInterrupt watch(interrupt, [](int sig) { ::_exit(128 + sig); });
  int status = RunMakeKitCommand(env, interrupt, request);
  if (int sig = watch.Finish(); sig != 0) {
    std::fprintf(stderr, "Interrupted by %s\n", InstallInterrupt::SignalName(sig).c_str());
    return 128 + sig;
  }
  return status;
}

}  // namespace

int RunActivator(int argc, char** argv) {
  HardenProcess();
  const std::string program = argc > 0 && argv[0] ? argv[0] : "varo-node-activator";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  ParseOutcome parsed = ParseOptions(args);
  if (parsed.kind == ParseOutcome::Kind::kHelp) {
    std::fputs(OptionsUsage(program).c_str(), stderr);
    return 0;
  }
  if (parsed.kind == ParseOutcome::Kind::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), OptionsUsage(program).c_str());
    return 2;
  }
  const Options& opts = parsed.options;

  if (opts.version || opts.v) {
    std::printf("%s\n", GetDetailedVersionInfo().c_str());
    return 0;
  }

  if (::geteuid() != 0) {
    std::fprintf(stderr, "Error: this program must be run with sudo or as root.\n  Usage: sudo %s\n", program.c_str());
    return 1;
  }

  // The one environment of this run, handed to every command and screen.
  // A node installed outside the default root is found through the install
  // record; the layout moves there before any screen or command runs.
  auto env = std::make_shared<NodeEnv>();
  ApplyInstallRecord(env->layout);

  // The boot unit's recovery decides under the lock itself.
  if (opts.recover) return RunHeadlessOperation(*env, RequestFrom(opts));

  // The read-only operator tools run before the start-up refresh below and
  // change nothing: a credential update cut off by a power cut or SIGKILL is
  // reported by them, and rolled back by the next run that changes the node
  // (under its lock, before anything else).
  if (opts.status) return RunStatusCommand(*env, opts.json);
  if (opts.check) return RunSelfCheckCommand(*env, opts.json);
  if (!opts.supportBundle.empty()) return RunSupportBundleCommand(*env, opts.supportBundle);
  if (!opts.metrics.empty()) {
    bool checksLeftRunning = false;
    const int status = RunMetricsCommand(*env, opts.metrics, [&checksLeftRunning](NodeEnv& e) {
      SelfCheckReport report = RunSelfCheck(e, kChecksLeftOutOfMetrics);
      checksLeftRunning = report.checksLeftRunning;
      return std::move(report.results);
    });
    // As -check: a hung check still holds its thread and what it uses.
    if (checksLeftRunning) {
      std::fflush(nullptr);
      ::_exit(status);
    }
    return status;
  }
  if (!opts.makeKit.empty()) return MakeKitCommand(*env, opts);
  // A dry run changes nothing either, and the restart and removal do not
  // use the device files refreshed below: they run here too.
  if (opts.HeadlessOperation() && (opts.dryRun || opts.restart || opts.remove)) {
    return RunHeadlessOperation(*env, RequestFrom(opts));
  }

  // The node agent reads the device identity from these two files, so they
  // are refreshed at every start, in the installed node's layout.
  if (Error err = WriteNodeActivatorConfig(env->layout, env->sources)) {
    std::fprintf(stderr, "Warning: could not write node activator config: %s\n", err.message().c_str());
  }
  if (Error err = SaveDeviceModel(env->layout, ReadDeviceModel(env->sources))) {
    std::fprintf(stderr, "Warning: could not persist device model: %s\n", err.message().c_str());
  }

  if (opts.HeadlessOperation()) return RunHeadlessOperation(*env, RequestFrom(opts));
  int status = 0;
  if (Error err = RunUI(env, opts.ascii, opts.plain)) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    status = 1;
  }
  // Background work the operator walked away from (ctrl+c during an install)
  // may still be running on its threads; end the process without running
  // static destructors underneath them.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace varo
