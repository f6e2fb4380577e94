#include "ops/status_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>

#include "core/install_layout.h"
#include "node/credential_update.h"
#include "node/rollback_record.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Sandbox;
using ::testing::StartsWith;
using testing::WriteText;

const char* kConnectedState = R"({
  "device_info": {"device_id": "dev1", "hardware_model": "M1"},
  "provision": {"state": "REG_OK", "auth_info_loaded": true, "broker_url": "nats://broker.example:4222"},
  "nats_connection": {"connected": true, "connection_url": "nats://broker.example:4222"}
})";

void InstallFiles(Sandbox& sb) {
  const InstallLayout& p = sb.env().layout;
  WriteText(p.ComposeFilePath, "services: {}\n");
  WriteText(p.MasterKeyPath, "key", 0600);
  WriteText(p.InstallationMetadataPath,
            R"({"auth_method": "AUTO_PROVISION", "install_location": ")" + sb.root() + "\"}");
  WriteText(p.ProvisionStatePath, kConnectedState);
}

TEST(StatusReport, ExitStatusFollowsTheNodeAndDocker) {
  struct Case {
    const char* name;
    bool installed;
    const char* containers;
    const char* daemon;  // FAKE_DAEMON
    bool noDocker;       // docker not on PATH
    int exit;
    const char* service;
    const char* error;  // start of the error text; empty: no error at all
  } cases[] = {
      {"not installed", false, "", "", false, kStatusNotInstalled, "Unknown", ""},
      {"running", true, "nodekeeper|Up 2 hours (healthy)\nsystem-agent|Up 2 hours\nwatchtower|Up 2 hours\n", "", false,
       kStatusRunning, "Running", ""},
      {"agent stopped", true, "nodekeeper|Exited (0) 1 minute ago\nsystem-agent|Up 2 hours\nwatchtower|Up 2 hours\n",
       "", false, kStatusNotRunning, "Degraded", ""},
      {"nothing runs", true, "", "", false, kStatusNotRunning, "Stopped", ""},
      {"daemon down", true, "", "down", false, kStatusUnreadable, "Unknown", "[E3010] "},
      {"no docker", true, "", "", true, kStatusUnreadable, "Unknown", "[E3009] "},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (c.installed) InstallFiles(sb);
    sb.SetContainers(c.containers);
    if (*c.daemon) sb.SetEnv("FAKE_DAEMON", c.daemon);
    if (c.noDocker) sb.SetEnv("PATH", sb.dir());
    StatusReport r = CollectStatus(sb.env());
    EXPECT_EQ(r.exitStatus, c.exit) << c.name;
    EXPECT_EQ(r.installed, c.installed) << c.name;
    EXPECT_EQ(r.serviceStatus, c.service) << c.name;
    if (*c.error) {
      EXPECT_THAT(r.error, StartsWith(c.error)) << c.name;
    } else {
      EXPECT_EQ(r.error, "") << c.name;
    }
    if (!c.installed) {
      EXPECT_EQ(sb.DockerLog(), "") << c.name;
    }
  }
}

