/*
 * Checks the JSON object printed for a finished operation and the error code taken from a message.
 * RunResultJson combines a RunResult with a status object, and its output is parsed again before
 * comparing, so key order and spacing do not matter.
 */
#include "app/run_result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo {
namespace {

TEST(RunResultJson, ChangedActionsCodedErrorAndStatus) {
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

  RunResult failed = RunResult::Failed("[E5005] The new credentials did not establish a connection: \x1b[2J");
  EXPECT_EQ(failed.exitStatus, kRunFailed);
  const std::string text = RunResultJson(failed, status);
  // The raw text is searched before parsing, because parsing turns the escape back into the
  // control byte, as the message comparison below expects.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // escaped, never raw
  j = nlohmann::json::parse(text);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["actions"], nlohmann::json::array());
  EXPECT_EQ(j["error"]["code"], "E5005");
  EXPECT_EQ(j["error"]["message"], "[E5005] The new credentials did not establish a connection: \x1b[2J");
}

// A bracketed code counts only if the catalogue has it: "[E0000]" has the right form but still
// gives E9001, just like plain or empty text.
TEST(RunResultJson, ErrorCodeOfAnUncodedOrUnknownTextIsTheUnknownCode) {
  EXPECT_EQ(ErrorCodeOf("[E9004] Another operation"), "E9004");
  EXPECT_EQ(ErrorCodeOf("[E0000] not in the catalogue"), "E9001");
  EXPECT_EQ(ErrorCodeOf("plain text"), "E9001");
  EXPECT_EQ(ErrorCodeOf(""), "E9001");
}

}  // namespace
}  // namespace varo
