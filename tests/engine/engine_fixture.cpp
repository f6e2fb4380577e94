/*
 * Gives the engine tests their tools: running programs, asking Docker about containers, sealing
 * credential files and inspecting files and processes. Calls to engine.sh and docker go through
 * RunProgram, which starts the child with SpawnInOwnGroup and gathers both output streams until
 * they close or time runs out. A global test environment, registered before main, brings the
 * engine up only when the marker in the state directory is absent, and takes down only what it
 * brought up. Each EngineTest then resets the engine before and after its body and holds its input
 * files in a scratch directory.
 */
#include "engine_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "support/process_ended.h"
#include "varo/build_config.h"

extern char** environ;

namespace varo::engine_test {
namespace {

const std::string kScript = VARO_SOURCE_DIR "/tests/engine/engine.sh";
// The stub images carry the names the Compose template uses by default.
const std::string kRegistryEnv = "VARO_REGISTRY_HOST=" + std::string(build::kRegistryHost);

// An empty variable counts as unset, so the paths built on this never start at the root by
// accident.
std::string StateDir() {
  const char* dir = std::getenv("VARO_ENGINE_STATE");
  return dir && *dir ? dir : "/tmp/varo-test-engine";
}

// True when engine.sh "up" has run and "down" has not.
bool EngineIsUp() { return Exists(StateDir() + "/host/existed"); }

// Brings the engine up for a test program started without ctest's fixture
// and takes it down again at the end.
class EngineEnvironment : public ::testing::Environment {
 public:
  // An engine that is already up belongs to someone else: owned_ stays false and TearDown leaves
  // it running.
  void SetUp() override {
    if (EngineIsUp()) return;
    ProcessResult r = RunProgram({kScript, "up"}, {kRegistryEnv});
    ASSERT_EQ(r.status, 0) << r.err;
    owned_ = true;
  }
  void TearDown() override {
    if (owned_) RunProgram({kScript, "down"}, {kRegistryEnv});
  }

 private:
  bool owned_ = false;
};

// The variable exists for its initializer, which must run before RUN_ALL_TESTS; GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new EngineEnvironment);

}  // namespace

const std::vector<std::string> kPayloadFiles = {
    "/etc/skel/Desktop/varo-intro.desktop",
    "/etc/skel/Desktop/varo-learninghub.desktop",
    "/etc/skel/Desktop/varo-node.desktop",
    "/etc/xdg/autostart/varo-desktop-setup.desktop",
    "/masterKey.bin",
    "/masterKey.bin.sandbox02",
    "/opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh",
    "/opt/Morvel/show-varo-versions.sh",
    "/opt/Morvel/system-agent/appsettings.json",
    "/opt/Morvel/system-agent/customcfg.json",
    "/opt/Morvel/system-agent/devicecfg.json",
    "/opt/Morvel/system-agent/systemcfg.json",
    "/usr/share/applications/varo-intro.desktop",
    "/usr/share/applications/varo-learninghub.desktop",
    "/usr/share/applications/varo-node.desktop",
    "/usr/share/backgrounds/VARO_Node_Wizard.ico",
    "/usr/share/backgrounds/favicon-morvel.ico",
};

// The caller keeps ownership of outFd and errFd and must close its own copies. The result is also
// the id of the new process group, so kill(-pid, ...) reaches the child and the descendants that
// stayed in its group.
pid_t SpawnInOwnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose close-on-exec, so descriptors opened with O_CLOEXEC reach the
  // child only as 1 and 2.
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // No group id is set, and the default of 0 makes the child the leader of a new group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  // The pointers below point into the strings, so both string vectors must be complete before the
  // first pointer is taken; a later insertion could move them.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns an error number rather than -1, so any nonzero result is turned into the
  // -1 that callers test for.
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutSeconds) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  const pid_t pid = SpawnInOwnGroup(argv, env, outPipe[1], errPipe[1]);
  // The parent must drop its write ends, or the reads below would never see the end of the
  // streams.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "spawn failed";
    return result;
  }
  result.pid = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are drained together, because a child blocked on a full error pipe would never
  // finish its output. The loop ends when both streams close, not when the child exits: a
  // descendant still holding one open keeps it going until the deadline.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The negative pid kills the whole group, so helpers started by the program do not outlive
      // the timeout.
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative fd, which is how a finished stream is marked. A hang-up still
      // leads to a read, since the pipe may hold unread output; the stream is closed only once
      // read returns 0 or fails.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // Reaps the child on the timeout path too; a child killed by a signal yields status -1.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Needs at least one argument, because the failure message reads args.front(). A failure is
// recorded without stopping the test, and the caller still gets what was printed, less trailing
// newlines and spaces.
std::string EngineScript(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kScript};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProgram(argv, {kRegistryEnv});
  EXPECT_EQ(r.status, 0) << "engine.sh " << args.front() << ": " << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string RegistryAddress() { return EngineScript({"registry-start"}); }

