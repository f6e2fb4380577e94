#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/asset_table.h"
#include "content/embedded.h"
#include "core/file_util.h"
#include "core/models.h"
#include "device/credential_file.h"
#include "test_util.h"
#include "varo/build_config.h"

namespace varo {
namespace {

// The values are views of the embedded data, not copies, while the paths are copied into the keys.
// Tests look files up with operator[], so a path that is not in the payload yields an empty view
// and a failed comparison instead of an exception.
std::map<std::string, std::string_view> Payload() {
  std::map<std::string, std::string_view> files;
  for (const content::EmbeddedFile& f : content::RootFSFiles()) files[std::string(f.path)] = f.data;
  return files;
}

TEST(Payload, HoldsTheSeventeenFiles) {
  const std::set<std::string> want = {
      "rootfs/etc/skel/Desktop/varo-intro.desktop",
      "rootfs/etc/skel/Desktop/varo-learninghub.desktop",
      "rootfs/etc/skel/Desktop/varo-node.desktop",
      "rootfs/etc/xdg/autostart/varo-desktop-setup.desktop",
      "rootfs/masterKey.bin",
      "rootfs/masterKey.bin.sandbox02",
      "rootfs/opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh",
      "rootfs/opt/Morvel/show-varo-versions.sh",
      "rootfs/opt/Morvel/system-agent/appsettings.json",
      "rootfs/opt/Morvel/system-agent/customcfg.json",
      "rootfs/opt/Morvel/system-agent/devicecfg.json",
      "rootfs/opt/Morvel/system-agent/systemcfg.json",
      "rootfs/usr/share/applications/varo-intro.desktop",
      "rootfs/usr/share/applications/varo-learninghub.desktop",
      "rootfs/usr/share/applications/varo-node.desktop",
      "rootfs/usr/share/backgrounds/VARO_Node_Wizard.ico",
      "rootfs/usr/share/backgrounds/favicon-morvel.ico",
  };
  // Comparing whole sets catches a surplus file as well as a missing one, so adding or removing a
  // payload file means changing the list above too.
  std::set<std::string> got;
  for (const auto& [path, data] : Payload()) {
    got.insert(path);
    EXPECT_FALSE(data.empty()) << path;
  }
  EXPECT_EQ(got, want);
}

// Every build setting placeholder must have been filled in by the build.
TEST(Payload, NoPlaceholderLeft) {
  // Looking for the common prefix finds a leftover placeholder whatever setting name follows it.
  for (const content::EmbeddedFile& f : content::AllAssets()) {
    EXPECT_EQ(f.data.find("@VARO_"), std::string_view::npos) << f.path;
  }
}

TEST(Payload, LaunchersOpenTheConfiguredSites) {
  auto files = Payload();
  for (const char* name : {"varo-intro.desktop", "varo-learninghub.desktop", "varo-node.desktop"}) {
    const std::string skel = std::string("rootfs/etc/skel/Desktop/") + name;
    const std::string menu = std::string("rootfs/usr/share/applications/") + name;
    // The desktop copy and the menu copy must be identical, so the Exec checks below need to read
    // only the menu copy.
    EXPECT_EQ(files[skel], files[menu]) << name;
    // With a start position of 0, rfind can match only at the beginning, so this is a starts-with
    // test that does not search the rest of the file.
    EXPECT_EQ(files[menu].rfind("[Desktop Entry]\n", 0), 0u) << name;
    EXPECT_NE(files[menu].find("\nType=Application\n"), std::string_view::npos) << name;
  }
  const std::string site(build::kPublicSiteURL), docs(build::kDocsURL);
  // The site pattern stops at the slash, so any page below the site will do, while the
  // documentation and autostart patterns end in a newline and must match the whole line.
  EXPECT_NE(files["rootfs/usr/share/applications/varo-intro.desktop"].find("\nExec=xdg-open " + site + "/"),
            std::string_view::npos);
  EXPECT_NE(files["rootfs/usr/share/applications/varo-learninghub.desktop"].find("\nExec=xdg-open " + docs + "\n"),
            std::string_view::npos);
  EXPECT_NE(files["rootfs/etc/xdg/autostart/varo-desktop-setup.desktop"].find(
                "\nExec=/opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh\n"),
            std::string_view::npos);
}

TEST(Payload, SystemAgentConfiguration) {
  auto files = Payload();
  // Compared as raw text, so even a trailing newline in this file would fail.
  EXPECT_EQ(files["rootfs/opt/Morvel/system-agent/customcfg.json"], "{}");

  // A syntax error makes parse throw, which gtest reports as a failure of this test.
  const auto system = nlohmann::json::parse(files["rootfs/opt/Morvel/system-agent/systemcfg.json"]);
  EXPECT_EQ(system["VaroNode"]["Url"], "127.0.0.1:4224");
  EXPECT_EQ(system["VaroNode"]["Username"], "morvel_nats");
  EXPECT_EQ(system["VaroNode"]["Password"], build::kMessagingPassword);

  const auto settings = nlohmann::json::parse(files["rootfs/opt/Morvel/system-agent/appsettings.json"]);
  EXPECT_EQ(settings["Serilog"]["MinimumLevel"]["Default"], "Warning");
  EXPECT_EQ(settings["Serilog"]["WriteTo"][0]["Args"]["outputTemplate"],
            "[{Timestamp:HH:mm:ss.fff} {Level:u3}] {Message:lj}{NewLine}{Exception}");

  const auto device = nlohmann::json::parse(files["rootfs/opt/Morvel/system-agent/devicecfg.json"]);
  EXPECT_EQ(device["SubNode"]["Name"], "MorvelVaroMainboardExtension");
  const auto& cfg = device["DeviceConfigs"]["SystemAgentDeviceConfig"];
  EXPECT_EQ(cfg["Enabled"], true);
  EXPECT_EQ(cfg["Dtdl"]["AutoGenEnabled"], true);
  const auto& sensors = cfg["Sensors"];
  // Asserted, not just expected, because sensors[27] is read further down.
  ASSERT_EQ(sensors.size(), 28u);
  std::set<std::string> names;
  for (const auto& s : sensors) {
    const std::string name = s.at("Name");
    names.insert(name);
    EXPECT_TRUE(s.at("SensorGroup").is_string()) << name;
    EXPECT_TRUE(s.at("Parameters").is_object()) << name;
    // The sensor "hb" is the one exception: it must have a Record and no MetricType, while the
    // other sensors must have a MetricType and no Record.
    EXPECT_EQ(s.at("Parameters").contains("MetricType"), name != "hb") << name;
    EXPECT_EQ(s.at("Report").at("Enabled"), true) << name;
    // The value is read as an integer, so an interval of 0.5 would become 0 and fail as well.
    EXPECT_GT(s.at("Report").at("Interval").get<int64_t>(), 0) << name;
    EXPECT_EQ(s.contains("Record"), name == "hb") << name;
    for (const char* key : {"Schema", "Description", "DisplayName"}) {
      EXPECT_FALSE(s.at("SensorInfo").at(key).get<std::string>().empty()) << name << " " << key;
    }
  }
  // The array has 28 entries, so 28 different names mean that no name occurs twice; one duplicate
  // would leave 27.
  EXPECT_EQ(names.size(), 28u);
  EXPECT_EQ(sensors[0]["Name"], "hb");
  EXPECT_EQ(sensors[27]["Name"], "gpio_pinState");
}

// The copy through memcpy allows any offset, aligned or not. The bytes are taken in host order,
// which agrees with the file on a little-endian machine, and the caller must make sure that at + 4
// lies within the data.
uint32_t Le32(std::string_view d, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
uint16_t Le16(std::string_view d, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

// Both icons are Windows icon files with eight 32-bit square images whose
// directory entries point at well-formed bitmaps inside the file.
TEST(Payload, IconsAreMultiResolutionIcoFiles) {
  auto files = Payload();
  for (const char* path :
       {"rootfs/usr/share/backgrounds/VARO_Node_Wizard.ico", "rootfs/usr/share/backgrounds/favicon-morvel.ico"}) {
    SCOPED_TRACE(path);
    const std::string_view ico = files[path];
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(Le16(ico, 0), 0);  // reserved
    EXPECT_EQ(Le16(ico, 2), 1);  // icon
    ASSERT_EQ(Le16(ico, 4), 8);
    const int sizes[] = {256, 128, 96, 64, 48, 32, 24, 16};
    for (int i = 0; i < 8; ++i) {
      const size_t entry = 6 + 16 * i;
      const int width = static_cast<unsigned char>(ico[entry]) ? static_cast<unsigned char>(ico[entry]) : 256;
      EXPECT_EQ(width, sizes[i]);
      EXPECT_EQ(Le16(ico, entry + 6), 32);  // bits per pixel
      const uint32_t bytes = Le32(ico, entry + 8), offset = Le32(ico, entry + 12);
      ASSERT_LE(uint64_t{offset} + bytes, ico.size());
      // The image itself: a 40-byte bitmap header of the same width, twice
      // the height (colour plus mask), 32 bits per pixel, enough bytes for
      // the pixels and the 1-bit mask.
      EXPECT_EQ(Le32(ico, offset), 40u);
      EXPECT_EQ(Le32(ico, offset + 4), static_cast<uint32_t>(sizes[i]));
      EXPECT_EQ(Le32(ico, offset + 8), static_cast<uint32_t>(2 * sizes[i]));
      EXPECT_EQ(Le16(ico, offset + 14), 32);
      const uint32_t mask_row = (sizes[i] + 31) / 32 * 4;
      EXPECT_EQ(bytes, 40 + sizes[i] * sizes[i] * 4 + mask_row * sizes[i]);
    }
  }
}

// Both payload master keys are credential files that the credential check
// accepts as "AUTO_PROVISION" with the built-in pass phrase; the first is
// the public master key.
TEST(Payload, MasterKeysOpenWithTheBuiltInPassPhrase) {
  ::unsetenv("DEVICE_SS");
  auto files = Payload();
  EXPECT_EQ(content::PublicMasterKey(), files["rootfs/masterKey.bin"]);
  testing::TempDir dir;
  for (const char* path : {"rootfs/masterKey.bin", "rootfs/masterKey.bin.sandbox02"}) {
    SCOPED_TRACE(path);
    const std::string file = dir / "key.bin";
    ASSERT_FALSE(WriteFileWithSync(file, files[path], 0600));
    EXPECT_FALSE(ValidateAuthFile(file, AuthMethod(AuthMethod::kAutoProvision)));

    // The check above only accepts or refuses the file, so it is decrypted again with the pass
    // phrase given explicitly to look at the record inside. Each stage is asserted because the
    // next one uses its result.
    Result<std::string> plain = DecryptAndReadDataStr(file, std::string(build::kDefaultDeviceSS));
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    Result<MasterKeyDto> dto = ParseMasterKeyDto(*plain);
    ASSERT_TRUE(dto.ok()) << dto.error().message();
    EXPECT_FALSE(dto->Validate());
  }
}

}  // namespace
}  // namespace varo
