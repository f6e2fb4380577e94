// -make-kit ended by Ctrl+C while `docker save` runs: the program stops the
// save, removes the half-written temporary file beside the kit and exits
// with 128 + SIGINT, leaving no kit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A docker that has every image and whose `save` writes a little, says it
// started, then never ends.
constexpr const char* kBlockingDocker = R"SH(#!/bin/sh
case "$1" in
image)
  case "$4" in
  "{{.Id}}") echo "sha256:$(printf '%064d' 1)" ;;
  "{{.Architecture}}") echo amd64 ;;
  *) echo 1 ;;
  esac ;;
save)
  echo "part of an archive"
  : > "$SAVE_STARTED"
  exec sleep 600 ;;
*) echo "unexpected: $*" >&2; exit 2 ;;
esac
)SH";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MakeKitSignal, CtrlCDuringTheSaveLeavesNoFileBehind) {
  char tmpl[] = "/tmp/varo-make-kit-signal-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "out");
  {
    std::ofstream docker(dir / "bin" / "docker");
    docker << kBlockingDocker;
  }
  fs::permissions(dir / "bin" / "docker", fs::perms::owner_all);
  const std::string started = (dir / "save-started").string();
  const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
  const std::string kit = (dir / "out" / "varo-kit.tar").string();
  const std::string err = (dir / "err").string();

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("SAVE_STARTED", started.c_str(), 1);
    ::execl(VARO_PROGRAM, VARO_PROGRAM, "-make-kit", kit.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the save has begun, with a deadline that only a hung program meets.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool saving = fs::exists(started);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(saving) << Slurp(err);
  ASSERT_TRUE(WIFEXITED(status)) << Slurp(err);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << Slurp(err);
  EXPECT_NE(Slurp(err).find("Interrupted by SIGINT"), std::string::npos) << Slurp(err);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
  fs::remove_all(dir);
}

}  // namespace
