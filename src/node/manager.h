// VAROManager: the one object through which the program acts on the local
// node — every Docker and Compose command, every file of the install layout,
// every status query. Cheap to create (screens and the automated install
// each make their own); the Compose command is detected on first use, so
// constructing a manager never waits on a process. Operations that block
// take a Context and stop when it ends; they must run on a background task.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/models.h"
#include "docker/engine_api.h"
#include "node/types.h"
#include "proc/command.h"

namespace varo {

struct VaroInfo;
class ComposeProbe;

// Builds (does not start) a command bound to a context. Every program the
// manager runs goes through one of these; tests substitute their own.
using CommandFactory = std::function<std::unique_ptr<proc::Cmd>(
    const Context& ctx, const std::string& program, const std::vector<std::string>& args)>;

// The default factory: the program is looked up on PATH when started.
std::unique_ptr<proc::Cmd> DefaultCommand(const Context& ctx, const std::string& program,
                                          const std::vector<std::string>& args);

class VAROManager {
 public:
  VAROManager();
  VAROManager(const VAROManager&) = delete;
  VAROManager& operator=(const VAROManager&) = delete;

  // ---- core (callbacks, commands, output streaming) ----
  void SetProgressCallback(ProgressCallback cb) { progressCallback = std::move(cb); }
  void SetStageCallback(StageCallback cb) { stageCallback = std::move(cb); }
  // The compiled-in information content, made on first use (one copy shared
  // by every manager; the screens that never show it never load it).
  const VaroInfo& GetVaroInfo() const;

  // The Compose command, ["docker", "compose"] or ["docker-compose"],
  // detected on first use with `ctx` (limited to 5 seconds) and remembered,
  // unless a probe ran out of time (then the next use probes again).
  std::vector<std::string> DockerComposeCmd(const Context& ctx);
  // Fixes the Compose command instead of detecting it.
  void SetDockerComposeCmd(std::vector<std::string> cmd);

  // The credential an install puts in place: these bytes (read once and
  // checked by the caller) instead of a copy of the file it names.
  void SetCredentialBytes(std::string bytes) { credentialBytes_ = std::move(bytes); }

  // Where the payload tree is copied (PayloadRoot() by default).
  void SetRootFSTarget(std::string root) { rootfsTarget_ = std::move(root); }

  // Reports a stage: the stage callback hears every call, the progress
  // callback only non-empty messages.
  void stage(const std::string& message, double fraction);
  // Sends one line to the progress callback, when set.
  void progress(const std::string& message);

  // Turns a command's output pipe into progress lines until the pipe ends
  // or the context ends. Lines of the stream named "stderr" are also echoed
  // to debugWriter as "[Docker] ...".
  // `raw`, when set, also receives every trimmed non-empty line without a
  // spinner frame, as read.
  void streamOutput(const Context& ctx, int fd, std::string_view streamName,
                    const std::function<void(std::string_view)>& raw = {});
  // Progress bar creeping from `from` towards `to` while image output
  // arrives; returns the last 8 non-empty lines, oldest first.
  std::vector<std::string> streamImageProgress(const Context& ctx, int fd, const std::string& label,
                                               double from, double to);

  // Builds the Compose command with `args` after its own leading words.
  std::unique_ptr<proc::Cmd> composeCommand(const Context& ctx, const std::vector<std::string>& args);

  // ---- preflight ----
  Error PreflightCheck(const Context& ctx);
  // The Docker checks of PreflightCheck; the Compose probe is left running
  // in `compose` for AwaitCompose, which judges it and keeps the command.
  Error PreflightCheck(const Context& ctx, std::unique_ptr<ComposeProbe>& compose);
  Error AwaitCompose(ComposeProbe& compose);

  // ---- install ----
  Error InstallVARONode(const Context& ctx, const AuthMethod& authMethod, const std::string& masterKeyFile,
                        const std::string& authInfoFile, const std::string& deviceModel, bool autoStart,
                        const std::string& installLocation);
  Error createInstallDirectories(const std::string& installLocation);
  Error installRootFS();
  bool HasStagedImages() const;
  // True when every image the Compose file names is already loaded (the
  // Compose file is written first when missing).
  bool imagesAlreadyPresent(const Context& ctx);
  Error LoadStagedImages(const Context& ctx);
  // LoadStagedImages while `compose` is judged: a Compose failure ends the
  // load and is the install's error (else E3008 for a failed load). After a
  // load that worked the answer may still be awaited.
  Error loadStagedImagesWhileProbing(const Context& ctx, ComposeProbe& compose);