TEST(StatusReport, JsonCarriesEveryFieldUnderItsDocumentedKey) {
  Sandbox sb;
  InstallFiles(sb);
  // Docker's order is not the report's.
  sb.SetContainers(
      "watchtower|Exited (1) 1 second ago\nsystem-agent|Up 5 minutes\nnodekeeper|Up 5 minutes (healthy)\n");
  auto j = nlohmann::ordered_json::parse(StatusJson(CollectStatus(sb.env())));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"installed",
                                            "install_location",
                                            "auth_method",
                                            "auth_method_label",
                                            "installation_record_error",
                                            "credential_fingerprint",
                                            "node_version",
                                            "activator_version",
                                            "service_status",
                                            "containers",
                                            "provision_state",
                                            "provision_label",
                                            "cloud_connected",
                                            "cloud_server",
                                            "cloud_error",
                                            "last_install_error",
                                            "recovery_pending",
                                            "last_operation",
                                            "device_id",
                                            "device_model",
                                            "error",
                                            "exit_status"}));
  EXPECT_EQ(j["install_location"], sb.root());
  EXPECT_EQ(j["auth_method"], "AUTO_PROVISION");
  EXPECT_EQ(j["auth_method_label"], "Auto Provision");
  EXPECT_EQ(j["service_status"], "Degraded");
  EXPECT_EQ(j["containers"][0], (nlohmann::ordered_json{{"name", "nodekeeper"},
                                                        {"running", true},
                                                        {"state", "running"},
                                                        {"health", "healthy"},
                                                        {"uptime", "5 minutes"}}));
  EXPECT_EQ(j["containers"][1]["name"], "system-agent");
  EXPECT_EQ(j["containers"][2]["name"], "watchtower");
  EXPECT_EQ(j["containers"][2]["running"], false);
  EXPECT_EQ(j["containers"][2]["uptime"], "N/A");
  EXPECT_EQ(j["provision_state"], "REG_OK");
  EXPECT_EQ(j["provision_label"], "Activated");
  EXPECT_EQ(j["cloud_connected"], true);
  EXPECT_EQ(j["cloud_server"], "nats://broker.example:4222");
  EXPECT_EQ(j["exit_status"], kStatusNotRunning);
}

// The agent's texts are outside input: no control character of any kind
// reaches the terminal from the text report, and the JSON escapes them all.
TEST(StatusReport, ControlCharactersFromTheAgentNeverReachTheTerminalRaw) {
  Sandbox sb;
  InstallFiles(sb);
  WriteText(sb.env().layout.ProvisionStatePath, R"({"provision": {"state": "REG_FAILED", "error_message":
    "csi \u009b31m del \u007f esc \u001b[2J nbsp \u00a0 e \u00e9"}})");
  sb.SetContainers("nodekeeper|Up 1 minute\nsystem-agent|Up 1 minute\nwatchtower|Up 1 minute\n");
  StatusReport r = CollectStatus(sb.env());
  ASSERT_THAT(r.cloudError, HasSubstr("csi \xC2\x9B"));
  for (const std::string& out : {StatusText(r), StatusJson(r)}) {
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x7f'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    // Printable characters next to the C1 block stay as they are.
    EXPECT_THAT(out, HasSubstr("nbsp \xC2\xA0 e \xC3\xA9")) << out;
  }
  EXPECT_THAT(StatusJson(r), HasSubstr(R"(csi \u009b31m del \u007f esc \u001b[2J)"));
  EXPECT_EQ(nlohmann::json::parse(StatusJson(r))["cloud_error"], r.cloudError);
}

// Reading the state leaves the last install error on disk, and Docker
// answering late never holds the report beyond its budget.
TEST(StatusReport, ChangesNothingAndKeepsToItsBudget) {
  Sandbox sb;
  InstallFiles(sb);
  WriteText(sb.env().layout.LastInstallErrorPath, "[E3003] Failed to pull Docker images: denied");
  sb.SetEnv("FAKE_DAEMON", "hang");
  auto start = std::chrono::steady_clock::now();
  StatusReport r = CollectStatus(sb.env(), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.exitStatus, kStatusUnreadable);
  EXPECT_THAT(r.error, HasSubstr("did not answer within 0.3 seconds"));
  EXPECT_EQ(r.lastInstallError, "[E3003] Failed to pull Docker images: denied");
  EXPECT_EQ(testing::ReadText(sb.env().layout.LastInstallErrorPath), "[E3003] Failed to pull Docker images: denied");
  EXPECT_THAT(StatusText(r), HasSubstr("Error: [E3010] "));
}

