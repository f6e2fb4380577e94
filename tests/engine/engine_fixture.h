// Test fixture for the node on a real Docker engine. The engine, the stub
// node images and the host snapshot come from engine.sh: ctest brings them
// up once for all tests (fixture "varo_engine"); a test program started by
// hand brings them up itself and takes them down when it ends. Every test
// starts and ends with the node removed and the host paths as they were.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install_layout.h"
#include "core/models.h"
#include "node/install.h"
#include "node/node_env.h"

namespace varo::engine_test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  pid_t pid = -1;   // the process id it ran as
  std::string out;
  std::string err;
};

// Starts a program (looked up on PATH) in a process group of its own, with
// extra "KEY=VALUE" environment entries, standard input from /dev/null and
// standard output and error on the given descriptors; -1 when it cannot.
pid_t SpawnInOwnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd, int errFd);

// Runs a program (looked up on PATH) with extra "KEY=VALUE" environment
// entries and collects its output; gives up after `timeoutSeconds`.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         int timeoutSeconds = 900);

// engine.sh with the given arguments; a failure fails the current test.
std::string EngineScript(const std::vector<std::string>& args);

// host:port of the local registry serving the stub images (started once).
std::string RegistryAddress();

// A gzipped docker save of the stub images under the default names, made
// once and copied to `dest`.
void StageImageArchive(const std::string& dest);

// Credential files in the node's encrypted format, written by varo-credtool.
void WriteMasterKey(const std::string& path, const std::string& certText);
void WriteAuthInfo(const std::string& path, const std::string& body);

// Every file the payload puts on the host.
extern const std::vector<std::string> kPayloadFiles;

// Small file helpers for assertions.
std::string Slurp(const std::string& path);  // "" when unreadable
mode_t ModeOf(const std::string& path);      // permission bits, 0 when missing
bool Exists(const std::string& path);
std::vector<std::string> DirEntries(const std::string& dir);  // sorted names
std::string Sha256Of(const std::string& path);                // hex digest, "" when unreadable

// Reads `fd` until what was read holds `text`, the stream ends or `limit`
// passes; returns what was read.
std::string ReadUntil(int fd, const std::string& text, std::chrono::seconds limit);

// Every process below `pid` (children, their children, ...).
std::vector<pid_t> Descendants(pid_t pid);
// True once `pid` has ended (gone, or a zombie waiting for its new parent).
bool Ended(pid_t pid);

// Writes the word that steers the nodekeeper stub (see stub/nodekeeper) into
// the data directory of `layout`.
void SetStubControl(const std::string& word, const InstallLayout& layout = DefaultLayout());

// An install that copies `credentialFile` and starts the node at the root of
// `layout`.
InstallRequest StartedInstall(const AuthMethod& method, const std::string& credentialFile, const InstallLayout& layout);

// Docker's status text for a container ("" when there is none).
std::string ContainerStatus(const std::string& name);
std::string ContainerID(const std::string& name);
bool ImagePresent(const std::string& ref);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A directory of its own for the test's input files, outside the host
  // paths that the node uses.
  std::string scratch;
  // The node's environment as the program builds it: the default layout on
  // the real engine (a test moves the layout for another install location).
  NodeEnv nodeEnv;
};

}  // namespace varo::engine_test
