// NodeEnv: everything the node's operations act through, built once when the
// program starts and passed down by reference: the install layout in use,
// the waits, where the payload tree goes, the operation lock's file, how
// programs are started and how the engine's container listing is read.
// Tests and the screens are handed one; nothing in the node layer keeps
// state of its own between calls beyond what lives here, but for the
// operation lock's hold (node/operation_lock), which mirrors the flock and
// so belongs to the process.
//
// An environment is shared by the threads of one run (a screen and its
// background tasks); its fields are set before any of them starts and only
// read afterwards, except the remembered Compose command and the cloud
// connection memo, which lock themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/install_layout.h"
#include "device/system_sources.h"
#include "docker/engine_api.h"
#include "monitor/operations_journal.h"
#include "monitor/system_journal.h"
#include "node/operation_lock.h"
#include "node/types.h"
#include "proc/command.h"

namespace varo {

// Builds (does not start) a command bound to a context. Every program the
// node runs goes through one of these; tests substitute their own.
using CommandFactory = std::function<std::unique_ptr<proc::Cmd>(const Context& ctx, const std::string& program,
                                                                const std::vector<std::string>& args)>;

// The default factory: the program is looked up on PATH when started.
std::unique_ptr<proc::Cmd> DefaultCommand(const Context& ctx, const std::string& program,
                                          const std::vector<std::string>& args);

// Reads `docker ps -a --format {{.Names}}|{{.Status}}` text without starting
// the CLI; empty (or failing) means the CLI is asked.
using EngineListing = std::function<Result<std::string>(const Context&)>;

// The Compose command, ["docker", "compose"] or ["docker-compose"], detected
// on first use and remembered (unless a probe ran out of time: then the next
// use probes again).
class ComposeCommand {
 public:
  // The remembered command, if any.
  std::optional<std::vector<std::string>> Known() const;
  // Fixes the command (tests, and the preflight once it found one).
  void Set(std::vector<std::string> cmd);
  // Keeps `cmd` unless one is already known.
  void Remember(std::vector<std::string> cmd);
  // Held while the command is detected, so that threads sharing the
  // environment run one detection, not one each.
  std::unique_lock<std::mutex> Detecting() { return std::unique_lock<std::mutex>(detect_); }

 private:
  std::mutex detect_;
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> cmd_;
};

// What the node last saw of the cloud connection, per broker (the agent's
// state file flickers between reads).
class CloudConnectionMemo {
 public:
  bool Judge(const std::string& brokerURL, const std::string& connURL, bool connected);
  // Forgets what was seen: a new reader (a screen, a run's final report)
  // starts from the state file alone.
  void Forget();

 private:
  std::mutex mu_;
  bool up_ = false;
  bool seen_ = false;
  std::string broker_;
};

struct NodeEnv {
  // The default environment: the default layout, the real programs and
  // engine, "/" as payload root.
  NodeEnv();
  NodeEnv(const NodeEnv&) = delete;
  NodeEnv& operator=(const NodeEnv&) = delete;

  InstallLayout layout;
  NodeTimings timings;
  std::string payloadRoot = "/";                     // where the payload tree is copied
  std::string lockPath = kDefaultOperationLockPath;  // the operation lock's file
  // Where the changing operations' entries go: the operations journal's
  // file and the systemd journal's native socket.
  std::string operationsJournal{kOperationsJournalPath};
  std::string systemJournalSocket{kSystemJournalSocket};
  CommandFactory command = DefaultCommand;
  EngineListing engineListing = ReadLocalEngineContainerListing;
  SystemSources sources;  // the machine the device identity is read from
  ComposeCommand compose;
  CloudConnectionMemo cloud;
};

// Progress of one operation: `line` hears every non-empty message, `stage`
// every stage (fraction of the whole, text). Either may be empty.
struct Progress {
  ProgressCallback line;
  StageCallback stage;
  void Stage(const std::string& message, double fraction) const;
  void Line(const std::string& message) const;
};

}  // namespace varo
