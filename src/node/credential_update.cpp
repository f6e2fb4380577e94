#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "node/install_footprint.h"
#include "node/compose_run.h"
#include "node/credential_update.h"
#include "node/credential_write.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/registration_reset.h"
#include "node/status.h"
#include "node/operation_lock.h"
#include "node/rollback_record.h"

namespace varo {

namespace {

constexpr auto kRollbackRestartLimit = std::chrono::seconds(180);
constexpr auto kRollbackStopLimit = std::chrono::seconds(60);
constexpr const char* kCancelled = "the update was cancelled";

struct CredentialRollback {
  Error stop, restore, restart;
};

// Stops the services, restores `snapshot` and starts them again, each on
// its own limit; removes the rollback record once the files are back. Run
// under the caller's operation lock.
CredentialRollback RollBackCredentials(NodeEnv& env, const CredentialSnapshot& snapshot, const Progress& progress) {
  CredentialRollback r;
  // The containers started with the rejected credentials may still rewrite
  // them: they are stopped before the old files go back. The rollback runs
  // on limits of its own, whatever ended the update's context.
  r.stop = StopServices(env, Context::WithTimeout(Context::Background(), kRollbackStopLimit), progress);
  r.restore = RestoreCredentials(env, &snapshot);
  r.restart = RestartServicesHeld(env, Context::WithTimeout(Context::Background(), kRollbackRestartLimit));
  // Once the old files are back the record has served; when they are not,
  // it stays for the next start to try again.
  if (!r.restore) RemoveRollbackRecord(env.layout);
  return r;
}

// UpdateCredentialBytes once the operation lock is held.
Error UpdateHeld(NodeEnv& env, const Context& ctx, const std::string& bytes, const std::string& newFile,
                 const AuthMethod& method, const Progress& progress);

}  // namespace

Result<CredentialSnapshot> SnapshotCredentials(const NodeEnv& env) {
  const InstallLayout& p = env.layout;
  CredentialSnapshot snap;
  for (const std::string& path : {p.AuthInfoPath, p.MasterKeyPath, p.InstallationMetadataPath}) {
    // lstat and a reader that refuses links: a link planted in res/ must
    // not make a rollback copy another file's bytes into the node.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        snap.files.push_back(credentialFile{path, "", 0600, false});
        continue;
      }
      return SystemError("stat", path, errno).Wrap(fmt::format("failed to stat {} for credential snapshot", path));
    }
    auto content = ReadNodeFile(path, kMaxCredentialFileSize);
    if (!content.ok()) return content.error().Wrap(fmt::format("failed to read {} for credential snapshot", path));
    snap.files.push_back(credentialFile{path, std::move(*content), static_cast<mode_t>(st.st_mode & 0777), true});
  }
  return snap;
}

Error RestoreCredentials(const NodeEnv& /*env*/, const CredentialSnapshot* snapshot) {
  if (!snapshot) return Error();
  Error first;
  auto note = [&](Error e) {
    if (!first) first = std::move(e);
  };
  for (const auto& f : snapshot->files) {
    if (f.existed) {
      if (Error e = WriteFileWithSync(f.path, f.content, f.mode, {.exact_mode = true})) {
        note(e.Wrap(fmt::format("failed to restore {} during credential rollback", f.path)));
      }
    } else if (::remove(f.path.c_str()) != 0 && errno != ENOENT) {
      note(SystemError("remove", f.path, errno)
               .Wrap(fmt::format("failed to remove {} during credential rollback", f.path)));
    }
  }
  return first;
}

Error UpdateCredentials(NodeEnv& env, const Context& ctx, const std::string& newFile, const AuthMethod& method,
                        const Progress& progress) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  // The file is read once, under the lock: the bytes checked are the bytes
  // installed, whatever happens to the file meanwhile. They are read before
  // anything is reset: the operator may have picked the installed file
  // itself, which the reset deletes.
  auto fresh = ReadRegularFile(newFile, kMaxCredentialFileSize);
  if (!fresh.ok()) {
    if (Error e = ValidateAuthFile(newFile, method, env.sources)) return CodedError("E5002", e.message());
    return CodedError("E5003", fresh.error().message());
  }
  return UpdateHeld(env, ctx, *fresh, newFile, method, progress);
}

Error UpdateCredentialBytes(NodeEnv& env, const Context& ctx, const std::string& bytes, const std::string& newFile,
                            const AuthMethod& method, const Progress& progress) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  return UpdateHeld(env, ctx, bytes, newFile, method, progress);
}