  Error PullImages(const Context& ctx);
  Error StartServices(const Context& ctx);
  Error composeUp(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs);
  Error verifyServicesRunning(const Context& ctx);
  std::string fetchComposeLogs(const Context& ctx, int lines);
  Error createDockerComposeFile();
  Error writeDockerEnvFile();

  // Credential files (checked and installed by the device module).
  Error ValidateAuthFile(const std::string& path, const AuthMethod& method) const;
  Error CopyAuthFile(const std::string& src, const std::string& dst) const;

  // ---- status ----
  Result<std::string> GetServiceStatus();
  bool IsInstalled() const;
  std::string GetNodeVersion() const;
  Result<std::vector<std::string>> listContainerStatuses(const Context& ctx);
  // The node's `name|status` lines from the engine's socket (engineListing),
  // else from `docker ps`.
  Result<std::vector<std::string>> nodeListing(const Context& ctx);
  std::vector<ContainerInfo> GetContainersInfo();
  Error VerifyComponentsRunning(const Context& ctx);
  ProvisionStatus CheckProvisionStatus();
  // The provision status given nodekeeper's Docker status text (none when
  // Docker did not list it): the state file read and judged.
  ProvisionStatus provisionStatusFor(const std::optional<std::string>& keeperStatus);
  // GetContainersInfo and CheckProvisionStatus from one listing, read from
  // the engine's socket (engineListing) and else from `docker ps`.
  NodeStatus ReadNodeStatus();
  // The rows and the provision status for the node's `name|status` lines.
  NodeStatus nodeStatusFromLines(const std::vector<std::string>& lines);
  bool evalCloudNatsConnected(const std::string& brokerURL, const std::string& connURL, bool connected);
  // The last status read, and whether a connected one was seen.
  std::pair<ProvisionStatus, bool> WaitForProvisionConnected(const Context& ctx,
                                                             std::chrono::milliseconds timeout,
                                                             std::chrono::milliseconds interval);

  // ---- stop, restart, removal ----
  Error StopServices(const Context& ctx);
  Error removeServiceContainers(const Context& ctx);
  Error RestartServices(const Context& ctx);
  // The node's containers, images, configuration and runtime files go; its
  // operation data (the root's data directory, the system agent's
  // varo-data) only with `removeData`.
  Error RemoveVARONode(const Context& ctx, bool removeData);
  Error removeInstallFiles(bool removeData);
  Error removeDirContentsExcept(const std::string& dir, const std::vector<std::string>& keep);

  // ---- credential update and unlink ----
  Result<CredentialSnapshot> SnapshotCredentials() const;
  Error RestoreCredentials(const CredentialSnapshot* snapshot) const;
  // Applies a new credential file and waits for the node to connect with it;
  // on any failure, and when `ctx` ends (the operator left), the old files
  // go back and the services are started again. A rollback record on disk
  // (node/rollback_record) covers the time the update runs.
  Error UpdateCredentials(const Context& ctx, const std::string& newFile, const AuthMethod& method);
  // The same with the new credential's bytes, read by the caller under the
  // operation lock from `newFile` (the name recorded and whose extension is
  // checked); they are checked here and installed as they are.
  Error UpdateCredentialBytes(const Context& ctx, const std::string& bytes, const std::string& newFile,
                              const AuthMethod& method);
  // An update cut off (power cut, SIGKILL) left its rollback record; the
  // services are stopped, the old files restored, the services started
  // again. Decided under the operation lock (taken here, re-entrant for a
  // caller that holds it; E9004 when another run holds it). True when it did
  // so; false without a record, or when a credential installed after the
  // update has replaced the update's own (the record is retired then);
  // E5007 when a record was found but refused (nothing is changed then).
  // `acted`, when given, is set once the rollback has begun to change the
  // node (also when it then fails).
  Result<bool> RecoverInterruptedCredentialUpdate(bool* acted = nullptr);
  Error UnlinkVARONode(const Context& ctx, bool restart);
  // Stops the services and deletes the agent's registration state: the
  // device credentials and the provision state file. `keepAuthInfo` leaves
  // the device credentials for a caller that replaces them at once.
  Error resetRegistration(const Context& ctx, bool keepAuthInfo = false);
  Error updateMetadataAfterUnlink();

