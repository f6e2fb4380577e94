#include "kit/manifest.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "kit_fixture.h"

namespace varo {
namespace {

using kittest::BaseManifest;
using ::testing::HasSubstr;

KitManifest FullManifest() {
  KitManifest m = BaseManifest();
  m.members = {{"images.tar.gz", 123456789012ull, std::string(64, 'e')},
               {"varo-node-activator.deb", 7, std::string(64, 'f')}};
  return m;
}

TEST(KitManifest, SerialisesStablyAndParsesBack) {
  const KitManifest m = FullManifest();
  const std::string bytes = SerializeKitManifest(m);
  EXPECT_EQ(bytes, SerializeKitManifest(m));
  // The key order is part of the signed bytes.
  EXPECT_LT(bytes.find("\"formatVersion\""), bytes.find("\"nodeVersion\""));
  EXPECT_LT(bytes.find("\"created\""), bytes.find("\"images\""));
  EXPECT_LT(bytes.find("\"images\""), bytes.find("\"members\""));
  EXPECT_EQ(bytes.back(), '\n');

  auto parsed = ParseKitManifest(bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(SerializeKitManifest(*parsed), bytes);
  EXPECT_EQ(parsed->architecture, "amd64");
  ASSERT_EQ(parsed->images.size(), 3u);
  EXPECT_EQ(parsed->images[1].name, "registry.varo.example/system-agent:3.4.1");
  ASSERT_NE(parsed->FindMember("images.tar.gz"), nullptr);
  EXPECT_EQ(parsed->FindMember("images.tar.gz")->size, 123456789012ull);
  EXPECT_EQ(parsed->FindMember("other"), nullptr);
}

// Each case edits the good manifest's text in one place.
TEST(KitManifest, RefusesWhatIsNotExactlyTheFormat) {
  const std::string good = SerializeKitManifest(FullManifest());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
  };
  const std::string sha(64, 'e');
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // part of the error
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "parse error"},
      {"an array", "[]", "not a JSON object"},
      {"unknown version", replaced("\"formatVersion\": 1", "\"formatVersion\": 2"), "unknown kit format version 2"},
      {"version as text", replaced("\"formatVersion\": 1", "\"formatVersion\": \"1\""), "formatVersion"},
      {"version missing", replaced("\"formatVersion\": 1,", ""), "\"formatVersion\" is missing"},
      {"unknown field", replaced("\"nodeVersion\"", "\"extra\": 1, \"nodeVersion\""), "unknown field \"extra\""},
      {"duplicate field", replaced("\"nodeVersion\"", "\"architecture\": \"arm64\", \"nodeVersion\""),
       "duplicate field \"architecture\""},
      {"duplicate field in an image", replaced("\"name\": \"registry", "\"id\": \"x\", \"name\": \"registry"),
       "duplicate field \"id\""},
      {"field missing", replaced("\"nodeVersion\": \"3.4.1\",", ""), "\"nodeVersion\" is missing"},
      {"field ill-typed", replaced("\"nodeVersion\": \"3.4.1\"", "\"nodeVersion\": 3"),
       "\"nodeVersion\" is not a string"},
      {"control character", replaced("\"3.4.1\"", "\"3.4\\u001b1\""), "printable ASCII"},
      {"architecture with a slash", replaced("\"amd64\"", "\"linux/amd64\""), "architecture"},
      {"local time", replaced("12:00:00Z", "12:00:00+01:00"), "\"created\""},
      {"month 13", replaced("2027-01-03", "2027-13-03"), "\"created\""},
      {"no images",
       replaced(good.substr(good.find("\"images\""), good.find("\"members\"") - good.find("\"images\"")),
                "\"images\": [], "),
       "\"images\" is not a non-empty array"},
      {"image ID without digest", replaced("\"sha256:" + std::string(64, 'a'), "\"sha256:abc"), "\"id\""},
      {"image ID upper case", replaced("\"sha256:" + std::string(64, 'a'), "\"sha256:" + std::string(64, 'A')),
       "\"id\""},
      {"image listed twice", replaced("system-agent:3.4.1", "nodekeeper:3.4.1"), "listed twice"},
      {"negative size", replaced("\"size\": 7", "\"size\": -7"), "\"size\""},
      {"fractional size", replaced("\"size\": 7", "\"size\": 7.5"), "\"size\""},
      {"short digest", replaced("\"" + sha + "\"", "\"" + sha.substr(1) + "\""), "\"sha256\""},
      {"member path", replaced("\"varo-node-activator.deb\"", "\"../etc/passwd\""), "not a plain file name"},
      {"member directory", replaced("\"varo-node-activator.deb\"", "\"a/b\""), "not a plain file name"},
      {"member absolute", replaced("\"varo-node-activator.deb\"", "\"/etc/passwd\""), "not a plain file name"},
      {"member dot-dot", replaced("\"varo-node-activator.deb\"", "\"..\""), "not a plain file name"},
      {"member option", replaced("\"varo-node-activator.deb\"", "\"-rf\""), "not a plain file name"},
      {"member the manifest", replaced("\"varo-node-activator.deb\"", "\"manifest.json\""), "names the manifest"},
      {"member listed twice", replaced("\"varo-node-activator.deb\"", "\"images.tar.gz\""), "listed twice"},
      {"no images archive", replaced("\"images.tar.gz\"", "\"other.tar.gz\""), "no member images.tar.gz"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseKitManifest(c.text);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_THAT(parsed.error().message(), HasSubstr(c.want)) << c.name;
  }
}

TEST(KitManifest, RefusesOversizedTextBeforeParsing) {
  // Valid JSON padded with white space past the bound.
  std::string text = SerializeKitManifest(FullManifest());
  text.append(kMaxKitManifestSize + 1 - text.size(), ' ');
  auto parsed = ParseKitManifest(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_THAT(parsed.error().message(), HasSubstr("more than the 1048576 allowed"));
  text.resize(kMaxKitManifestSize);
  EXPECT_TRUE(ParseKitManifest(text).ok());
}

TEST(KitManifest, NamesArchitecturesAsDockerDoes) {
  EXPECT_EQ(DockerArchitecture("x86_64"), "amd64");
  EXPECT_EQ(DockerArchitecture("aarch64"), "arm64");
  EXPECT_EQ(DockerArchitecture("armv7l"), "arm");
  EXPECT_EQ(DockerArchitecture("riscv64"), "riscv64");
}

}  // namespace
}  // namespace varo
