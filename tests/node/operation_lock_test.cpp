#include "node/operation_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/status.h"
#include "node/unlink.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using testing::Sandbox;
using testing::WriteText;

// A child process that holds the lock until killed: taken as the program
// takes it, or (`silent`) as another holder is seen from outside between
// its flock and writing its id, the file as it was; a silent holder writes
// its id when told.
class Holder {
 public:
  explicit Holder(const std::string& path, bool silent = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(tell_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(tell_[1]);
      std::optional<OperationLock> lock;
      int fd = -1;
      if (silent) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) fd = -1;
      } else if (auto taken = AcquireOperationLock(path); taken.ok()) {
        lock.emplace(std::move(*taken));
      }
      char c = lock || fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      if (silent && ::read(tell_[0], &c, 1) == 1) {
        const std::string id = std::to_string(::getpid()) + "\n";
        (void)!::ftruncate(fd, 0);
        (void)!::pwrite(fd, id.data(), id.size(), 0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(tell_[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
  }
  ~Holder() {
    Kill();
    ::close(tell_[1]);
  }
  void NameItself() { EXPECT_EQ(::write(tell_[1], "w", 1), 1); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int tell_[2] = {-1, -1};
};

TEST(OperationLockTest, AnotherProcessIsNamedAndAKilledHolderNeverBlocks) {
  Sandbox sb;
  Holder holder(sb.env().lockPath);
  auto refused = AcquireOperationLock(sb.env().lockPath);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "[E9004] Another operation is changing the VARO Node. Wait for it to finish, then try again: process " +
                std::to_string(holder.pid()) + " holds " + sb.env().lockPath);

  holder.Kill();
  auto taken = AcquireOperationLock(sb.env().lockPath);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_EQ(testing::ReadText(sb.env().lockPath), std::to_string(::getpid()) + "\n");
}

// A process that has ended and been reaped.
pid_t EndedProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A refused run names the holder whenever one holds the lock: it never
// reads an id not yet written, nor a killed holder's id left in the file,
// and a holder that lets go meanwhile leaves the lock to it.
TEST(OperationLockTest, ARefusedRunNamesTheLiveHolderOrTakesTheLock) {
  enum class Then { NamesItself, LetsGo, StaysSilent };
  const struct {
    const char* name;
    bool killedHolderInFile;
    Then then;
  } cases[] = {
      {"the holder writes its id after the refused run looked", false, Then::NamesItself},
      {"a killed holder's id is in the file until the new holder writes its own", true, Then::NamesItself},
      {"the holder lets go while the refused run waits for its id", true, Then::LetsGo},
      {"a holder that never names itself, over a killed holder's id", true, Then::StaysSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    if (c.killedHolderInFile) WriteText(sb.env().lockPath, std::to_string(EndedProcess()) + "\n", 0644);
    Holder holder(sb.env().lockPath, true);
    auto attempt = std::async(std::launch::async, [&] { return AcquireOperationLock(sb.env().lockPath); });
    // Lets the attempt find the lock held before the holder moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.then == Then::NamesItself) holder.NameItself();
    if (c.then == Then::LetsGo) holder.Kill();
    auto result = attempt.get();
    if (c.then == Then::LetsGo) {
      EXPECT_TRUE(result.ok()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.ok());
    const std::string who = c.then == Then::NamesItself ? "process " + std::to_string(holder.pid())
                                                        : std::string("another process");
    EXPECT_EQ(result.error().message(),
              "[E9004] Another operation is changing the VARO Node. Wait for it to finish, then try again: " + who +
                  " holds " + sb.env().lockPath);
  }
}

TEST(OperationLockTest, ReentrantForTheHoldingThreadOnly) {
  Sandbox sb;
  auto outer = AcquireOperationLock(sb.env().lockPath);
  ASSERT_TRUE(outer.ok());
  {
    auto inner = AcquireOperationLock(sb.env().lockPath);
    ASSERT_TRUE(inner.ok());
  }
  // The inner release kept the lock: another thread is still refused.
  auto other = std::async(std::launch::async, [&] {
                 return AcquireOperationLock(sb.env().lockPath).error().message();
               }).get();
  EXPECT_NE(other.find("[E9004]"), std::string::npos) << other;
  EXPECT_NE(other.find("process " + std::to_string(::getpid())), std::string::npos) << other;

  outer->Release();
  auto later = std::async(std::launch::async, [&] { return AcquireOperationLock(sb.env().lockPath).ok(); }).get();
  EXPECT_TRUE(later);
}

// Two environments with lock files of their own hold them apart in one
// process: holding one neither takes nor blocks the other.
TEST(OperationLockTest, EachLockFileIsHeldOnItsOwn) {
  Sandbox first;
  Sandbox second;
  auto a = AcquireOperationLock(first.env().lockPath);
  ASSERT_TRUE(a.ok());
  // Another thread takes the second file while the first is held ...
  auto b = std::async(std::launch::async, [&] { return AcquireOperationLock(second.env().lockPath); }).get();
  ASSERT_TRUE(b.ok()) << b.error().message();
  // ... and it is a real flock: another process is refused it.
  const pid_t probe = ::fork();
  if (probe == 0) {
    const int fd = ::open(second.env().lockPath.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Letting the second go leaves the first held.
  b->Release();
  auto other = std::async(std::launch::async, [&] { return AcquireOperationLock(first.env().lockPath).ok(); }).get();
  EXPECT_FALSE(other);
}

// Every operation that changes the node refuses at once, before running
// anything, while another process holds the lock; reading the state does
// not take it.
TEST(OperationLockTest, ChangingOperationsRefuseWhileAnotherProcessHoldsIt) {
  Sandbox sb;
  WriteText(sb.dir() + "/key.bin", "x", 0600);
  Holder holder(sb.env().lockPath);
  sb.env().compose.Set({"docker", "compose"});
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
  const std::pair<const char*, std::function<Error()>> ops[] = {
      {"install",
       [&] {
         InstallRequest request;
         request.method = AuthMethod("AUTO_PROVISION");
         request.credentialFile = sb.dir() + "/key.bin";
         request.autoStart = true;
         return InstallNode(sb.env(), ctx, request);
       }},
      {"restart", [&] { return RestartServices(sb.env(), ctx); }},
      {"credential update", [&] { return UpdateCredentials(sb.env(), ctx, sb.dir() + "/key.bin", "AUTO_PROVISION"); }},
      {"unlink", [&] { return UnlinkNode(sb.env(), ctx, true); }},
      {"removal", [&] { return RemoveNode(sb.env(), ctx, true); }},
  };
  for (const auto& [name, op] : ops) {
    Error e = op();
    EXPECT_EQ(e.message().rfind("[E9004] ", 0), 0u) << name << ": " << e.message();
  }
  EXPECT_EQ(sb.DockerLog(), "");
  EXPECT_FALSE(std::filesystem::exists(sb.env().layout.LastInstallErrorPath));

  sb.SetContainers("nodekeeper|Up 1 minute\n");
  auto read = ReadNodeStatus(sb.env(), Context::Background());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->containers.front().Status, "running");
}

TEST(OperationLockTest, WaitingTakesTheLockOnceItsHolderEndsAndGivesUpAfterTheWait) {
  Sandbox sb;
  {
    Holder holder(sb.env().lockPath);
    const auto start = std::chrono::steady_clock::now();
    auto refused = AcquireOperationLockWithin(sb.env().lockPath, Context::Background(), std::chrono::milliseconds(500));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message().substr(0, 8), "[E9004] ");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  Holder holder(sb.env().lockPath);
  auto ends = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Kill();
  });
  auto taken = AcquireOperationLockWithin(sb.env().lockPath, Context::Background(), std::chrono::seconds(30));
  ends.get();
  EXPECT_TRUE(taken.ok()) << taken.error().message();
}

}  // namespace
}  // namespace varo
