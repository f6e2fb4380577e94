#include "app/recovery_command.h"

#include <cstdio>
#include <string>

#include "app/install_interrupt.h"
#include "app/run_result.h"
#include "app/status_report.h"
#include "app/update_recovery.h"
#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "node/manager.h"
#include "node/operation_lock.h"

namespace varo {

namespace {

// The stable id of the one action this command takes.
constexpr const char* kRollbackId = "recovery.rollback";
constexpr const char* kRollbackText =
    "roll back the cut-off credential update: restore the previous credentials and start the services";

constexpr const char* kNothing = "Nothing needed doing: no credential update was cut off.";

struct Outcome {
  bool rolledBack = false;  // the rollback ran, also when it failed (in a dry run: would run)
  std::string error;        // coded text, empty on success
  int exitStatus = kRunDone;
};

Outcome Recover(const Options& opts, std::FILE* out, const Context& interrupt) {
  Outcome o;
  if (opts.dryRun) {
    // Reads only: the record's presence is the whole decision.
    o.rolledBack = PathExists(Paths().RollbackRecordPath);
    std::fprintf(out, "%s\n", o.rolledBack ? "Dry run: this would" : kNothing);
    if (o.rolledBack) {
      std::fprintf(out, "  - %s\n", kRollbackText);
      o.exitStatus = kRunWouldChange;
    }
    return o;
  }
  // Under the lock, so an update running in another process is waited for
  // (as -wait allows) instead of being undone or skipped.
  auto lock = AcquireOperationLockWithin(interrupt, std::chrono::seconds(opts.waitSeconds));
  if (!lock.ok()) {
    o.error = lock.error().message();
    std::fprintf(stderr, "Recovery failed: %s\n", o.error.c_str());
    o.exitStatus = kRunFailed;
    return o;
  }
  // Says what it did on standard error itself; its text is empty when no
  // update was cut off, coded when the rollback failed.
  const std::string text = RecoverInterruptedUpdate();
  if (text.empty()) {
    std::fprintf(out, "%s\n", kNothing);
  } else if (text.rfind("[E", 0) == 0) {
    o.error = text;
    o.exitStatus = kRunFailed;
    // A rollback that got as far as restoring or restarting has changed
    // the node; one refused its record changed nothing.
    o.rolledBack = text.find(": restore: ") != std::string::npos || text.find(": restart: ") != std::string::npos;
  } else {
    o.rolledBack = true;
  }
  return o;
}

}  // namespace

int RunRecoverCommand(const Options& opts) {
  // A signal (systemd stopping the unit at shutdown, say) ends the lock
  // wait, but a rollback under way runs to its end: its Docker steps have
  // limits of their own. The program then exits 128 + the signal.
  auto interrupt = Context::WithCancel(Context::Background());
  InstallInterrupt watch(interrupt, nullptr, std::chrono::seconds(10), false);
  // With -json standard output carries the one object alone.
  Outcome o = Recover(opts, opts.json ? stderr : stdout, interrupt);
  if (int sig = watch.Finish(); sig != 0) {
    std::fprintf(stderr, "Interrupted by %s\n", InstallInterrupt::SignalName(sig).c_str());
    o.exitStatus = 128 + sig;
  }
  if (opts.json) {
    OrderedJson j = OrderedJson::object();
    j["changed"] = o.rolledBack;
    j["actions"] = OrderedJson::array();
    if (o.rolledBack) j["actions"].push_back(OrderedJson{{"id", kRollbackId}, {"text", kRollbackText}});
    j["error"] = o.error.empty() ? OrderedJson(nullptr) : OrderedJson(o.error);
    auto manager = NewVAROManager();
    j["status"] = StatusObject(CollectStatus(*manager));
    const std::string doc = DumpJsonControlsEscaped(j, 2) + "\n";
    std::fwrite(doc.data(), 1, doc.size(), stdout);
  }
  std::fflush(nullptr);
  return o.exitStatus;
}

}  // namespace varo
