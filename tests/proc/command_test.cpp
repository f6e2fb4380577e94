#include "proc/command.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "proc/lines.h"
#include "support/process_ended.h"
#include "support/temp_dir.h"

namespace varo::proc {
namespace {

using namespace std::chrono_literals;

// Here the script is meant to be interpreted by a shell, unlike arguments passed to Cmd directly.
std::unique_ptr<Cmd> Sh(const Context& ctx, const std::string& script) {
  return std::make_unique<Cmd>(ctx, "sh", std::vector<std::string>{"-c", script});
}

TEST(ProcTest, OutputCapturesStdoutOnlyAndPassesArgumentsVerbatim) {
  // Arguments reach the program untouched: no shell expands them.
  Cmd cmd(Context::Background(), "printf", {"%s|", "a b", "$HOME", "*", ";"});
  // printf repeats its format for each remaining argument, so every argument shows up once, closed
  // by a bar.
  auto out = cmd.Output();
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "a b|$HOME|*|;|");

  auto quiet = Sh(Context::Background(), "echo out; echo err >&2");
  auto only_out = quiet->Output();
  ASSERT_TRUE(only_out.ok());
  EXPECT_EQ(*only_out, "out\n");
}

// Both streams land in one text in the order they were written, and a failing exit status does not
// discard what was printed before it.
TEST(ProcTest, CombinedOutputKeepsBothStreamsAndOutputOfFailure) {
  auto cmd = Sh(Context::Background(), "echo one; echo two >&2; exit 3");
  auto res = cmd->CombinedOutput();
  EXPECT_EQ(res.output, "one\ntwo\n");
  EXPECT_EQ(res.err.message(), "exit status 3");
}

// Success is an empty message. In the kill cases "$$" is the shell's own process ID, so the shell
// itself dies from the signal and the text names the signal instead of a status.
TEST(ProcTest, ExitTexts) {
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
  };
  for (const auto& c : cases) {
    auto cmd = Sh(Context::Background(), c.script);
    EXPECT_EQ(cmd->Run().message(), c.want) << c.script;
  }
}

TEST(ProcTest, ExtraEnvironmentOverridesInheritedValues) {
  ::setenv("VARO_PROC_TEST", "inherited", 1);
  // Prints the value and then the number of entries with that name. "last1" therefore means that
  // the last assignment won and that neither the inherited entry nor "first" was left beside it.
  Cmd cmd(Context::Background(), "sh", {"-c", "printf %s \"$VARO_PROC_TEST\"; env | grep -c '^VARO_PROC_TEST='"});
  cmd.env = {"VARO_PROC_TEST=first", "VARO_PROC_TEST=last"};
  auto out = cmd.Output();
  ::unsetenv("VARO_PROC_TEST");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "last1\n");
}

TEST(ProcTest, DeviceSecretsNeverReachAChild) {
  ::setenv("DEVICE_SS", "site.pass.phrase", 1);
  ::setenv("DEVICE_SN", "site-sn", 1);
  Cmd cmd(Context::Background(), "env", {});
  // The removal covers entries asked for explicitly as well as inherited ones, while an unrelated
  // entry in the same list gets through.
  cmd.env = {"DEVICE_SN=again", "VARO_PROC_TEST=kept"};
  auto out = cmd.Output();
  ::unsetenv("DEVICE_SS");
  ::unsetenv("DEVICE_SN");
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The common prefix covers both names in a single search.
  EXPECT_EQ(out->find("DEVICE_S"), std::string::npos) << *out;
  EXPECT_NE(out->find("VARO_PROC_TEST=kept\n"), std::string::npos) << *out;
}