std::size_t CountOf(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Rows and provision check come from one listing: the engine's when it
// answers, without starting the docker CLI, else one `docker ps`; the report
// is the same either way.
TEST(StatusReport, OneListingFromTheEngineElseOneDockerPs) {
  Sandbox sb;
  InstallFiles(sb);
  const std::string listing = "nodekeeper|Up 2 hours (healthy)\nsystem-agent|Up 2 hours\nwatchtower|Up 3 minutes\n";
  sb.SetContainers(listing);

  // The sandbox's engine socket does not exist.
  const std::string viaCli = StatusJson(CollectStatus(sb.env()));
  EXPECT_EQ(CountOf(sb.DockerLog(), "docker ps"), 1u);
  EXPECT_THAT(viaCli, HasSubstr(R"("cloud_server": "nats://broker.example:4222")"));

  sb.env().engineListing = [&](const Context&) -> Result<std::string> { return listing; };
  EXPECT_EQ(StatusJson(CollectStatus(sb.env())), viaCli);
  EXPECT_EQ(CountOf(sb.DockerLog(), "docker ps"), 1u);

  sb.env().engineListing = [](const Context&) -> Result<std::string> { return Error("engine list: HTTP 500"); };
  EXPECT_EQ(StatusJson(CollectStatus(sb.env())), viaCli);
  EXPECT_EQ(CountOf(sb.DockerLog(), "docker ps"), 2u);
}

// Something other than a regular file at the state file's path (a FIFO in the
// mounted data directory) never holds the report, listed agent or not.
TEST(StatusReport, StateFileThatIsNoFileDoesNotBlock) {
  for (const std::string containers : {"nodekeeper|Up 1 minute\n", ""}) {
    Sandbox sb;
    InstallFiles(sb);
    const std::string fifo = sb.env().layout.ProvisionStatePath;
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    sb.SetContainers(containers);
    auto report = std::async(std::launch::async, [&] { return CollectStatus(sb.env()); });
    const bool done = report.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(done) << "blocked on the FIFO; listing: " << containers;
    if (!done) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // let the reader see end of file
    StatusReport r = report.get();
    EXPECT_EQ(r.cloudServer, "") << containers;
    EXPECT_FALSE(r.cloudConnected) << containers;
  }
}

TEST(StatusReport, MasksTheAgentsSecretsAndReportsAPendingRecoveryWithoutActing) {
  Sandbox sb;
  InstallFiles(sb);
  WriteText(sb.env().layout.ProvisionStatePath, R"({
    "provision": {"state": "REG_OK", "auth_info_loaded": true, "broker_url": "nats://node:s3cret-pass@broker.example:4222"},
    "nats_connection": {"connected": false, "connection_url": "nats://node:s3cret-pass@broker.example:4222",
                        "error_message": "authorization violation: token=tok-9f8e7d"}})");
  sb.SetContainers("nodekeeper|Up 2 hours\nsystem-agent|Up 2 hours\nwatchtower|Up 2 hours\n");
  // What a credential update cut off by SIGKILL leaves behind.
  auto snap = SnapshotCredentials(sb.env());
  ASSERT_TRUE(snap.ok());
  ASSERT_FALSE(
      SaveRollbackRecord(sb.env().layout, *snap, IncomingCredential{sb.env().layout.MasterKeyPath, "new key"}));
  WriteText(sb.env().layout.MasterKeyPath, "new key", 0600);

  const StatusReport r = CollectStatus(sb.env());
  const std::string json = StatusJson(r);
  const std::string text = StatusText(r);
  for (const std::string& out : {json, text}) {
    EXPECT_THAT(out, Not(HasSubstr("s3cret-pass"))) << out;
    EXPECT_THAT(out, Not(HasSubstr("tok-9f8e7d"))) << out;
  }
  EXPECT_THAT(r.cloudServer, HasSubstr("broker.example:4222"));
  EXPECT_THAT(r.cloudError, HasSubstr("authorization violation"));
  EXPECT_EQ(nlohmann::json::parse(json)["recovery_pending"], true);
  EXPECT_THAT(text, HasSubstr("Recovery pending"));
  // Reported, not acted on: the record and the new key stay, Docker was
  // only asked to list.
  EXPECT_TRUE(std::filesystem::exists(sb.env().layout.RollbackRecordPath));
  EXPECT_EQ(testing::ReadText(sb.env().layout.MasterKeyPath), "new key");
  EXPECT_THAT(sb.DockerLog(), Not(HasSubstr(" up ")));
  EXPECT_THAT(sb.DockerLog(), Not(HasSubstr(" down")));

  // A credential installed after the update makes the record moot.
  WriteText(sb.env().layout.MasterKeyPath, "installed later", 0600);
  EXPECT_FALSE(CollectStatus(sb.env()).recoveryPending);
}

}  // namespace
}  // namespace varo
