#include "device/device_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "core/install_layout.h"
#include "fixture.h"

namespace varo {
namespace {

using testing_support::FakeMachine;
using testing_support::ReadAll;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFixture;

// A file in efivarfs begins with four attribute bytes before the value, while the data file of the
// older sysfs interface holds the value alone. The two therefore need different parsers.
constexpr const char* kEfivar = "sys/firmware/efi/efivars/BIOSString-aaaa0056-3341-44b5-9c9c-6d76f76738bb";
constexpr const char* kSysfsVar = "sys/firmware/efi/vars/BIOSString-aaaa0056-3341-44b5-9c9c-6d76f76738bb/data";
// The length is given because the string contains zeros; without it only the first byte would
// remain.
const std::string kAttributes("\x07\0\0\0", 4);

TEST(ModelParserTest, PlainDropsControlsAndWhiteSpaceOnly) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"QRT-K4410\n", "QRT-K4410"},
      {"QRT K4410", "QRTK4410"},
      {std::string("LMX\0-33\x01\x1f\x7f"
                   "08h\t\r",
                   14),
       "LMX-3308h"},
      {"A\xC2\x85"
       "B\xC2\xA0"
       "C\xE3\x80\x80"
       "D",
       "ABCD"},  // U+0085, U+00A0, U+3000
      {"\xC2\x9F"
       "Édge_ü",
       "Édge_ü"},                    // U+009F is a control
      {"X\xFFY", "X\xEF\xBF\xBDY"},  // invalid byte kept as U+FFFD
      {" \n\t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDeviceModel(c.in), c.want) << c.in;
}

TEST(ModelParserTest, BiosStringTakesTheFieldsBeforeBios) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"*QRT-K4410* *BIOS* V1.02", "QRT-K4410"},
      {"LMX 3308H BIOS R1.10", "LMX3308H"},
      {"BIOS R1.10", ""},
      {"LMX 3308H bios R1.10", ""},  // case matters
      {"LMX 3308H R1.10", ""},
      {std::string("LM\0X *** 3308H\u3000**BIOS**", 25), "LMX3308H"},
      {"LMX\x01"
       "A BIOS",
       "LMXA"},  // the result passes through the plain parser
  };
  for (const auto& c : cases) EXPECT_EQ(modelFromBIOSString(c.in), c.want) << c.in;
}

TEST(ModelParserTest, EfivarsSkipsTheAttributeBytes) {
  EXPECT_EQ(modelFromEfivarsBIOSString(kAttributes + "*QRT-K4410* *BIOS* V1.02"), "QRT-K4410");
  // Dropping four bytes leaves "BIOS" with no field in front of it, hence the empty result.
  EXPECT_EQ(modelFromEfivarsBIOSString("LMX BIOS"), "");  // "LMX " taken as attributes
  EXPECT_EQ(modelFromEfivarsBIOSString(kAttributes), "");
  EXPECT_EQ(modelFromEfivarsBIOSString(""), "");
}

class DeviceModelTest : public ::testing::Test {
 protected:
  FakeMachine machine_;
};

TEST_F(DeviceModelTest, EachSourceIsReadWithItsParser) {
  const struct {
    const char* path;
    std::string content;
  } cases[] = {
      {"proc/board", "P-BOARD\n"},
      {"proc/device-tree/board/board-type", std::string("DT-BOARD\0", 9)},
      {kEfivar, kAttributes + "EFI VAR BIOS 1.0"},
      {kSysfsVar, "SYSFS VAR BIOS 1.0"},
      {"etc/board", "ETC-BOARD\n"},
  };
  const char* want[] = {"P-BOARD", "DT-BOARD", "EFIVAR", "SYSFSVAR", "ETC-BOARD"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeMachine only;  // a fresh, otherwise empty machine per source
    only.File(cases[i].path, cases[i].content);
    EXPECT_EQ(ReadDeviceModel(only.sources()), want[i]) << cases[i].path;
  }
}

