#include "app/process_hardening.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace varo {
namespace {

// A program that holds credentials and crashes (or gets Ctrl+\) leaves no
// core file, even on a machine that allows core files of any size.
TEST(ProcessHardening, ACrashLeavesNoCoreFile) {
  testsupport::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(90);
    HardenProcess();
    ::signal(SIGQUIT, SIG_DFL);
    ::raise(SIGQUIT);
    std::_Exit(91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace varo
