#include <gtest/gtest.h>

#include "core/json_util.h"
#include "core/models.h"

namespace varo {
namespace {

TEST(ParseInstallConfig, KeysFoldCaseLastDuplicateWinsNullKeeps) {
  struct Case {
    const char* name;
    const char* json;
    InstallConfig want;
  };
  const Case cases[] = {
      {"lower-case keys",
       R"({"authmethod":"AUTO_PROVISION","masterkeyfile":"/k.bin"})",
       {"AUTO_PROVISION", "/k.bin", "", "", false, ""}},
      {"all fields",
       R"({"AuthMethod":"AUTH_INFO_FILE","MasterKeyFile":"m","AuthInfoFile":"a",
           "DeviceModel":"QRT","AutoStart":true,"InstallLocation":"/data/node","Extra":[1,{}]})",
       {"AUTH_INFO_FILE", "m", "a", "QRT", true, "/data/node"}},
      {"last folding key wins",
       R"({"AutoStart":true,"AUTOSTART":false,"masterKeyFile":"x","MASTERKEYFILE":"y"})",
       {"", "y", "", "", false, ""}},
      {"exact duplicate after other case wins",
       R"({"AutoStart":false,"autostart":false,"AutoStart":true})",
       {"", "", "", "", true, ""}},
      {"null leaves the field", R"({"MasterKeyFile":"x","masterkeyfile":null,"AutoStart":null})",
       {"", "x", "", "", false, ""}},
      {"empty object", "{}", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseInstallConfig(c.json);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->authMethod.value, c.want.authMethod.value) << c.name;
    EXPECT_EQ(got->MasterKeyFile, c.want.MasterKeyFile) << c.name;
    EXPECT_EQ(got->AuthInfoFile, c.want.AuthInfoFile) << c.name;
    EXPECT_EQ(got->DeviceModel, c.want.DeviceModel) << c.name;
    EXPECT_EQ(got->AutoStart, c.want.AutoStart) << c.name;
    EXPECT_EQ(got->InstallLocation, c.want.InstallLocation) << c.name;
  }
}

TEST(ParseInstallConfig, RejectsWrongTypesAndNonObjects) {
  const char* bad[] = {
      R"({"AutoStart":"yes"})", R"({"AutoStart":1})",  R"({"MasterKeyFile":5})",
      R"({"AuthMethod":["AUTO_PROVISION"]})",          R"({"InstallLocation":{}})",
      "[]",  "\"text\"", "null", "42", "{", "", "{\"a\":1} trailing", "\xff\xfe",
  };
  for (const char* text : bad) {
    auto got = ParseInstallConfig(text);
    EXPECT_FALSE(got.ok()) << text;
    EXPECT_FALSE(got.error().message().empty()) << text;
  }
}

TEST(MarshalIndent, IndentsAndEscapesLikeTheNodeExpects) {
  OrderedJson v;
  v["deviceId"] = "a<b>&c";
  v["hwModel"] = "M\u2028X";
  EXPECT_EQ(MarshalIndent(v),
            "{\n  \"deviceId\": \"a\\u003cb\\u003e\\u0026c\",\n  \"hwModel\": \"M\\u2028X\"\n}");
  OrderedJson bad;
  bad["k"] = std::string("\xff ok");  // invalid UTF-8 must not throw
  EXPECT_EQ(MarshalIndent(bad), "{\n  \"k\": \"\xEF\xBF\xBD ok\"\n}");
}

}  // namespace
}  // namespace varo