TEST_F(DeviceModelTest, UnusableSourcesFallThroughInOrder) {
  EXPECT_EQ(ReadDeviceModel(machine_.sources()), "MORVEL-EDGE");

  machine_.File("etc/board", "ETC-BOARD");
  machine_.File(kSysfsVar, "BIOS R1.10");              // nothing before BIOS
  machine_.File(kEfivar, "\x07\0\0");                  // attributes only
  machine_.Dir("proc/device-tree/board/board-type");   // unreadable: a directory
  machine_.File("proc/board", std::string(101, 'M'));  // too long
  EXPECT_EQ(ReadDeviceModel(machine_.sources()), "ETC-BOARD");

  machine_.File("proc/board", std::string(100, 'M'));  // the longest accepted
  EXPECT_EQ(ReadDeviceModel(machine_.sources()), std::string(100, 'M'));

  machine_.File("proc/board", std::string("\0 \x01\n", 4));  // nothing left
  EXPECT_EQ(ReadDeviceModel(machine_.sources()), "ETC-BOARD");
}

class IdentityFilesTest : public ::testing::Test {
 protected:
  // The root stands for the product's own folder.
  void SetUp() override {
    SetInstallRoot(layout_, root_ / "node");
    layout_.ProductRoot = layout_.InstallRoot;
  }

  Error WriteConfig() const { return WriteNodeActivatorConfig(layout_, machine_.sources()); }
  Error SaveModel(const std::string& model) const { return SaveDeviceModel(layout_, model); }

  // An unchanged number means the same file is still at the path; a writer that puts a new file in
  // place would change it. A missing file gives 0.
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }

  TempDir root_;
  InstallLayout layout_ = DefaultLayout();
  FakeMachine machine_;
  ScopedEnv deviceId_{"DEVICE_ID", "dev-<1>&"};
};

TEST_F(IdentityFilesTest, BoardFileHoldsTheTrimmedModel) {
  ASSERT_FALSE(SaveModel("  LMX-3308H \n"));
  EXPECT_EQ(ReadAll(layout_.BoardFilePath), "LMX-3308H\n");

  const ino_t before = Inode(layout_.BoardFilePath);
  ASSERT_FALSE(SaveModel("LMX-3308H"));
  EXPECT_EQ(Inode(layout_.BoardFilePath), before) << "identical content must not be rewritten";

  // The default and empty models never replace what is there.
  for (const char* model : {"MORVEL-EDGE", " MORVEL-EDGE ", "", " \t"}) {
    ASSERT_FALSE(SaveModel(model));
    EXPECT_EQ(ReadAll(layout_.BoardFilePath), "LMX-3308H\n") << model;
  }
}

TEST_F(IdentityFilesTest, DefaultModelWritesNoBoardFile) {
  ASSERT_FALSE(SaveModel(ReadDeviceModel(machine_.sources())));
  EXPECT_FALSE(std::filesystem::exists(layout_.ResDir));
}

