// The program's command line as an operator meets it: version, root check
// and option errors, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/build_info.h"
#include "varo/build_config.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the program with `args` (already shell-quoted) through /bin/sh, as
// the unprivileged user `nobody` when `as_nobody` is set.
ProgramRun RunProgram(const std::string& args, bool as_nobody = false) {
  const fs::path dir = fs::temp_directory_path() / ("varo-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  std::string cmd;
  if (as_nobody) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  cmd += std::string(VARO_PROGRAM) + " " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string() +
         " </dev/null";
  ProgramRun r;
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = Slurp(dir / "out");
  r.err = Slurp(dir / "err");
  fs::remove_all(dir);
  return r;
}

TEST(ProgramCommandLine, VersionWorksForAnyUserBeforeTheRootCheck) {
  // The values this build was configured with, in the version text's layout.
  const std::string version_text = varo::GetDetailedVersionInfo(varo::BuildVersionValues()) + "\n";
  ASSERT_TRUE(version_text.starts_with("Version: " + std::string(varo::build::kVersion) + "\n")) << version_text;
  for (const char* args : {"-v", "--version", "-version -install-config /nonexistent"}) {
    for (bool nobody : {false, true}) {
      ProgramRun r = RunProgram(args, nobody);
      EXPECT_EQ(r.status, 0) << args;
      EXPECT_EQ(r.out, version_text) << args;
      EXPECT_EQ(r.err, "") << args;
    }
  }
}

TEST(ProgramCommandLine, NonRootIsRefusedWithoutTouchingFiles) {
  const bool had_root = fs::exists("/opt/Morvel");
  ProgramRun r = RunProgram("-install-config /nonexistent.json", /*as_nobody=*/true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: this program must be run with sudo or as root.\n  Usage: sudo " + std::string(VARO_PROGRAM) + "\n");
  EXPECT_EQ(fs::exists("/opt/Morvel"), had_root);
}

TEST(ProgramCommandLine, ParseErrorsExitTwoAndHelpExitsZero) {
  struct Case {
    const char* args;
    int status;
    const char* err_part;
  };
  const Case cases[] = {
      {"--bogus", 2, "flag provided but not defined: -bogus"},
      {"-install-config", 2, "flag needs an argument: -install-config"},
      {"-v=perhaps", 2, "invalid boolean value"},
      {"-h", 0, "Print version information and exit (short)"},
      {"-help", 0, "Path to JSON configuration file for automated installation"},
  };
  for (const auto& c : cases) {
    ProgramRun r = RunProgram(c.args, /*as_nobody=*/true);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("-install-config string"), std::string::npos) << c.args;
  }
}

// Output into a pipe whose reader has gone (`| head -c1` over a lost
// session) fails quietly instead of killing the program.
TEST(ProgramCommandLine, AReaderThatGoesAwayDoesNotKillTheProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl(VARO_PROGRAM, VARO_PROGRAM, "-version", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
