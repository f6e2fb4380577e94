#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/file_util.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "node/compose_command.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/preflight.h"
#include "node/status.h"
#include "node/unlink.h"
#include "node/rollback_record.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using testing::ModeOf;
using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;
using namespace std::chrono_literals;

// What the fake agent reports when a test passes this through FAKE_AGENT_STATE: registered and
// connected. An update without it waits for a connection in vain and ends with E5005.
const char* kConnectedState =
    R"({"provision":{"state":"REG_OK","auth_info_loaded":true,"broker_url":"nats://cloud:4222"},)"
    R"("nats_connection":{"connected":true,"connection_url":"nats://cloud:4222"}})";

// Seals a small credential with the passphrase key, as a master key file needs, and returns the
// sealed bytes for comparison with the installed copy. The file is written with mode 0644, so a
// 0600 found at the destination shows that the update sets the mode itself.
std::string NewMasterKey(const std::string& path) {
  auto sealed = SealCredential(PassphraseKey(GetDevicSS()).value(),
                               R"({"deviceCert":"QUJDRA==","serviceEndPoint":"https://core.example"})");
  WriteText(path, *sealed, 0644);
  return *sealed;
}

std::string NewAuthInfo(const std::string& path) {
  auto sealed = SealCredential(DeviceKey(GetDeviceUID(), GetDeviceSerialNumber(), ReadDeviceModel()).value(),
                               "auth body");
  WriteText(path, *sealed, 0644);
  return *sealed;
}

// An installed node: auth-info in use, an older master key, metadata.
struct Installed {
  // None of these bytes are a sealed credential, so a rollback has to put them back as they are,
  // without validating them. Each file has different text, which would show up a mix-up between
  // them.
  std::string authInfo = "old auth-info bytes";
  std::string masterKey = "old master key bytes";
  std::string metadata = "{\n  \"auth_method\": \"AUTH_INFO_FILE\"\n}";
};

Installed Install(Sandbox& sb) {
  Installed before;
  WriteText(sb.env().layout.AuthInfoPath, before.authInfo, 0640);
  WriteText(sb.env().layout.MasterKeyPath, before.masterKey, 0600);
  WriteText(sb.env().layout.InstallationMetadataPath, before.metadata, 0644);
  WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
  WriteText(sb.env().layout.ProvisionStatePath, "{}");
  sb.SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n");
  sb.SetEnv("FAKE_AGENT_STATE_PATH", sb.env().layout.ProvisionStatePath);
  return before;
}

void ExpectRestored(Sandbox& sb, const Installed& before) {
  EXPECT_EQ(ReadText(sb.env().layout.AuthInfoPath), before.authInfo);
  EXPECT_EQ(ModeOf(sb.env().layout.AuthInfoPath), 0640u);
  EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), before.masterKey);
  EXPECT_EQ(ModeOf(sb.env().layout.MasterKeyPath), 0600u);
  EXPECT_EQ(ReadText(sb.env().layout.InstallationMetadataPath), before.metadata);
  EXPECT_EQ(ModeOf(sb.env().layout.InstallationMetadataPath), 0644u);
}

TEST(CredentialUpdateTest, InvalidFileChangesNothing) {
  Sandbox sb;
  Installed before = Install(sb);
  WriteText(sb.dir() + "/bad.bin", "");
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/bad.bin", AuthMethod::kAutoProvision);
  EXPECT_EQ(err.message(), "[E5002] Credential validation failed: [E1007] File is empty");
  ExpectRestored(sb, before);
  EXPECT_EQ(sb.DockerLog(), "");
}

TEST(CredentialUpdateTest, NoConnectionRollsBackBytesAndModes) {
  Sandbox sb;
  Installed before = Install(sb);
  NewMasterKey(sb.dir() + "/new.bin");
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/new.bin", AuthMethod::kAutoProvision);
  EXPECT_EQ(err.message(),
            "[E5005] The new credentials did not establish a connection. The previous credentials have been restored "
            "and remain in effect: the node did not reach a connected state with the new credentials");
  ExpectRestored(sb, before);  // the auth-info file deleted by the reset is back
  EXPECT_FALSE(PathExists(sb.env().layout.ProvisionStatePath));
}

