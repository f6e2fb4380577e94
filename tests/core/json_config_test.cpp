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
       {"AUTO_PROVISION", "/k.bin", "", "", false, "", "", false}},
      {"all fields",
       R"({"AuthMethod":"AUTH_INFO_FILE","MasterKeyFile":"m","AuthInfoFile":"a",
           "DeviceModel":"QRT","AutoStart":true,"InstallLocation":"/data/node","Extra":[1,{}],
           "Kit":"/media/usb/varo-kit.tar","allowUnsignedKit":true})",
       {"AUTH_INFO_FILE", "m", "a", "QRT", true, "/data/node", "/media/usb/varo-kit.tar", true}},
      {"last folding key wins",
       R"({"AutoStart":true,"AUTOSTART":false,"masterKeyFile":"x","MASTERKEYFILE":"y"})",
       {"", "y", "", "", false, "", "", false}},
      {"exact duplicate after other case wins",
       R"({"AutoStart":false,"autostart":false,"AutoStart":true})",
       {"", "", "", "", true, "", "", false}},
      {"null leaves the field",
       R"({"MasterKeyFile":"x","masterkeyfile":null,"AutoStart":null})",
       {"", "x", "", "", false, "", "", false}},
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
    EXPECT_EQ(got->Kit, c.want.Kit) << c.name;
    EXPECT_EQ(got->AllowUnsignedKit, c.want.AllowUnsignedKit) << c.name;
  }
}

TEST(ParseInstallConfig, RejectsWrongTypesAndNonObjects) {
  const char* bad[] = {
      R"({"AutoStart":"yes"})",
      R"({"AutoStart":1})",
      R"({"MasterKeyFile":5})",
      R"({"AuthMethod":["AUTO_PROVISION"]})",
      R"({"InstallLocation":{}})",
      R"({"AllowUnsignedKit":"true"})",
      R"({"Kit":["/k.tar"]})",
      "[]",
      "\"text\"",
      "null",
      "42",
      "{",
      "",
      "{\"a\":1} trailing",
      "\xff\xfe",
  };
  for (const char* text : bad) {
    auto got = ParseInstallConfig(text);
    EXPECT_FALSE(got.ok()) << text;
    EXPECT_FALSE(got.error().message().empty()) << text;
  }
}

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, DeepDocumentsFailAsParseErrorsWithoutCrashing) {
  struct Case {
    const char* name;
    std::string json;
    const char* error;  // empty: accepted
  };
  // Objects and arrays count together, and the column is that of the bracket opening level 65.
  // {"Extra": is 9 characters long and already one level deep, so the 64th array bracket fails at
  // column 9 + 64 = 73. In the last row 62 arrays reach level 63 at column 67, the string fills
  // columns 68 to 72, and the second bracket after it opens level 65 at column 74.
  const Case cases[] = {
      {"2,000,000 nested arrays", Nested(2000000), "parse error at line 1, column 65: nesting depth exceeds 64"},
      {"unknown key with 300,000 nested arrays", R"({"Extra":)" + Nested(300000) + "}",
       "parse error at line 1, column 73: nesting depth exceeds 64"},
      {"objects count like arrays", std::string(65, '{'), "parse error at line 1, column 65: nesting depth exceeds 64"},
      {"line and column of the deepest bracket", "{\n \"a\":\n" + Nested(64) + "}",
       "parse error at line 3, column 64: nesting depth exceeds 64"},
      {"64 levels are fine", "{\"a\":" + Nested(63) + "}", ""},
      {"brackets in strings do not count", R"({"a":"\")" + std::string(1000, '[') + "\"}", ""},
      {"closing brackets in strings do not end a level",
       "{\"a\":" + std::string(62, '[') + "\"]]]\"" + "[[1]]" + std::string(62, ']') + "}",
       "parse error at line 1, column 74: nesting depth exceeds 64"},
  };
  for (const auto& c : cases) {
    const std::string want = c.error;
    auto object = ParseJsonObject(c.json);
    auto value = ParseJson(c.json);
    auto config = ParseInstallConfig(c.json);
    if (want.empty()) {
      EXPECT_TRUE(object.ok()) << c.name << ": " << object.error().message();
      EXPECT_TRUE(value.ok()) << c.name;
      EXPECT_TRUE(config.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(object.ok()) << c.name;
    EXPECT_EQ(object.error().message(), want) << c.name;
    ASSERT_FALSE(value.ok()) << c.name;
    EXPECT_EQ(value.error().message(), want) << c.name;
    ASSERT_FALSE(config.ok()) << c.name;
    EXPECT_EQ(config.error().message(), want) << c.name;
  }
}

TEST(ParseJson, AnyValueAndTheParsersMessage) {
  auto v = ParseJson(R"([1,{"a":"b"}])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[1]["a"], "b");
  auto bad = ParseJson("[1,");
  ASSERT_FALSE(bad.ok());
  // rfind at position 0 tests for a prefix. "[1," has three characters, so the missing value is
  // reported at column 4.
  EXPECT_EQ(bad.error().message().rfind("parse error at line 1, column 4: ", 0), 0u) << bad.error().message();
}

TEST(MarshalIndent, IndentsAndEscapesLikeTheNodeExpects) {
  OrderedJson v;
  v["deviceId"] = "a<b>&c";
  v["hwModel"] = "M\u2028X";
  EXPECT_EQ(MarshalIndent(v), "{\n  \"deviceId\": \"a\\u003cb\\u003e\\u0026c\",\n  \"hwModel\": \"M\\u2028X\"\n}");
  OrderedJson bad;
  bad["k"] = std::string("\xff ok");  // invalid UTF-8 must not throw
  EXPECT_EQ(MarshalIndent(bad), "{\n  \"k\": \"\xEF\xBF\xBD ok\"\n}");
}

TEST(DumpJsonControlsEscaped, EscapesEveryControlAndOnlyThose) {
  OrderedJson v;
  v["t"] =
      "a\x01"
      "b\x7f c\xC2\x80\xC2\x9F d\xC2\xA0\xC3\xA9\xE2\x80\xA8 \xff";
  EXPECT_EQ(DumpJsonControlsEscaped(v, -1),
            "{\"t\":\"a\\u0001b\\u007f c\\u0080\\u009f d\xC2\xA0\xC3\xA9\xE2\x80\xA8 \xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace varo