  // ---- metadata ----
  Error SaveInstallationMetadata(const AuthMethod& authMethod, const std::string& masterKeyFile,
                                 const std::string& authInfoFile, const std::string& deviceModel,
                                 bool autoStart, const std::string& installLocation);
  Result<InstallationMetadata> LoadInstallationMetadata() const;
  Error UpdateAuthMethodMetadata(const AuthMethod& method, const std::string& filePath);

  // The replaceable command constructor.
  CommandFactory execCommand = DefaultCommand;
  // Reads `docker ps -a --format {{.Names}}|{{.Status}}` text without
  // starting the CLI, for ReadNodeStatus; empty (or failing) means the CLI.
  std::function<Result<std::string>(const Context&)> engineListing = ReadLocalEngineContainerListing;

 private:
  // Which step of a streamed command failed.
  enum class StreamedStep { kNone, kStdoutPipe, kStderrPipe, kStart, kExit };
  // Runs `cmd` with both output pipes streamed through streamOutput on two
  // threads, then waits for it. `raw` hears the trimmed lines of both pipes
  // (from both threads).
  Error runStreamed(const Context& ctx, std::unique_ptr<proc::Cmd> cmd, StreamedStep* failed,
                    const std::function<void(std::string_view)>& raw = {});
  // Fails with E6004 when any of the node's containers still exists after
  // the Compose steps of a removal; `output` is what those steps printed.
  Error checkContainersGone(const Context& ctx, const std::string& output);
  std::string nodeVersionForMetadata() const;
  // composeUp and verifyServicesRunning that also hand back the container
  // lines their check read (left empty when Docker could not be asked), so
  // the install judges each container on that same listing.
  Error composeUp(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs,
                  std::optional<std::vector<std::string>>* listed);
  Error verifyServicesRunning(const Context& ctx, std::optional<std::vector<std::string>>* listed);
  // The Compose file written (the old one kept as .bak) and "up -d" run:
  // composeUp without its check.
  Error composeStart(const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs);
  // The install's start (E3004), once `compose` answered. The stand-alone
  // Compose takes most of a second to answer its version (a Python
  // program): when only it is left to answer and the node is new to the
  // host (no Compose file, no container of it), the start runs while the
  // answer is awaited, and a failed answer stops the start and takes down
  // what it made, so the install fails with E3012 as if it had waited.
  Error startNewOrInstalledNode(const Context& ctx, ComposeProbe& compose,
                                std::optional<std::vector<std::string>>* listed);
  // Whether any of the node's containers exists (yes when Docker cannot say).
  bool nodeHasContainers(const Context& ctx);
  // Undoes a start made ahead of the Compose answer: "down", then the
  // Compose file and the .env it wrote removed.
  void takeDownAheadStart(bool envExisted);
  // Runs a short probe command and returns its standard output.
  Result<std::string> probeCommand(const Context& ctx, const std::string& program,
                                   const std::vector<std::string>& args);
  // Keeps a Compose command found elsewhere (the preflight) unless one is
  // already known.
  void rememberDockerComposeCmd(std::vector<std::string> cmd);
  struct CredentialRollback {
    Error stop, restore, restart;
  };
  // Stops the services, restores `snapshot` and starts them again, each on
  // its own limit; removes the rollback record once the files are back.
  CredentialRollback rollBackCredentials(const CredentialSnapshot& snapshot);
  // Writes a credential's bytes as `dest` (mode 0600, directory created).
  Error installCredential(const std::string& bytes, const std::string& dest) const;

  ProgressCallback progressCallback;
  StageCallback stageCallback;
  std::string rootfsTarget_;
  std::optional<std::string> credentialBytes_;

  std::mutex composeMu;
  std::optional<std::vector<std::string>> dockerComposeCmd;

  std::mutex cloudNatsMu;
  bool cloudNatsUp = false;
  bool cloudNatsSeen = false;
  std::string cloudNatsBroker;  // normalised broker URL the memo was seen for
};

// A new manager, shared between a screen and its background commands.
std::shared_ptr<VAROManager> NewVAROManager();

// Where Docker's error lines are echoed: the diagnostics (standard error,
// or the UI's log file while the UI runs; core/diagnostics) in debug mode
// (VARO_DEBUG), nowhere otherwise.
using Writer = std::function<void(std::string_view)>;
Writer debugWriter();

// Writes "Warning: ..." lines (already formatted) to the diagnostics.
void warnf(std::string_view text);

}  // namespace varo