TEST(CredentialUpdateTest, DestinationThatDidNotExistIsDeletedAgain) {
  Sandbox sb;
  Install(sb);
  std::filesystem::remove(sb.env().layout.AuthInfoPath);
  NewAuthInfo(sb.dir() + "/device.bin");
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/device.bin", AuthMethod::kAuthInfoFile);
  EXPECT_EQ(err.message().substr(0, 7), "[E5005]");
  EXPECT_FALSE(PathExists(sb.env().layout.AuthInfoPath));
}

TEST(CredentialUpdateTest, ConnectedUpdateIsKept) {
  Sandbox sb;
  Install(sb);
  WriteText(sb.dir() + "/state.json", kConnectedState);
  sb.SetEnv("FAKE_AGENT_STATE", sb.dir() + "/state.json");
  std::string fresh = NewMasterKey(sb.dir() + "/new.bin");
  testing::LineLog log;
  ASSERT_FALSE(UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/new.bin", AuthMethod::kAutoProvision,
                                 {log.Callback(), {}}));
  EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), fresh);
  EXPECT_EQ(ModeOf(sb.env().layout.MasterKeyPath), 0600u);
  EXPECT_FALSE(PathExists(sb.env().layout.AuthInfoPath));
  auto meta = LoadInstallationMetadata(sb.env().layout);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->authMethod, AuthMethod::kAutoProvision);
  EXPECT_EQ(meta->MasterKeyFile, sb.dir() + "/new.bin");
  EXPECT_EQ(meta->AuthInfoFile, "");
  auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Stopping services...");
}

// New device credentials replace the old file whole: while the services
// are stopped and the registration state goes, the old file is still
// there, so an update cut off at that point leaves the node a credential.
TEST(CredentialUpdateTest, NewDeviceCredentialsReplaceTheOldFileWhole) {
  Sandbox sb;
  Installed before = Install(sb);
  WriteText(sb.dir() + "/state.json", kConnectedState);
  sb.SetEnv("FAKE_AGENT_STATE", sb.dir() + "/state.json");
  std::string fresh = NewAuthInfo(sb.dir() + "/device.bin");
  std::vector<std::string> duringReset;
  const Progress progress{[&](const std::string& line) {
                            if (line.rfind("Removed: ", 0) == 0)
                              duringReset.push_back(line + " -> " + ReadText(sb.env().layout.AuthInfoPath));
                          },
                          {}};
  ASSERT_FALSE(UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/device.bin", AuthMethod::kAuthInfoFile,
                                 progress));
  EXPECT_EQ(duringReset,
            std::vector<std::string>{"Removed: " + sb.env().layout.ProvisionStatePath + " -> " + before.authInfo});
  EXPECT_EQ(ReadText(sb.env().layout.AuthInfoPath), fresh);
  EXPECT_EQ(ModeOf(sb.env().layout.AuthInfoPath), 0600u);
}

TEST(CredentialUpdateTest, AgentReplacingTheDeviceFileRollsBack) {
  Sandbox sb;
  Installed before = Install(sb);
  WriteText(sb.dir() + "/state.json", kConnectedState);
  sb.SetEnv("FAKE_AGENT_STATE", sb.dir() + "/state.json");
  sb.SetEnv("FAKE_AGENT_REWRITE", sb.env().layout.AuthInfoPath);
  NewAuthInfo(sb.dir() + "/device.bin");
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/device.bin", AuthMethod::kAuthInfoFile);
  EXPECT_EQ(err.message().substr(0, 7), "[E5005]");
  EXPECT_NE(err.message().find(": nodekeeper could not use the new credentials file and registered with the master "
                               "key instead"),
            std::string::npos);
  // The rollback's own restart let the agent rewrite again; the rest is back.
  EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), before.masterKey);
  EXPECT_EQ(ReadText(sb.env().layout.InstallationMetadataPath), before.metadata);
  // The agent that ran with the rejected file is stopped before the old
  // files go back, then the node is started again.
  std::vector<std::string> compose;
  std::istringstream log(sb.DockerLog());
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("docker compose -f", 0) == 0) compose.push_back(line.substr(line.find(".yml ") + 5));
  }
  ASSERT_GE(compose.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(compose.end() - 3, compose.end()),
            (std::vector<std::string>{"down", "rm --stop --force", "up -d"}));
}

