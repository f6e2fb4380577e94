/*
 * Checks what a headless run reports to scripts: its JSON result and its exit status. The JSON
 * tests build RunResult values by hand, while the dry-run test sends requests through
 * RunHeadlessOperation in a sandbox and reads the fake docker's log.
 */
#include "ops/run_result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ops/headless_ops.h"
#include "content/embedded.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "support/sandbox.h"

namespace varo {
namespace {

TEST(RunResultJson, ChangedActionsCodedErrorAndStatus) {
  // The status is passed in ready-made and must come out unchanged under its own key.
  const OrderedJson status = {{"installed", true}, {"service_status", "Running"}};
  RunResult done;
  done.changed = true;
  done.actions = {{"credential.replace", "replace the credential"},
                  {"services.restart", "restart the services and wait for the node to connect"}};
  auto j = nlohmann::json::parse(RunResultJson(done, status));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"changed": true,
      "actions": [{"id": "credential.replace", "text": "replace the credential"},
                  {"id": "services.restart", "text": "restart the services and wait for the node to connect"}],
      "error": null, "status": {"installed": true, "service_status": "Running"}})"));

  // The message carries a raw escape character, as text from another program might. It must be
  // escaped in the output yet be the same again after parsing, and the code is taken from the
  // bracketed start.
  RunResult failed = RunResult::Failed("[E5005] The new credentials did not establish a connection: \x1b[2J");
  EXPECT_EQ(failed.exitStatus, kRunFailed);
  const std::string text = RunResultJson(failed, status);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // escaped, never raw
  j = nlohmann::json::parse(text);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["actions"], nlohmann::json::array());
  EXPECT_EQ(j["error"]["code"], "E5005");
  EXPECT_EQ(j["error"]["message"], "[E5005] The new credentials did not establish a connection: \x1b[2J");
}

TEST(RunResultJson, ErrorCodeOfAnUncodedOrUnknownTextIsTheUnknownCode) {
  EXPECT_EQ(ErrorCodeOf("[E9004] Another operation"), "E9004");
  // The form is right but the code is not in the catalogue, so it is treated like plain text.
  EXPECT_EQ(ErrorCodeOf("[E0000] not in the catalogue"), "E9001");
  EXPECT_EQ(ErrorCodeOf("plain text"), "E9001");
  EXPECT_EQ(ErrorCodeOf(""), "E9001");
}

// The exit status scripts branch on: a dry run that would change something
// is 2 and runs nothing that changes the node; one with nothing to do is 0;
// one that cannot decide fails with 1.
TEST(HeadlessDryRun, ExitStatusTellsWhetherSomethingWouldChange) {
  // A removal with nothing installed already has its result, so it is 0, while a restart then has
  // nothing to act on and fails.
  struct Case {
    const char* name;
    bool installed;
    bool restart;  // else -remove
    int status;
  } cases[] = {
      {"restart of an installed node", true, true, kRunWouldChange},
      {"removal of an installed node", true, false, kRunWouldChange},
      {"removal with nothing installed", false, false, kRunDone},
      {"restart with nothing installed", false, true, kRunFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox sb;
    // The compose file, the metadata and a key together make the node count as installed.
    if (c.installed) {
      testing::WriteText(sb.env().layout.ComposeFilePath, std::string(content::ComposeTemplate()));
      testing::WriteText(sb.env().layout.InstallationMetadataPath, R"({"auth_method": "AUTO_PROVISION"})");
      testing::WriteText(sb.env().layout.MasterKeyPath, "sealed key", 0600);
      sb.SetContainers("nodekeeper|Up 1 hour\nsystem-agent|Up 1 hour\nwatchtower|Up 1 hour\n");
    }
    OperationRequest opts;
    opts.dryRun = true;
    opts.restart = c.restart;
    opts.remove = !c.restart;
    EXPECT_EQ(RunHeadlessOperation(sb.env(), opts), c.status);
    const std::string log = sb.DockerLog();
    // The blanks keep a short word such as up from matching inside a longer one.
    for (const char* change : {" down", " up ", " rm ", " restart", " stop"}) {
      EXPECT_EQ(log.find(change), std::string::npos) << log;
    }
    // A dry removal must leave the compose file, and no case may create one.
    EXPECT_EQ(c.installed, PathExists(sb.env().layout.ComposeFilePath));
  }
}

}  // namespace
}  // namespace varo
