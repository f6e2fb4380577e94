// One lock for everything that changes the node: install, restart,
// credential update, unlink and removal. It is an flock(2) on a file under
// /run, so it spans processes (two automated installs, the UI and a script)
// and vanishes with a killed holder. The file holds the holder's process id
// so a refused run can name it: the id is written right after the lock is
// taken and cleared right before it is let go, and a refused run waits
// briefly for it in between. Reading the node's state never takes it.
//
// Within one process the lock is re-entrant for the thread that holds it
// (a credential update restarts the services under its own lock); another
// thread of the same process is refused like another process.
#pragma once

#include <chrono>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace varo {

inline constexpr const char* kDefaultOperationLockPath = "/run/varo-node-activator.lock";

// Holds the lock until destroyed (or moved from and destroyed).
class OperationLock {
 public:
  OperationLock() = default;
  OperationLock(OperationLock&& other) noexcept : held_(other.held_), path_(std::move(other.path_)) {
    other.held_ = false;
  }
  OperationLock& operator=(OperationLock&& other) noexcept;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;
  ~OperationLock() { Release(); }

  bool held() const { return held_; }
  void Release();

 private:
  friend Result<OperationLock> TryAcquireOperationLock(const std::string& lockPath, bool* busy);
  bool held_ = false;
  std::string path_;  // the lock file held
};

// Takes the lock on the file `lockPath` (NodeEnv::lockPath) without
// waiting. When another process (or another thread of this one) holds it:
// "[E9004] ...: process <pid> holds <path>".
Result<OperationLock> AcquireOperationLock(const std::string& lockPath);

// As AcquireOperationLock, but while another run holds the lock, tries
// again every so often for up to `wait` (E9004 after that, or when `ctx`
// ends first). A zero wait is AcquireOperationLock.
Result<OperationLock> AcquireOperationLockWithin(const std::string& lockPath, const Context& ctx,
                                                 std::chrono::milliseconds wait);

// One attempt; `busy` is set when the failure is another holder (E9004).
Result<OperationLock> TryAcquireOperationLock(const std::string& lockPath, bool* busy);

}  // namespace varo