// Re-applying the file that is installed (the operator picks it from the
// install's own res directory) must work: the reset deletes the auth-info
// file before the new one is put in place.
TEST(CredentialUpdateTest, ReapplyingTheInstalledFile) {
  for (const AuthMethod& method : {AuthMethod{AuthMethod::kAuthInfoFile}, AuthMethod{AuthMethod::kAutoProvision}}) {
    Sandbox sb;
    Install(sb);
    WriteText(sb.dir() + "/state.json", kConnectedState);
    sb.SetEnv("FAKE_AGENT_STATE", sb.dir() + "/state.json");
    const bool authInfo = method == AuthMethod::kAuthInfoFile;
    const std::string& installed = authInfo ? sb.env().layout.AuthInfoPath : sb.env().layout.MasterKeyPath;
    const std::string bytes = authInfo ? NewAuthInfo(installed) : NewMasterKey(installed);
    Error err = UpdateCredentials(sb.env(), Context::Background(), installed, method);
    EXPECT_FALSE(err) << method.value << ": " << err.message();
    EXPECT_EQ(ReadText(installed), bytes) << method.value;
    EXPECT_EQ(ModeOf(installed), 0600u) << method.value;
  }
}

TEST(CredentialUpdateTest, RestartFailureNestsE5004AndReportsTheFailedRollback) {
  Sandbox sb;
  Installed before = Install(sb);
  sb.SetEnv("FAKE_UP", "fail");
  NewMasterKey(sb.dir() + "/new.bin");
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/new.bin", AuthMethod::kAutoProvision);
  const std::string& msg = err.message();
  EXPECT_EQ(msg.substr(0, 7), "[E5006]") << msg;
  EXPECT_NE(msg.find(": [E5004] Credentials updated but failed to restart services. Please restart manually: "
                     "[E4003] Failed to restart service: "),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("; restart: [E4003]"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("; restore:"), std::string::npos) << msg;
  ExpectRestored(sb, before);
}

TEST(CredentialUpdateTest, Unlink) {
  struct Case {
    std::string name;
    bool metadata;
    bool masterKey;
    std::string wantMethod;
  } cases[] = {
      {"with master key", true, true, "AUTO_PROVISION"},
      {"without master key", true, false, ""},
      {"without metadata", false, true, ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    Install(sb);
    if (!c.metadata) std::filesystem::remove(sb.env().layout.InstallationMetadataPath);
    if (!c.masterKey) std::filesystem::remove(sb.env().layout.MasterKeyPath);
    testing::LineLog log;
    ASSERT_FALSE(UnlinkNode(sb.env(), Context::Background(), true, {log.Callback(), {}})) << c.name;
    EXPECT_FALSE(PathExists(sb.env().layout.AuthInfoPath)) << c.name;
    EXPECT_FALSE(PathExists(sb.env().layout.ProvisionStatePath)) << c.name;
    EXPECT_EQ(PathExists(sb.env().layout.MasterKeyPath), c.masterKey) << c.name;
    EXPECT_EQ(PathExists(sb.env().layout.InstallationMetadataPath), c.metadata) << c.name;
    if (c.metadata) {
      EXPECT_EQ(LoadInstallationMetadata(sb.env().layout)->authMethod.value, c.wantMethod) << c.name;
    }
    EXPECT_EQ(log.Lines().back(), "VARO Node unlinked") << c.name;
    EXPECT_NE(sb.DockerLog().find(" up -d"), std::string::npos) << c.name;
  }
}

TEST(CredentialUpdateTest, UnlinkStartFailureIsE5004) {
  Sandbox sb;
  Install(sb);
  sb.SetEnv("FAKE_UP", "fail");
  Error err = UnlinkNode(sb.env(), Context::Background(), true);
  const std::string prefix =
      "[E5004] Credentials updated but failed to restart services. Please restart manually: [E4001] Failed to "
      "start service: ";
  EXPECT_EQ(err.message().substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// The Docker commands the fake saw after the first mention of `word`.
std::string LogFrom(const Sandbox& sb, const std::string& word) {
  const std::string log = sb.DockerLog();
  const std::size_t at = log.find(word);
  // The word itself is left out, so a search for the same word in the result finds its second use.
  // An empty result means it was never logged.
  return at == std::string::npos ? std::string() : log.substr(at + word.size());
}

TEST(CredentialRollbackRecordTest, WrittenBeforeAnyChangeAndRemovedAfterTheUpdate) {
  Sandbox sb;
  Installed before = Install(sb);
  NewMasterKey(sb.dir() + "/new.bin");
  // The record as it is when the update runs its first command.
  std::optional<Result<std::optional<CredentialSnapshot>>> atFirstCommand;
  auto inner = sb.env().command;
  sb.env().command = [&](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
    if (!atFirstCommand) atFirstCommand = LoadRollbackRecord(sb.env().layout);
    return inner(ctx, program, args);
  };
  Error err = UpdateCredentials(sb.env(), Context::Background(), sb.dir() + "/new.bin", AuthMethod::kAutoProvision);
  EXPECT_EQ(err.message().substr(0, 7), "[E5005]");
  ASSERT_TRUE(atFirstCommand && atFirstCommand->ok() && **atFirstCommand);
  const CredentialSnapshot& kept = ***atFirstCommand;
  ASSERT_EQ(kept.files.size(), 3u);
  EXPECT_EQ(kept.files[0].content, before.authInfo);
  EXPECT_EQ(kept.files[1].content, before.masterKey);
  EXPECT_EQ(kept.files[2].content, before.metadata);
  EXPECT_FALSE(PathExists(sb.env().layout.RollbackRecordPath));
  ExpectRestored(sb, before);
}

TEST(CredentialRollbackRecordTest, CancelledUpdateRollsBackAndStartsTheServices) {
  Sandbox sb;
  Installed before = Install(sb);
  sb.env().timings.provisionConnectTimeout = 60s;  // only the cancel can end the wait
  const std::string fresh = NewMasterKey(sb.dir() + "/new.bin");
  const Context ctx = Context::WithCancel(Context::Background());
  // Cancelled during the connection wait: the services were started with
  // the new key.
  std::thread operatorLeaves([&] {
    for (int i = 0; i < 2000 && sb.DockerLog().find(" up -d") == std::string::npos; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  Error err = UpdateCredentials(sb.env(), ctx, sb.dir() + "/new.bin", AuthMethod::kAutoProvision);
  operatorLeaves.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(err.message(),
            "[E5005] The new credentials did not establish a connection. The previous credentials have been restored "
            "and remain in effect: the update was cancelled");
  ExpectRestored(sb, before);
  EXPECT_FALSE(PathExists(sb.env().layout.RollbackRecordPath));
  EXPECT_NE(ReadText(sb.env().layout.MasterKeyPath), fresh);
  // After the start with the new key: stopped, then started again.
  const std::string rollback = LogFrom(sb, " up -d");
  EXPECT_NE(rollback.find(" down"), std::string::npos) << sb.DockerLog();
  EXPECT_NE(rollback.find(" up -d", rollback.find(" down")), std::string::npos) << sb.DockerLog();
}

// Cancelled while the services start with the new key: the start runs to its
// end (Compose cut off half way leaves containers a rollback cannot stop),
// then the update is rolled back.
TEST(CredentialRollbackRecordTest, CancelDuringTheRestartLetsItFinishThenRollsBack) {
  Sandbox sb;
  Installed before = Install(sb);
  const std::string hold = sb.dir() + "/release-up";
  sb.SetEnv("FAKE_UP_HOLD", hold);
  const std::string fresh = NewMasterKey(sb.dir() + "/new.bin");
  const Context ctx = Context::WithCancel(Context::Background());
  std::thread operatorLeaves([&] {
    for (int i = 0; i < 6000 && !PathExists(hold + ".used"); ++i) std::this_thread::sleep_for(5ms);
    ctx.Cancel();
    WriteText(hold, "");
  });
  Error err = UpdateCredentials(sb.env(), ctx, sb.dir() + "/new.bin", AuthMethod::kAutoProvision);
  operatorLeaves.join();
  EXPECT_EQ(err.message(),
            "[E5005] The new credentials did not establish a connection. The previous credentials have been restored "
            "and remain in effect: the update was cancelled");
  EXPECT_NE(sb.DockerLog().find("compose up: held start finished"), std::string::npos) << sb.DockerLog();
  ExpectRestored(sb, before);
  EXPECT_FALSE(PathExists(sb.env().layout.RollbackRecordPath));
  EXPECT_NE(ReadText(sb.env().layout.MasterKeyPath), fresh);
}

TEST(CredentialRollbackRecordTest, StartUpRecoveryRestoresTheOldFilesAndRestarts) {
  Sandbox sb;
  Installed before = Install(sb);
  EXPECT_FALSE(*RecoverInterruptedCredentialUpdate(sb.env())) << "no record, nothing done";
  EXPECT_EQ(sb.DockerLog(), "");

  auto snap = SnapshotCredentials(sb.env());
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap));
  EXPECT_EQ(ModeOf(sb.env().layout.RollbackRecordPath), 0600u);
  EXPECT_EQ(ModeOf(DirName(sb.env().layout.RollbackRecordPath)), 0700u);
  // What a killed master-key update leaves: the new key, no auth-info file.
  WriteText(sb.env().layout.MasterKeyPath, "rejected key", 0600);
  std::filesystem::remove(sb.env().layout.AuthInfoPath);
  WriteText(sb.env().layout.InstallationMetadataPath, "{}", 0644);

  // The caller hears the rollback's Compose stop, as a headless run prints it.
  testing::LineLog lines;
  auto recovered = RecoverInterruptedCredentialUpdate(sb.env(), nullptr, {lines.Callback(), {}});
  ASSERT_TRUE(recovered.ok()) << recovered.error().message();
  EXPECT_TRUE(*recovered);
  ExpectRestored(sb, before);
  EXPECT_FALSE(PathExists(sb.env().layout.RollbackRecordPath));
  const std::string log = sb.DockerLog();
  EXPECT_NE(log.find(" up -d", log.find(" down")), std::string::npos) << log;
  const auto heard = lines.Lines();
  EXPECT_NE(std::find(heard.begin(), heard.end(), "Container watchtower  Stopped"), heard.end())
      << ::testing::PrintToString(heard);
}

TEST(CredentialRollbackRecordTest, ACredentialInstalledAfterTheUpdateIsNeverRolledBack) {
  Sandbox sb;
  Install(sb);
  auto snap = SnapshotCredentials(sb.env());
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap,
                                  IncomingCredential{sb.env().layout.MasterKeyPath, "key of the cut-off update"}));
  // An install after the cut-off update put its own key in place.
  WriteText(sb.env().layout.MasterKeyPath, "key of a later install", 0600);
  auto recovered = RecoverInterruptedCredentialUpdate(sb.env());
  ASSERT_TRUE(recovered.ok()) << recovered.error().message();
  EXPECT_FALSE(*recovered);
  EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), "key of a later install");
  EXPECT_FALSE(PathExists(sb.env().layout.RollbackRecordPath)) << "the moot record is retired";
  EXPECT_EQ(sb.DockerLog(), "");

  // The update's own key (or the old one still there) is rolled back.
  for (const std::string& now : {std::string("key of the cut-off update"), snap->files[1].content}) {
    ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap,
                                    IncomingCredential{sb.env().layout.MasterKeyPath, "key of the cut-off update"}));
    WriteText(sb.env().layout.MasterKeyPath, now, 0600);
    recovered = RecoverInterruptedCredentialUpdate(sb.env());
    ASSERT_TRUE(recovered.ok()) << recovered.error().message();
    EXPECT_TRUE(*recovered);
    EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), snap->files[1].content);
  }
}

