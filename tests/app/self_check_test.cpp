/*
 * Runs the self check against a sandboxed node and checks the level and wording of its results.
 * Each test creates a Sandbox, mostly writes a healthy installation into it, then changes one
 * thing through an environment variable or a file and looks up the affected check by name. The
 * malformed record test also collects the status report from the same sandbox, so both outputs
 * have to agree on the error.
 */
#include "app/self_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/status_report.h"
#include "content/embedded.h"
#include "core/install_layout.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "node/sandbox.h"

namespace varo {
namespace {

using ::testing::HasSubstr;
using testing::Sandbox;
using testing::WriteText;

// Sealed with the key made from GetDevicSS(), so the credential check can decrypt it on the
// machine running the test. The deviceCert value doubles as a marker that must not turn up in
// printed lines.
std::string SealedMasterKey() {
  return SealCredential(PassphraseKey(GetDevicSS()).value(), R"({"deviceCert":"QUJD","serviceEndPoint":"https://c"})")
      .value();
}

// An installed node whose credential is a good master key.
void InstallFiles() {
  // Call this after the Sandbox is constructed, as the tests here do. The key file needs mode
  // 0600, since the credential check fails on 0644.
  const InstallLayout& p = Paths();
  WriteText(p.ComposeFilePath, std::string(content::ComposeTemplate()));
  WriteText(p.InstallationMetadataPath, R"({"auth_method": "AUTO_PROVISION"})");
  WriteText(p.MasterKeyPath, SealedMasterKey(), 0600);
}

// Looking up a missing name with [] adds an empty result instead of failing, so the table tests
// assert count() first. If two results shared a name, the later one would win.
std::map<std::string, CheckResult> ByName(const std::vector<CheckResult>& results) {
  std::map<std::string, CheckResult> out;
  for (const auto& r : results) out[r.name] = r;
  return out;
}

TEST(SelfCheck, HealthyInstalledNodePassesEveryCheck) {
  Sandbox sb;
  InstallFiles();
  auto results = RunSelfCheck(*sb.Manager());
  std::vector<std::string> names;
  for (const auto& r : results) {
    names.push_back(r.name);
    // Only a failure is rejected here; a warning passes, so the test does not demand kOk from each
    // check.
    EXPECT_NE(r.level, CheckLevel::kFail) << FormatCheckLine(r);
  }
  // The exact list fixes the order as well as the names. A sound installation record adds no entry
  // of its own; "Installation record" appears in the malformed record test below.
  EXPECT_EQ(names, (std::vector<std::string>{"Docker on PATH", "Docker daemon", "Docker version", "Docker Compose",
                                             "Node images", "Credential file", "Device ID", "Device model",
                                             "Free space", "Clock"}));
  auto by = ByName(results);
  EXPECT_THAT(by["Docker Compose"].finding, HasSubstr("docker compose (plugin)"));
  EXPECT_THAT(by["Credential file"].finding, HasSubstr("mode 0600, decrypts for this device"));
  // Nothing of the credential's content is printed.
  for (const auto& r : results) EXPECT_THAT(FormatCheckLine(r), ::testing::Not(HasSubstr("QUJD")));
}

// Each failure the scripted docker or the files can produce, with the check
// that reports it and what its line says.
TEST(SelfCheck, EachFailingCheckSaysWhatAndWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> setup;
    const char* check;
    CheckLevel level;
    const char* finding;
  } cases[] = {
      {"docker missing", [](Sandbox& sb) { sb.SetEnv("PATH", sb.dir()); }, "Docker on PATH", CheckLevel::kFail,
       "docker is not on PATH"},
      {"daemon down", [](Sandbox& sb) { sb.SetEnv("FAKE_DAEMON", "down"); }, "Docker daemon", CheckLevel::kFail,
       "not answering: Cannot connect to the Docker daemon"},
      {"old docker", [](Sandbox& sb) { sb.SetEnv("FAKE_SERVER_VERSION", "19.03.8"); }, "Docker version",
       CheckLevel::kFail, "19.03.8 is older than 20.10"},
      {"no compose", [](Sandbox& sb) { sb.SetEnv("FAKE_COMPOSE", "none"); }, "Docker Compose", CheckLevel::kFail,
       "neither 'docker compose' nor 'docker-compose' works"},
      {"stand-alone compose", [](Sandbox& sb) { sb.SetEnv("FAKE_COMPOSE", "standalone"); }, "Docker Compose",
       CheckLevel::kOk, "docker-compose (stand-alone)"},
      {"images missing, no archive", [](Sandbox& sb) { sb.SetEnv("FAKE_IMAGES", "missing"); }, "Node images",
       CheckLevel::kWarn, "missing locally; no staged archive"},
      {"images missing, broken archive",
       [](Sandbox& sb) {
         sb.SetEnv("FAKE_IMAGES", "missing");
         // The content starts with the two gzip magic bytes but no valid stream follows, so a
         // check of the magic bytes alone would wrongly accept it.
         WriteText(Paths().ImagesTarballPath, "\x1f\x8b not really gzip");
       },
       "Node images", CheckLevel::kFail, "is not a valid gzip"},
      {"images missing, good archive",
       [](Sandbox& sb) {
         sb.SetEnv("FAKE_IMAGES", "missing");
         WriteText(Paths().ImagesTarballPath, "");
         // ASSERT_EQ works inside the lambda because it returns void, but a failure leaves only
         // the lambda and the row still runs its check.
         ASSERT_EQ(std::system(("echo images | gzip > " + Paths().ImagesTarballPath).c_str()), 0);
       },
       "Node images", CheckLevel::kOk, "is a valid gzip"},
      {"credential readable by all", [](Sandbox&) { ::chmod(Paths().MasterKeyPath.c_str(), 0644); },
       "Credential file", CheckLevel::kFail, "has mode 0644, not 0600"},
      {"credential for another key", [](Sandbox&) { WriteText(Paths().MasterKeyPath, std::string(48, 'x'), 0600); },
       "Credential file", CheckLevel::kFail, "cannot be decrypted for this device: [E1011]"},
      {"credential missing",
       [](Sandbox&) { WriteText(Paths().InstallationMetadataPath, R"({"auth_method": "AUTH_INFO_FILE"})"); },
       "Credential file", CheckLevel::kFail, "(Device Auth Credentials File) is missing"},
      {"not installed", [](Sandbox&) { std::filesystem::remove(Paths().ComposeFilePath); }, "Credential file",
       CheckLevel::kWarn, "the node is not installed"},
      {"identifier from DEVICE_ID", [](Sandbox& sb) { sb.SetEnv("DEVICE_ID", "edge-7"); }, "Device ID",
       CheckLevel::kOk, "edge-7 (from DEVICE_ID)"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    InstallFiles();
    // The change comes after InstallFiles so that it can overwrite, remove or re-mode what was
    // just installed. A new Sandbox for each row keeps one row's variables and files out of the
    // next.
    c.setup(sb);
    auto by = ByName(RunSelfCheck(*sb.Manager()));
    ASSERT_TRUE(by.count(c.check)) << c.name;
    const CheckResult& r = by[c.check];
    EXPECT_EQ(r.level, c.level) << c.name << ": " << FormatCheckLine(r);
    EXPECT_THAT(r.finding, HasSubstr(c.finding)) << c.name;
    // Warnings need a remedy too, not only failures; the kOk rows are there for their wording.
    if (c.level != CheckLevel::kOk) {
      EXPECT_THAT(FormatCheckLine(r), HasSubstr("Remedy: ")) << c.name;
    }
  }
}

// installation.json is written by the program but sits in a directory others
// may write: whatever its shape, -check and -status report it as malformed
// (and -check still checks whichever credential file is there).
TEST(SelfCheck, MalformedInstallationRecordIsReportedNotFatal) {
  // The brackets balance, so only the nesting depth of 100000 sets this record apart. The string
  // has to outlive the table, which holds a pointer into it.
  const std::string deep = "{\"auth_method\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const char* records[] = {
      R"({"auth_method": 7})",
      R"({"auth_method": ["AUTO_PROVISION"]})",
      R"({"auth_method": {"value": "AUTO_PROVISION"}})",
      R"({"auth_method": "AUTO_PROVISION", "install_date": false})",
      R"(["AUTO_PROVISION"])",
      R"("AUTO_PROVISION")",
      "null",
      R"({"auth_method": "AUTO_PROV)",
      deep.c_str(),
  };
  for (const char* record : records) {
    // Cut to 48 characters so that a failure on the deeply nested record does not print all of it.
    const std::string shown = std::string(record).substr(0, 48);
    Sandbox sb;
    InstallFiles();
    WriteText(Paths().InstallationMetadataPath, record);
    auto by = ByName(RunSelfCheck(*sb.Manager()));
    ASSERT_TRUE(by.count("Installation record")) << shown;
    EXPECT_EQ(by["Installation record"].level, CheckLevel::kWarn) << shown;
    EXPECT_THAT(by["Installation record"].finding, HasSubstr("[E7002] ")) << shown;
    // With no usable auth_method, the check must still find and accept the master key that
    // InstallFiles wrote.
    EXPECT_EQ(by["Credential file"].level, CheckLevel::kOk) << shown << ": " << FormatCheckLine(by["Credential file"]);

    StatusReport status = CollectStatus(*sb.Manager());
    EXPECT_THAT(StatusText(status), HasSubstr("installation.json:  [E7002] ")) << shown;
    EXPECT_THAT(StatusJson(status), HasSubstr("\"installation_record_error\": \"[E7002] ")) << shown;
  }
}

TEST(SelfCheck, ImageReferencesFollowTheEnvFile) {
  Sandbox sb;
  auto defaults = NodeImageReferences();
  // An assertion rather than an expectation, as the lines below index into the list.
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_THAT(defaults[0], HasSubstr("/varo-edge/nodekeeper:"));
  // The file has a comment line and sets one image, so only the first reference may change. The
  // value has two colons, one before a port and one before the tag, and must come through whole.
  WriteText(Paths().EnvFilePath, "# mirror\nVARO_NODEKEEPER_IMAGE=mirror:5000/nk:v9\n");
  auto refs = NodeImageReferences();
  EXPECT_EQ(refs[0], "mirror:5000/nk:v9");
  EXPECT_EQ(refs[1], defaults[1]);
}

}  // namespace
}  // namespace varo
