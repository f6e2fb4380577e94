/*
 * Checks the node's two on-disk records, the JSON installation metadata and the text of the last
 * install error, by running the save, update and load functions on paths inside a Sandbox. Tests
 * look at the raw file as well as the loaded value, because a round trip alone would hide stray
 * keys or text that the loader drops. The error-text cases share one Sandbox, so each save also
 * replaces the file left by the case before.
 */
#include "node/metadata.h"

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "node/compose_command.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/preflight.h"
#include "node/status.h"
#include "node/unlink.h"
#include "support/sandbox.h"
#include "varo/build_config.h"

namespace varo {
namespace {

using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

TEST(MetadataTest, SaveLeavesOutEmptyFileNames) {
  Sandbox sb;
  MkdirAll(sb.root());
  InstallationMetadata saved;
  saved.authMethod = AuthMethod::kAuthInfoFile;
  saved.AuthInfoFile = "/media/device.bin";
  saved.InstallDate = NowRFC3339();
  saved.InstallLocation = "/opt/x";
  saved.ActivatorVersion = std::string(build::kVersion);
  saved.VaroNodeVersion = NodeVersion(sb.env().layout);
  ASSERT_FALSE(SaveInstallationMetadata(sb.env().layout, saved));
  std::string text = ReadText(sb.env().layout.InstallationMetadataPath);
  // MasterKeyFile was left unset, so its key must be absent, not present with an empty value.
  EXPECT_EQ(text.find("master_key_file"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto loaded = LoadInstallationMetadata(sb.env().layout);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->authMethod, AuthMethod::kAuthInfoFile);
  EXPECT_EQ(loaded->AuthInfoFile, "/media/device.bin");
  EXPECT_EQ(loaded->InstallLocation, "/opt/x");
  EXPECT_EQ(loaded->ActivatorVersion, std::string(build::kVersion));
  EXPECT_EQ(loaded->VaroNodeVersion, NodeVersion(sb.env().layout));
  // RFC 3339 with seconds and an offset or "Z".
  EXPECT_TRUE(loaded->InstallDate.size() == 20 || loaded->InstallDate.size() == 25) << loaded->InstallDate;
  // A date such as 2026-10-16 fills indexes 0 to 9, so the separator sits at 10; date and time
  // take 19 characters, plus 1 for Z or 6 for +08:00.
  EXPECT_EQ(loaded->InstallDate[10], 'T');
}

TEST(MetadataTest, UpdateAuthMethod) {
  Sandbox sb;
  MkdirAll(sb.root());
  // Without a file: a new record rooted at the install root.
  ASSERT_FALSE(UpdateAuthMethodMetadata(sb.env().layout, AuthMethod::kAuthInfoFile, "/a.bin"));
  auto fresh = LoadInstallationMetadata(sb.env().layout);
  EXPECT_EQ(fresh->InstallLocation, sb.root());
  EXPECT_EQ(fresh->VaroNodeVersion, "");
  EXPECT_EQ(fresh->AuthInfoFile, "/a.bin");

  // The upper-case key and the unknown one must not stop the update.
  WriteText(sb.env().layout.InstallationMetadataPath,
            R"({"AUTH_METHOD":"AUTH_INFO_FILE","auth_info_file":"/a.bin","install_date":"2026-10-16T13:02:45+08:00",)"
            R"("install_location":"/opt/Morvel/nodekeeper","extra":1})");
  ASSERT_FALSE(UpdateAuthMethodMetadata(sb.env().layout, AuthMethod::kAutoProvision, "/m.bin"));
  std::string text = ReadText(sb.env().layout.InstallationMetadataPath);
  // Switching the method drops the old method's file name, while the install date is carried over.
  EXPECT_EQ(text.find("auth_info_file"), std::string::npos);
  auto updated = LoadInstallationMetadata(sb.env().layout);
  EXPECT_EQ(updated->InstallDate, "2026-10-16T13:02:45+08:00");
  EXPECT_EQ(updated->MasterKeyFile, "/m.bin");

  // Method names are matched with case, so this spelling is refused and the file must stay byte
  // for byte as it was.
  Error err = UpdateAuthMethodMetadata(sb.env().layout, AuthMethod("auto_provision"), "/m.bin");
  EXPECT_EQ(err.message(), "unsupported authentication method: \"auto_provision\"");
  EXPECT_EQ(ReadText(sb.env().layout.InstallationMetadataPath), text);
}

TEST(MetadataTest, LoadFailures) {
  Sandbox sb;
  EXPECT_EQ(LoadInstallationMetadata(sb.env().layout).error().message().substr(0, 36),
            "failed to read installation metadata");
  // Valid JSON with a number as the method: the value's type makes the load fail, not the syntax.
  WriteText(sb.env().layout.InstallationMetadataPath, R"({"auth_method": 7})");
  EXPECT_EQ(LoadInstallationMetadata(sb.env().layout).error().message().substr(0, 41),
            "failed to unmarshal installation metadata");
}

TEST(MetadataTest, LastInstallError) {
  Sandbox sb;
  const std::string noise = "abc Pulling fs layer\nabc Downloading 1MB\n";
  struct Case {
    std::string name;
    std::string saved;
    bool debug;
    // File text after the save: pull-progress lines, blank lines and outer whitespace are gone,
    // but the log section stays whatever the debug setting.
    std::string stored;
    // What a load returns: the text from "Recent logs:" onward is cut unless VARO_DEBUG is set.
    std::string loaded;
  } cases[] = {
      {"noise removed", "  " + noise + "[E3003] Failed: denied\n", false, "[E3003] Failed: denied",
       "[E3003] Failed: denied"},
      // Stored as given, because cleaning would leave nothing; shown cleaned.
      {"only noise is kept as given", noise, false, "abc Pulling fs layer\nabc Downloading 1MB", ""},
      {"logs hidden", "[E3004] x\nStopped: a\n\nRecent logs:\nnodekeeper | boom", false,
       "[E3004] x\nStopped: a\nRecent logs:\nnodekeeper | boom", "[E3004] x\nStopped: a"},
      {"logs shown in debug", "[E3004] x\n\nRecent logs:\nlog", true, "[E3004] x\nRecent logs:\nlog",
       "[E3004] x\nRecent logs:\nlog"},
  };
  for (const auto& c : cases) {
    // Set or cleared for each case, since a value left by an earlier one would change what the
    // load shows.
    if (c.debug) sb.SetEnv("VARO_DEBUG", "1");
    else sb.UnsetEnv("VARO_DEBUG");
    SaveLastInstallError(sb.env().layout, c.saved);
    EXPECT_EQ(ReadText(sb.env().layout.LastInstallErrorPath), c.stored) << c.name;
    EXPECT_EQ(testing::ModeOf(sb.env().layout.LastInstallErrorPath), 0644u) << c.name;
    EXPECT_EQ(LoadLastInstallError(sb.env().layout), c.loaded) << c.name;
  }
  // Saving empty text removes the file, and loading without a file gives empty text.
  SaveLastInstallError(sb.env().layout, "");
  EXPECT_FALSE(PathExists(sb.env().layout.LastInstallErrorPath));
  EXPECT_EQ(LoadLastInstallError(sb.env().layout), "");
}

}  // namespace
}  // namespace varo
