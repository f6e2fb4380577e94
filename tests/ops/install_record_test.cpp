/*
 * Runs an automated install from an install file that names two credential files and checks what
 * installation.json keeps of them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "ops/automated_install.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

// installation.json keeps both file names an install file gives, the one
// for the other kind of credential too (never read), as it always has.
TEST(AutomatedInstallRecord, KeepsBothCredentialFileNamesOfTheInstallFile) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");
  const std::string key = sb.dir() + "/masterkey.bin";
  // The install opens this file, so it must be properly sealed, with a key derived from the same
  // GetDevicSS value.
  WriteText(key,
            SealCredential(PassphraseKey(GetDevicSS()).value(),
                           R"({"deviceCert":"QUJD","serviceEndPoint":"https://c"})")
                .value(),
            0600);
  // Neither this file nor its directory is created, so an install that tried to read it would find
  // nothing.
  const std::string other = sb.dir() + "/not-read/auth-info.json";
  const std::string config = sb.dir() + "/install.json";
  // InstallLocation is the sandbox's own root, which keeps the install away from the real system.
  WriteText(config, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + key + R"(","AuthInfoFile":")" + other +
                        R"(","InstallLocation":")" + sb.root() + R"("})");
  ASSERT_EQ(HandleAutomatedInstall(sb.env(), config), 0);
  const auto record = nlohmann::json::parse(ReadText(sb.env().layout.InstallationMetadataPath));
  EXPECT_EQ(record["auth_method"], "AUTO_PROVISION");
  EXPECT_EQ(record["master_key_file"], key);
  EXPECT_EQ(record["auth_info_file"], other);
}

}  // namespace
}  // namespace varo