// A record asking for an executable or world-writable file gets the old
// content back with at most rw-r--r--.
TEST(CredentialRollbackRecordTest, RestoredModesAreAtMostReadableByOthers) {
  Sandbox sb;
  Installed before = Install(sb);
  auto snap = SnapshotCredentials(sb.env());
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap));
  const std::string record = sb.env().layout.RollbackRecordPath;
  const std::string text = std::regex_replace(ReadText(record), std::regex(R"("mode":[0-9]+)"), R"("mode":511)");
  ASSERT_NE(text.find(R"("mode":511)"), std::string::npos) << text;
  WriteText(record, text, 0600);
  WriteText(sb.env().layout.MasterKeyPath, "rejected key", 0600);
  std::filesystem::remove(sb.env().layout.AuthInfoPath);

  auto recovered = RecoverInterruptedCredentialUpdate(sb.env());
  ASSERT_TRUE(recovered.ok()) << recovered.error().message();
  EXPECT_EQ(ReadText(sb.env().layout.AuthInfoPath), before.authInfo);
  EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), before.masterKey);
  for (const std::string& path :
       {sb.env().layout.MasterKeyPath, sb.env().layout.AuthInfoPath, sb.env().layout.InstallationMetadataPath}) {
    EXPECT_EQ(ModeOf(path) & ~0644u, 0u) << path << " restored as " << std::oct << ModeOf(path);
  }
}