TEST_F(IdentityFilesTest, RewrittenBoardFileKeepsItsMode) {
  WriteFixture(layout_.BoardFilePath, "OLD\n");
  ::chmod(layout_.BoardFilePath.c_str(), 0640);
  ASSERT_FALSE(SaveModel("NEW"));
  EXPECT_EQ(ReadAll(layout_.BoardFilePath), "NEW\n");
  struct stat st {};
  ::stat(layout_.BoardFilePath.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The agent's container can write res/: what it plants at an identity file
// (a link to a file elsewhere, a FIFO) is replaced, never written through,
// read through or waited on.
TEST_F(IdentityFilesTest, PlantedLinksAndFifosAreReplacedNotFollowed) {
  const std::string outside = root_ / "outside";
  struct Case {
    const char* name;
    std::function<std::string()> path;
    std::function<Error()> write;
  } files[] = {
      {"board", [&] { return layout_.BoardFilePath; }, [&] { return SaveModel("LMX-3308H"); }},
      {"config", [&] { return layout_.ActivatorConfigPath; }, [&] { return WriteConfig(); }},
  };
  for (const auto& f : files) {
    const std::string path = f.path();
    std::filesystem::create_directories(layout_.ResDir);
    ASSERT_FALSE(f.write());
    const std::string record = ReadAll(path);
    // A link to a file holding the record itself, to another file, a FIFO.
    for (const std::string& planted : {record, std::string("operator's file\n"), std::string()}) {
      std::filesystem::remove(path);
      if (planted.empty()) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        WriteFixture(outside, planted);
        std::filesystem::create_symlink(outside, path);
      }
      ASSERT_FALSE(f.write()) << f.name;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << f.name;
      EXPECT_EQ(ReadAll(path), record) << f.name;
      if (!planted.empty()) {
        EXPECT_EQ(ReadAll(outside), planted) << f.name;
      }
    }
  }
}

TEST_F(IdentityFilesTest, ActivatorConfigIsIndentedEscapedJson) {
  ASSERT_FALSE(WriteConfig());
  EXPECT_EQ(ReadAll(layout_.ActivatorConfigPath),
            "{\n  \"deviceId\": \"dev-\\u003c1\\u003e\\u0026\",\n  \"hwModel\": \"MORVEL-EDGE\"\n}");

  machine_.File("etc/board", "QRT-K4410\n");
  ScopedEnv oddId("DEVICE_ID", "a\"\xFF\\");  // invalid UTF-8 never breaks the file
  ASSERT_FALSE(WriteConfig());
  EXPECT_EQ(ReadAll(layout_.ActivatorConfigPath),
            "{\n  \"deviceId\": \"a\\\"\xEF\xBF\xBD\\\\\",\n  \"hwModel\": \"QRT-K4410\"\n}");
}

TEST_F(IdentityFilesTest, ActivatorConfigReplacesTheLegacyCopy) {
  WriteFixture(layout_.LegacyActivatorConfigPath, "{}");
  ASSERT_FALSE(WriteConfig());
  EXPECT_FALSE(std::filesystem::exists(layout_.LegacyActivatorConfigPath));

  // Unchanged content is not rewritten, but the legacy copy still goes.
  const ino_t before = Inode(layout_.ActivatorConfigPath);
  WriteFixture(layout_.LegacyActivatorConfigPath, "{}");
  ASSERT_FALSE(WriteConfig());
  EXPECT_EQ(Inode(layout_.ActivatorConfigPath), before);
  EXPECT_FALSE(std::filesystem::exists(layout_.LegacyActivatorConfigPath));

  // The older layout never was in an operator's directory: a file of that
  // name there is the operator's.
  SetInstallRoot(layout_, root_ / "operator");
  WriteFixture(layout_.LegacyActivatorConfigPath, "the operator's");
  ASSERT_FALSE(WriteConfig());
  EXPECT_EQ(ReadAll(layout_.LegacyActivatorConfigPath), "the operator's");
}

TEST_F(IdentityFilesTest, WriterFailuresAreWrapped) {
  const std::string legacy = layout_.LegacyActivatorConfigPath;
  WriteFixture(legacy + "/keep", "x");  // a non-empty directory cannot be removed
  Error err = WriteConfig();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "failed to remove legacy node activator config " + legacy + ": remove " + legacy + ": directory not empty");
  EXPECT_TRUE(std::filesystem::exists(layout_.ActivatorConfigPath)) << "the new config stays written";

  // An install root that is a file blocks both writers.
  const std::string blocker = root_ / "file";
  WriteFixture(blocker, "");
  SetInstallRoot(layout_, blocker);
  err = WriteConfig();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to create " + layout_.ResDir + ": mkdir " + blocker + ": not a directory");
  err = SaveModel("LMX-3308H");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to create " + layout_.ResDir + ": mkdir " + blocker + ": not a directory");

  // A directory where the board file belongs.
  SetInstallRoot(layout_, root_ / "node2");
  std::filesystem::create_directories(layout_.BoardFilePath);
  err = SaveModel("LMX-3308H");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("failed to write " + layout_.BoardFilePath + ": ", 0), 0u) << err.message();
}

}  // namespace
}  // namespace varo