// Only absolute PATH elements are searched: an empty or relative one would
// run a program planted in the working directory.
TEST(ProcTest, LookPathSearchesAbsoluteElementsOnly) {
  testsupport::TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string name = "varo-planted";
  // The same program is planted in the working directory, in its bin folder and in abs, so a
  // lookup that honoured an empty or relative element would find one.
  for (const std::string& dir : {tmp.path(), tmp / "bin", tmp / "abs"}) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name) << "#!/bin/sh\n";
    ::chmod((dir + "/" + name).c_str(), 0755);
  }
  const std::string cwd = std::filesystem::current_path();
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  // The working directory and PATH belong to the whole process, so both are saved above and
  // restored at the end for the tests that follow.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  // A leading, trailing or doubled colon makes an empty element, which by convention means the
  // working directory. The last case shows that such elements are skipped and the search goes on
  // to the absolute one.
  const struct {
    std::string path, want;  // empty: not found
  } cases[] = {
      {":/usr/bin", ""},
      {"/usr/bin:", ""},
      {"/usr/bin::/bin", ""},
      {".", ""},
      {"bin", ""},
      {"./bin:bin/", ""},
      {"", ""},
      {tmp / "abs", tmp / "abs/" + name},
      {":bin:" + tmp / "abs", tmp / "abs/" + name},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    auto found = LookPath(name);
    if (c.want.empty()) {
      EXPECT_FALSE(found.ok()) << c.path << " found " << found.value();
    } else {
      EXPECT_EQ(found.ok() ? *found : found.error().message(), c.want) << c.path;
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(ProcTest, MissingProgramFailsAtStartWithLookupText) {
  Cmd cmd(Context::Background(), "varo-no-such-program", {});
  Error err = cmd.Run();
  EXPECT_EQ(err.message(), "exec: \"varo-no-such-program\": executable file not found in $PATH");
  // The kind lets a caller recognise a missing program without comparing message text.
  EXPECT_EQ(err.kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(LookPath("sh").ok());
}

TEST(ProcTest, DeadlineKillsTheWholeProcessGroup) {
  // mkdtemp writes the final name into its argument, so this has to be a writable array.
  char dir[] = "/tmp/varo-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string pidfile = std::string(dir) + "/grandchild.pid";
  auto ctx = Context::WithTimeout(Context::Background(), 300ms);
  // The grandchild keeps the pipe open; only killing the group ends it.
  auto cmd = Sh(ctx, "sleep 30 & echo $! > " + pidfile + "; wait");
  auto start = std::chrono::steady_clock::now();
  auto res = cmd->CombinedOutput();
  auto took = std::chrono::steady_clock::now() - start;
  // The error names the deadline as the cause, not the kill signal that ended the shell.
  EXPECT_EQ(res.err.kind(), ErrorKind::kDeadlineExceeded) << res.err.message();
  EXPECT_LT(took, 5s);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Killed: gone, or a zombie waiting for init to reap it.
  EXPECT_TRUE(testsupport::WaitEnded(grandchild, 2s));
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(pidfile.c_str());
  ::rmdir(dir);
}

// Whatever this program set up for itself (an ignored SIGPIPE, blocked
// signals, descriptors left open), a child starts in a process group of its
// own, with default signal handling, an empty signal mask, /dev/null for an
// unconnected stream and no descriptor but its three standard ones.
TEST(ProcTest, ChildStartsCleanInAGroupOfItsOwn) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);
  const int leaked = ::open("/dev/zero", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  // The shell reads its own status with builtins: a program it started
  // would see the shell's mask while the shell blocks signals around its fork.
  Cmd cmd(Context::Background(), "sh",
          {"-c",
           "read -r stat < /proc/$$/stat; set -- $stat; echo \"pid=$1 pgrp=$5\";"
           "while read -r line; do case $line in SigBlk:*|SigIgn:*) echo \"$line\";; esac; done < /proc/$$/status;"
           " readlink /proc/$$/fd/0; test -e /proc/$$/fd/" +
               std::to_string(leaked) + " && echo leaked; exit 0"});
  auto out = cmd.Output();
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(out.ok()) << out.error().message();
  const std::string pid = std::to_string(cmd.pid());
  std::istringstream lines(*out);
  std::string group, blocked, ignored, in, rest;
  std::getline(lines, group);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  std::getline(lines, in);
  std::getline(lines, rest, '\0');
  EXPECT_EQ(group, "pid=" + pid + " pgrp=" + pid);
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  // The C library's own real-time signals aside, nothing is ignored.
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffull, 0u) << ignored;
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(rest, "");  // nothing "leaked"
}

// A child dies with the program, also when the program is killed with
// SIGKILL (or by the OOM killer) and so cannot stop it.
TEST(ProcTest, ChildEndsWhenTheProgramIsKilled) {
  auto report = MakePipe();
  ASSERT_TRUE(report.ok());
  const pid_t program = ::fork();
  if (program == 0) {
    report->read.reset();
    Cmd cmd(Context::Background(), "sleep", {"600"});
    const pid_t child = cmd.Start() ? -1 : cmd.pid();
    if (::write(report->write.get(), &child, sizeof child) != sizeof child) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_GT(program, 0);
  report->write.reset();
  pid_t child = -1;
  ASSERT_EQ(::read(report->read.get(), &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_GT(child, 0);
  const bool ended = testsupport::WaitEnded(child, 10s);
  if (!ended) ::kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "sleep " << child << " outlived the program that started it";
}

TEST(ProcTest, CancelStopsAWaitingProcess) {
  auto ctx = Context::WithCancel(Context::Background());
  auto cmd = Sh(ctx, "sleep 30");
  ASSERT_FALSE(cmd->Start());
  // Cancels from a second thread because Wait blocks this one; without the cancel the script would
  // sleep for 30 s.
  std::thread canceler([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  Error err = cmd->Wait();
  canceler.join();
  EXPECT_EQ(err.kind(), ErrorKind::kCanceled);
}

TEST(ProcTest, OneProcessFeedsAnother) {
  // The same wiring as decompressing an archive into an image loader.
  auto ctx = Context::Background();
  Cmd producer(ctx, "sh", {"-c", "printf 'hello\\n' | gzip -c"});
  Cmd gunzip(ctx, "gunzip", {"-c"});
  auto link = MakePipe();
  ASSERT_TRUE(link.ok());
  // The commands are only lent these descriptors; link still owns them and closes them below.
  producer.stdout_fd = link->write.get();
  gunzip.stdin_fd = link->read.get();
  auto out = gunzip.StdoutPipe();
  ASSERT_TRUE(out.ok());
  ASSERT_FALSE(producer.Start());
  ASSERT_FALSE(gunzip.Start());
  // Once both children run, the parent has to drop its own copies. An open write end here would
  // keep gunzip from ever seeing the end of its input, and ReadAll would wait until gunzip exits.
  link->write.reset();
  link->read.reset();
  std::string text;
  EXPECT_FALSE(ReadAll(ctx, out->get(), text));
  EXPECT_FALSE(gunzip.Wait());
  EXPECT_FALSE(producer.Wait());
  EXPECT_EQ(text, "hello\n");
}

TEST(ProcTest, ReadLinesSplitsAndBoundsLineLength) {
  struct Case {
    std::string name;
    std::string script;
    std::size_t max;
    std::vector<std::string> want;
    bool too_long;
  } cases[] = {
      {"crlf and last line without newline", "printf 'a\\r\\n\\nb'", 64, {"a", "", "b"}, false},
      {"1 MiB line fits a 1 MiB limit",
       "head -c 1048576 /dev/zero | tr '\\0' x; echo; echo end",
       1 << 20,
       {std::string(1 << 20, 'x'), "end"},
       false},
      // Only the over-long lines are dropped: the line after one still
      // arrives, and a 4 MiB last line without a line break is skipped
      // without the writer ever blocking.
      {"over-long lines are skipped",
       "echo first; head -c 70000 /dev/zero | tr '\\0' y; echo; echo last; head -c 4194304 /dev/zero",
       65536,
       {"first", "last"},
       true},
      {"line of exactly the limit, then one byte over", "printf 'abcd\\nabcde\\nz\\n'", 4, {"abcd", "z"}, true},
  };
  for (const auto& c : cases) {
    auto ctx = Context::WithTimeout(Context::Background(), 20s);
    auto cmd = Sh(ctx, c.script);
    auto out = cmd->StdoutPipe();
    ASSERT_TRUE(out.ok());
    ASSERT_FALSE(cmd->Start());
    std::vector<std::string> got;
    Error err = ReadLines(ctx, out->get(), c.max, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_FALSE(cmd->Wait()) << c.name;
    EXPECT_EQ(bool(err), c.too_long) << c.name << ": " << err.message();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace varo::proc