TEST(CredentialRollbackRecordTest, RefusedRecordsChangeNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string& record)> spoil;
    std::string error;  // part of the refusal
  };
  auto rewrite = [](std::string from, std::string to) {
    return [from, to](const std::string& record) {
      std::string text = ReadText(record);
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
      WriteText(record, text, 0600);
    };
  };
  const std::vector<Case> cases = {
      {"another file to restore", rewrite("authinfo.bin", "authinfo.bin/../../../../etc/passwd"),
       "names a file other than"},
      {"not JSON", [](const std::string& r) { WriteText(r, "{\"version\":1,\"files\":[", 0600); }, "parse error"},
      {"another version", rewrite("\"version\":1", "\"version\":2"), "not a rollback record of this version"},
      {"bad content", rewrite("\"content\":\"", "\"content\":\"*"), "malformed content"},
      {"record readable by others", [](const std::string& r) { ::chmod(r.c_str(), 0644); }, "open to other users"},
      {"folder open to others", [](const std::string& r) { ::chmod(DirName(r).c_str(), 0755); }, "open to other users"},
      {"symbolic link",
       [](const std::string& r) {
         std::filesystem::rename(r, r + ".real");
         std::filesystem::create_symlink(r + ".real", r);
       },
       "too many levels of symbolic links"},
      {"too large", [](const std::string& r) { ::truncate(r.c_str(), 59l << 20); }, "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    Install(sb);
    auto snap = SnapshotCredentials(sb.env());
    ASSERT_TRUE(snap.ok());
    ASSERT_FALSE(SaveRollbackRecord(sb.env().layout, *snap));
    c.spoil(sb.env().layout.RollbackRecordPath);
    WriteText(sb.env().layout.MasterKeyPath, "current key", 0600);
    auto recovered = RecoverInterruptedCredentialUpdate(sb.env());
    ASSERT_FALSE(recovered.ok());
    EXPECT_EQ(recovered.error().message().substr(0, 7), "[E5007]");
    EXPECT_NE(recovered.error().message().find(c.error), std::string::npos) << recovered.error().message();
    EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), "current key");
    EXPECT_EQ(sb.DockerLog(), "");
  }
}

}  // namespace
}  // namespace varo
