// -check's look at what is staged for an offline install: a kit verified as
// the install verifies it, or a plain archive that carries nothing to verify.
#include <unistd.h>

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/install_layout.h"
#include "kit/kit_fixture.h"
#include "kit/kit_verify.h"
#include "node/staged_kit.h"
#include "ops/self_check.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using kittest::MakeKit;
using ::testing::HasSubstr;

TEST(SelfCheckKit, EachStagedKitOrArchiveIsJudgedAsTheInstallWouldTakeIt) {
  struct Case {
    std::string what;
    std::function<void(const testsupport::TempDir&, const InstallLayout&)> stage;
    CheckLevel level;
    std::string finding;  // a part of it
  };
  const std::vector<Case> cases = {
      {"a kit signed by the trusted key",
       [](const testsupport::TempDir& d, const InstallLayout&) { MakeKit(d, kittest::DevelopmentKey()); },
       CheckLevel::kOk, "verified (signed by key "},
      {"an unsigned kit, which the install file may allow",
       [](const testsupport::TempDir& d, const InstallLayout&) { MakeKit(d, ""); }, CheckLevel::kWarn, "[E3023]"},
      {"a kit signed by a key the build does not trust",
       [](const testsupport::TempDir& d, const InstallLayout&) { MakeKit(d, kittest::UntrustedKey()); },
       CheckLevel::kFail, "[E3022]"},
      {"a kit whose images archive changed",
       [](const testsupport::TempDir& d, const InstallLayout&) {
         const std::string path = MakeKit(d, kittest::DevelopmentKey());
         auto kit = VerifyKit(path, {}, true, "amd64");
         ASSERT_TRUE(kit.ok()) << kit.error().message();
         const VerifiedKitMember* images = kit->FindMember(kKitImagesName);
         ASSERT_NE(images, nullptr);
         kittest::FlipByte(path, images->offset + 10);
       },
       CheckLevel::kFail, "[E3024]"},
      {"a link where the kit goes, never followed",
       [](const testsupport::TempDir& d, const InstallLayout& layout) {
         const std::string elsewhere = MakeKit(d, kittest::DevelopmentKey());
         ASSERT_EQ(::rename(elsewhere.c_str(), (d / "elsewhere.tar").c_str()), 0);
         ASSERT_EQ(::symlink((d / "elsewhere.tar").c_str(), StagedKitPath(layout).c_str()), 0);
       },
       CheckLevel::kFail, "[E3020]"},
      {"a plain image archive",
       [](const testsupport::TempDir&, const InstallLayout& layout) {
         kittest::WriteBytes(layout.ImagesTarballPath, "gzip bytes");
       },
       CheckLevel::kWarn, "is unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir root;
    InstallLayout layout = DefaultLayout();
    SetInstallRoot(layout, root.path());
    c.stage(root, layout);

    auto found = CheckStagedKit(layout);

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "node.kit");
    EXPECT_EQ(found->level, c.level) << FormatCheckLine(*found);
    EXPECT_THAT(found->finding, HasSubstr(c.finding));
    EXPECT_EQ(found->remedy.empty(), c.level == CheckLevel::kOk);
    // Only a kit that verified lists what was verified.
    EXPECT_EQ(found->verified.empty(), c.level != CheckLevel::kOk);
  }
}

TEST(SelfCheckKit, NothingStagedIsNoFinding) {
  testsupport::TempDir root;
  InstallLayout layout = DefaultLayout();
  SetInstallRoot(layout, root.path());
  EXPECT_FALSE(CheckStagedKit(layout).has_value());
}

// The JSON of a verified kit: the fields every finding has, and what was
// verified (the signer and each image with its ID) on the kit's alone.
TEST(SelfCheckKit, JsonNamesWhatWasVerified) {
  testsupport::TempDir root;
  InstallLayout layout = DefaultLayout();
  SetInstallRoot(layout, root.path());
  MakeKit(root, kittest::DevelopmentKey());
  auto found = CheckStagedKit(layout);
  ASSERT_TRUE(found.has_value());
  const CheckResult other{CheckLevel::kOk, "clock", "Clock", "in sync", ""};

  auto j = nlohmann::json::parse(SelfCheckJson({*found, other}));

  const auto& kit = j["checks"][0];
  for (const char* key : {"id", "name", "level", "finding", "remedy"}) EXPECT_TRUE(kit.contains(key)) << key;
  EXPECT_EQ(kit["level"], "OK");
  ASSERT_TRUE(kit["verified"].is_array());
  std::string lines;
  for (const auto& line : kit["verified"]) lines += line.get<std::string>() + "\n";
  EXPECT_THAT(lines, HasSubstr("signed by trusted key "));
  for (const auto& image : kittest::BaseManifest().images) EXPECT_THAT(lines, HasSubstr(image.name + " " + image.id));
  EXPECT_FALSE(j["checks"][1].contains("verified"));
}

}  // namespace
}  // namespace varo