namespace {

Error UpdateHeld(NodeEnv& env, const Context& ctx, const std::string& bytes, const std::string& newFile,
                 const AuthMethod& method, const Progress& progress) {
  const InstallLayout& p = env.layout;
  const std::string& dest = method == AuthMethod::kAuthInfoFile ? p.AuthInfoPath : p.MasterKeyPath;
  if (Error e = ValidateAuthBytes(newFile, bytes, method, env.sources)) return CodedError("E5002", e.message());
  // Its restart would be refused after the reset.
  if (Error e = CheckComposeFilesInTheWay(p)) return CodedError("E5001", e.message());
  // A record left by an update cut off earlier holds the last whole
  // credentials: they stay what a rollback goes back to.
  auto kept = LoadRollbackRecord(p);
  if (!kept.ok()) return CodedError("E5007", kept.error().message());
  auto snap = *kept ? Result<CredentialSnapshot>(std::move(**kept)) : SnapshotCredentials(env);
  if (!snap.ok()) return CodedError("E5001", snap.error().message());
  // Nothing has changed yet: an update cancelled now simply does not start.
  if (Error e = ctx.Err()) return CodedError("E5001", e.message());
  // The old files are on disk before anything changes, so that an update cut
  // off by a power cut or SIGKILL is rolled back by the next run; with them
  // the new credential, so that run can tell it from one installed later.
  if (Error e = SaveRollbackRecord(p, *snap, IncomingCredential{dest, bytes})) return CodedError("E5001", e.message());

  // Every step after the snapshot either succeeds or yields the reason for
  // the rollback.
  // New device credentials replace the old file whole (the snapshot keeps
  // the old bytes for a rollback): deleting it first would leave the node
  // with neither file if the update is cut off before the copy.
  const bool replacesAuthInfo = dest == p.AuthInfoPath;
  auto apply = [&]() -> std::string {
    if (Error e = ResetRegistration(env, ctx, replacesAuthInfo, progress)) return FormatError("E5001", e.message());
    if (ctx.Err().kind() == ErrorKind::kCanceled) return kCancelled;
    if (Error e = WriteCredential(bytes, dest)) return FormatError("E5003", e.message());
    auto copied = ReadNodeFile(dest, kMaxCredentialFileSize);
    if (!copied.ok()) return FormatError("E5003", copied.error().message());
    if (Error e = UpdateAuthMethodMetadata(p, method, newFile)) return FormatError("E7005", e.message());
    // A restart once begun runs to its end, within the update's time, even
    // when the update is cancelled: Compose cut off half way leaves
    // containers that the rollback cannot stop.
    const auto deadline = ctx.Deadline();
    const Context restart = deadline ? Context::WithDeadline(Context::Background(), *deadline) : Context::Background();
    if (Error e = RestartServicesHeld(env, restart)) return FormatError("E5004", e.message());
    if (ctx.Err().kind() == ErrorKind::kCanceled) return kCancelled;
    auto [status, connected] = WaitForProvisionConnected(env, ctx, env.timings.provisionConnectTimeout,
                                                         env.timings.provisionPollInterval);
    if (ctx.Err().kind() == ErrorKind::kCanceled) return kCancelled;
    if (!connected) return "the node did not reach a connected state with the new credentials";
    if (method != AuthMethod::kAuthInfoFile) return {};
    auto now = ReadNodeFile(dest, kMaxCredentialFileSize);
    if (now.ok() && *now == *copied) return {};
    return "nodekeeper could not use the new credentials file and registered with the master key instead";
  };
  // A cancelled update (the operator left) is rolled back like a rejected one.
  std::string reason = apply();
  if (reason.empty()) {
    RemoveRollbackRecord(p);
    return Error();
  }

  auto [stopErr, restoreErr, restartErr] = RollBackCredentials(env, *snap, progress);
  if (!stopErr && !restoreErr && !restartErr) return CodedError("E5005", reason);
  std::string detail = reason;
  if (stopErr) detail += "; stop: " + stopErr.message();
  if (restoreErr) detail += "; restore: " + restoreErr.message();
  if (restartErr) detail += "; restart: " + restartErr.message();
  return CodedError("E5006", detail);
}

}  // namespace

Result<bool> RecoverInterruptedCredentialUpdate(NodeEnv& env, bool* acted, const Progress& progress) {
  const InstallLayout& p = env.layout;
  if (!RollbackRecordPresent(p)) return false;
  // An update running in another process owns its record: it is decided
  // only under the lock (the caller's, re-entrant), so an update that has
  // just ended is not undone.
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  std::optional<IncomingCredential> incoming;
  auto record = LoadRollbackRecord(p, &incoming);
  if (!record.ok()) return CodedError("E5007", record.error().message());
  if (!*record) return false;
  // A credential installed after the update stays: the record is retired.
  if (incoming && SupersededSince(**record, *incoming)) {
    RemoveRollbackRecord(p);
    return false;
  }
  if (acted) *acted = true;
  auto [stopErr, restoreErr, restartErr] = RollBackCredentials(env, **record, progress);
  if (restoreErr) return CodedError("E5007", "restore: " + restoreErr.message());
  if (restartErr) return CodedError("E5007", "restart: " + restartErr.message());
  return true;
}

Error WriteCredential(const std::string& bytes, const std::string& dest) {
  if (Error e = MkdirAll(DirName(dest), 0755)) return CodedError("E2001", DirName(dest));
  // 0600 from the start, whatever the old file's mode.
  if (Error e = WriteFileWithSync(dest, bytes, 0600, {.exact_mode = true})) return CodedError("E1003", e.message());
  return Error();
}

}  // namespace varo