// The assertion returns only from this function, so a caller that must stop on a failed copy has
// to check for the fatal failure itself.
void StageImageArchive(const std::string& dest) {
  const std::string cached = StateDir() + "/varo-images.tar.gz";
  if (!Exists(cached)) EngineScript({"archive", cached});
  ASSERT_EQ(RunProgram({"cp", cached, dest}).status, 0);
}

namespace {
// Returns void because the ASSERT macros need it. WriteFileWithSync yields an error that is true
// on failure, hence ASSERT_FALSE.
void WriteSealed(const std::string& path, const CredentialKey& key, const std::string& plain) {
  Result<std::string> sealed = SealCredential(key, plain);
  ASSERT_TRUE(sealed) << sealed.error().message();
  ASSERT_FALSE(WriteFileWithSync(path, *sealed, 0600));
}
}  // namespace

// Base64 keeps quotes and line breaks in certText from breaking the hand-built JSON.
void WriteMasterKey(const std::string& path, const std::string& certText) {
  const std::string json = R"({"deviceCert": ")" + Base64Encode(certText) +
                           R"(", "serviceEndPoint": "https://127.0.0.1:9/"})";
  WriteSealed(path, PassphraseKey(GetDevicSS()).value(), json);
}

// The key comes from this machine's UID, serial number and model, so reading the file back takes
// the same three values.
void WriteAuthInfo(const std::string& path, const std::string& body) {
  WriteSealed(path, DeviceKey(GetDeviceUID(), GetDeviceSerialNumber(), ReadDeviceModel()).value(), body);
}

// An empty file and an unreadable one look the same here; use Exists to tell them apart.
std::string Slurp(const std::string& path) {
  auto content = ReadFile(path);
  return content ? *content : std::string();
}

// Follows symbolic links, unlike Exists, and drops the set-id and sticky bits. A file with mode 0
// cannot be told from a missing one.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Sha256Of(const std::string& path) {
  ProcessResult r = RunProgram({"sha256sum", path});
  return r.status == 0 ? r.out.substr(0, r.out.find(' ')) : "";
}

// Works on one pass over /proc, so processes started later are missed, as are those whose parent
// ended and which were handed to another.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : DirEntries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Slurp("/proc/" + entry + "/stat");
    // The command name in parentheses may itself hold spaces or parentheses, so the last one marks
    // its end. For "42 (a) b) S 7" the rest is "S 7": state S, parent 7. A process that ended
    // since the listing reads as empty and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) parents.emplace_back(std::stoi(entry), parent);
  }
  std::vector<pid_t> out{pid};
  // The list grows while it is walked, so it is indexed rather than iterated. From 10, with 11
  // under 10 and 12 under 11, it becomes 10, 11, 12; the starting pid is then removed.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [p, parent] : parents) {
      if (parent == out[i]) out.push_back(p);
    }
  }
  out.erase(out.begin());
  return out;
}

bool Ended(pid_t pid) { return testsupport::Ended(pid); }

// Opening the stream truncates the file, so each call replaces the earlier word; an empty word
// leaves just a newline.
void SetStubControl(const std::string& word, const InstallLayout& layout) {
  std::ofstream(layout.DataDir + "/stub-control") << word << "\n";
}

InstallRequest StartedInstall(const AuthMethod& method, const std::string& credentialFile,
                              const InstallLayout& layout) {
  InstallRequest request;
  request.method = method;
  request.credentialFile = credentialFile;
  request.autoStart = true;
  request.installLocation = layout.InstallRoot;
  return request;
}

std::string ContainerStatus(const std::string& name) {
  ProcessResult r = RunProgram({"docker", "inspect", "--format", "{{.State.Status}}", name});
  if (r.status != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

std::string ContainerID(const std::string& name) {
  ProcessResult r = RunProgram({"docker", "inspect", "--format", "{{.Id}}", name});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

bool ImagePresent(const std::string& ref) { return RunProgram({"docker", "image", "inspect", ref}).status == 0; }

std::string ReadUntil(int fd, const std::string& text, std::chrono::seconds limit) {
  std::string printed;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  // The search covers everything read so far, so text split across two reads is found. The result
  // may run past the text, and polling in 100 ms slices lets the limit be checked while nothing
  // arrives.
  while (printed.find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<std::size_t>(n));
  }
  return printed;
}

// Resets first as well, since an interrupted run may have skipped its TearDown. A failed assertion
// here skips the test body, but TearDown still runs.
void EngineTest::SetUp() {
  ASSERT_TRUE(EngineIsUp()) << "the engine did not come up";
  EngineScript({"reset"});
  EngineScript({"images"});
  char tmpl[] = "/tmp/varo-engine-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  scratch = tmpl;
}

void EngineTest::TearDown() {
  EngineScript({"reset"});
  // scratch is still empty when SetUp stopped before creating the directory.
  if (!scratch.empty()) RunProgram({"rm", "-rf", scratch});
}

}  // namespace varo::engine_test
