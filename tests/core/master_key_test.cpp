#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.h"
#include "core/models.h"

namespace varo {
namespace {

TEST(Base64, DecodesStandardTextSkippingLineBreaks) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case ok[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9v\r\nYmFy", "foobar"}, {"Zm\n9vYg==\n", "foob"}};
  for (const auto& c : ok) {
    auto got = Base64Decode(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(Base64Encode(*got).size() % 4, 0u);
  }
  const char* bad[] = {"abc", "Zg", "Zg=", "Z===", "Zm9v=", "Zg==Zg==", "Zm-v", "Zm9_", "Zg== "};
  for (const char* in : bad) {
    auto got = Base64Decode(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.error().message().rfind("illegal base64 data at input byte ", 0), 0u) << in;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*Base64Decode(Base64Encode(all)), all);
}

TEST(MasterKeyDto, ValidateChecksInOrder) {
  struct Case {
    MasterKeyDto dto;
    std::string want;  // prefix of the error; empty for success
  };
  // With both fields empty the certificate is the one reported, so its check has to come first.
  const Case cases[] = {
      {{"", ""}, "empty deviceCert"},
      {{"", "mqtts://x"}, "empty deviceCert"},
      {{"Zm9v", ""}, "empty serviceEndPoint"},
      {{"abc", "mqtts://x"}, "deviceCert is not valid base64: illegal base64 data at input byte"},
      {{"Zm9v\nYmFy", "mqtts://x"}, ""},
  };
  for (const auto& c : cases) {
    Error err = c.dto.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << err.message();
    } else {
      EXPECT_EQ(err.message().rfind(c.want, 0), 0u) << err.message();
    }
  }
}

TEST(MasterKeyDto, ParsesKeysWithoutRegardToCase) {
  auto dto = ParseMasterKeyDto(R"({"DEVICECERT":"Zm9v","serviceendpoint":"e","other":1})");
  ASSERT_TRUE(dto.ok());
  EXPECT_EQ(dto->DeviceCert, "Zm9v");
  EXPECT_EQ(dto->ServiceEndPoint, "e");
  EXPECT_FALSE(ParseMasterKeyDto("\x01\x02 not json").ok());
  EXPECT_FALSE(ParseMasterKeyDto(R"({"deviceCert":7})").ok());
}

TEST(AuthMethodAndDebugMode, DisplayNamesAndSwitch) {
  EXPECT_EQ(AuthMethod("AUTH_INFO_FILE").String(), "Device Auth Credentials File");
  EXPECT_EQ(AuthMethod("AUTO_PROVISION").String(), "Auto Provision");
  EXPECT_EQ(AuthMethod("auth_info_file").String(), "auth_info_file");
  EXPECT_EQ(AuthMethod("").String(), "");

  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {{"1", true},    {"true", true}, {"TrUe", true}, {"0", false},
                        {"yes", false}, {" 1", false},  {"", false}};
  for (const auto& c : cases) {
    setenv("VARO_DEBUG", c.value, 1);
    EXPECT_EQ(IsDebugMode(), c.want) << c.value;
  }
  unsetenv("VARO_DEBUG");
  EXPECT_FALSE(IsDebugMode());
}

}  // namespace
}  // namespace varo
