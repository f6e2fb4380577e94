// Loading a kit's images against a stand-in `docker` that keeps an image
// store in files: a load that does not give the manifest's IDs, or a kit
// changed after its verification, leaves the store as it was.
#include "node/staged_kit.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "kit/kit_writer.h"
#include "kit/manifest.h"
#include "node/node_env.h"
#include "proc/command.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

// The store: $STORE/ids (one image ID a line) and $STORE/tags ("NAME ID"
// lines). `load` reads "ID NAME" lines, as the archive of these tests holds.
constexpr const char* kFakeDocker = R"(#!/bin/sh
ids="$STORE/ids"; tags="$STORE/tags"
touch "$ids" "$tags"
idof() { awk -v n="$1" '$1 == n { print $2 }' "$tags"; }
untag() { awk -v n="$1" '$1 != n' "$tags" > "$tags.new"; mv "$tags.new" "$tags"; }
settag() { untag "$2"; echo "$2 $1" >> "$tags"; }
case "$1" in
images) cat "$ids" ;;
image)
  id=$(idof "$5"); [ -n "$id" ] || { echo "No such image: $5" >&2; exit 1; }
  case "$4" in
  "{{.Id}}") echo "$id" ;;
  *) awk -v i="$id" '$2 == i' "$tags" | wc -l ;;
  esac ;;
load)
  while read -r id name; do
    grep -qx "$id" "$ids" || echo "$id" >> "$ids"
    settag "$id" "$name"; echo "Loaded image: $name"
  done ;;
tag) settag "$2" "$3" ;;
rmi)
  if [ "$2" = -f ]; then
    grep -vx "$3" "$ids" > "$ids.new"; mv "$ids.new" "$ids"
    awk -v i="$3" '$2 != i' "$tags" > "$tags.new"; mv "$tags.new" "$tags"
  else
    untag "$2"
  fi ;;
*) echo "unexpected: $*" >&2; exit 2 ;;
esac
)";

std::string Id(char c) { return "sha256:" + std::string(64, c); }

const std::string kKeeper = "registry.varo.example/nodekeeper:3.4.1";
const std::string kAgent = "registry.varo.example/system-agent:3.4.1";

struct Store {
  std::string ids;   // sorted, one a line
  std::string tags;  // sorted "NAME ID" lines
  bool operator==(const Store&) const = default;
};

class StagedKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MkdirAll(dir_ / "store", 0755));
    ASSERT_FALSE(WriteFileWithSync(dir_ / "docker", kFakeDocker, 0755));
    env_.command = [this](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
      auto cmd = std::make_unique<proc::Cmd>(ctx, program == "docker" ? dir_ / "docker" : program, args);
      cmd->env.push_back("STORE=" + dir_ / "store");
      return cmd;
    };
  }

  void SetStore(const std::vector<std::string>& ids, const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string idText, tagText;
    for (const auto& id : ids) idText += id + "\n";
    for (const auto& [name, id] : tags) tagText += name + " " + id + "\n";
    ASSERT_FALSE(WriteFileWithSync(dir_ / "store/ids", idText, 0644));
    ASSERT_FALSE(WriteFileWithSync(dir_ / "store/tags", tagText, 0644));
  }

  static std::string SortedLines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  static Store StoreOf(const std::vector<std::string>& ids,
                       const std::vector<std::pair<std::string, std::string>>& tags) {
    std::vector<std::string> tagLines;
    for (const auto& [name, id] : tags) tagLines.push_back(name + " " + id);
    return {SortedLines(ids), SortedLines(tagLines)};
  }

  Store ReadStore() {
    auto lines = [](const std::string& path) {
      auto text = ReadFile(path);
      std::vector<std::string> out;
      std::string_view rest = text.ok() ? std::string_view(*text) : std::string_view();
      while (!rest.empty()) {
        auto end = rest.find('\n');
        if (end != 0) out.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      return out;
    };
    return {SortedLines(lines(dir_ / "store/ids")), SortedLines(lines(dir_ / "store/tags"))};
  }

  // A signed kit whose manifest names `manifest` while its images archive
  // loads `archive` ("ID NAME" pairs), verified.
  VerifiedKit MakeVerifiedKit(const std::vector<KitImage>& manifest, const std::vector<KitImage>& archive) {
    std::string text;
    for (const auto& image : archive) text += image.id + " " + image.name + "\n";
    EXPECT_FALSE(WriteFileWithSync(dir_ / "images", text, 0644));
    EXPECT_FALSE(proc::Cmd(Context::Background(), "gzip", {"-n", "-f", dir_ / "images"}).Run());
    KitContents c;
    c.manifest.nodeVersion = "3.4.1";
    c.manifest.activatorVersion = "v1.2.0";
    c.manifest.architecture = "amd64";
    c.manifest.created = "2027-01-03T12:00:00Z";
    c.manifest.images = manifest;
    c.imagesArchive = dir_ / "images.gz";
    c.signingKey = std::string(VARO_SOURCE_DIR) + "/tests/kit/keys/development_kit_signing_key.pem";
    c.mtime = 1800000000;
    EXPECT_TRUE(WriteKit(dir_ / "varo-kit.tar", c).ok());
    auto kit = VerifyKit(dir_ / "varo-kit.tar", {}, true, "amd64");
    EXPECT_TRUE(kit.ok()) << kit.error().message();
    return kit.ok() ? *kit : VerifiedKit();
  }

  testsupport::TempDir dir_;
  NodeEnv env_;
};

TEST_F(StagedKitTest, MatchingLoadKeepsWhatWasThere) {
  const std::string other = Id('9');
  SetStore({other}, {{"busybox:1", other}});
  VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}, {kAgent, Id('b')}}, {{kKeeper, Id('a')}, {kAgent, Id('b')}});
  std::vector<std::string> stages;
  Progress progress{{}, [&](const InstallProgress& p) { stages.push_back(p.Message); }};

  ASSERT_FALSE(LoadKitImages(env_, Context::Background(), kit, progress));

  EXPECT_EQ(ReadStore(),
            StoreOf({other, Id('a'), Id('b')}, {{"busybox:1", other}, {kKeeper, Id('a')}, {kAgent, Id('b')}}));
  EXPECT_NE(std::find(stages.begin(), stages.end(), "Docker images loaded."), stages.end());
}

// Each load that is not the manifest's is refused, and the store is put back
// as it was: images the load added are removed, names point where they
// pointed, images that were there (even one the kit also carries) stay.
TEST_F(StagedKitTest, MismatchedLoadIsUndone) {
  const std::string older = Id('7');
  const std::string shared = Id('8');
  struct Case {
    const char* what;
    std::vector<KitImage> archive;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an image ID that differs", {{kKeeper, Id('a')}, {kAgent, Id('d')}}, "has ID"},
      {"an image the manifest lacks", {{kKeeper, Id('a')}, {kAgent, Id('b')}, {"extra:1", Id('e')}}, "not in the manifest"},
      // The agent's name still points at the older image.
      {"an image missing", {{kKeeper, Id('a')}}, "has ID " + older},
      {"a manifest name put on an image that was there", {{kKeeper, Id('a')}, {kAgent, shared}}, "has ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The agent's name points at an older image; another image has a name
    // of its own; the keeper image is already loaded.
    SetStore({older, shared, Id('a')}, {{kAgent, older}, {"other:1", shared}, {kKeeper, Id('a')}});
    const Store before = ReadStore();
    VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}, {kAgent, Id('b')}}, c.archive);

    Error e = LoadKitImages(env_, Context::Background(), kit);

    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("[E3027]", 0), 0u) << e.message();
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    EXPECT_EQ(ReadStore(), before);
  }
}

TEST_F(StagedKitTest, KitChangedAfterVerificationIsUndone) {
  SetStore({}, {});
  const Store before = ReadStore();
  VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}}, {{kKeeper, Id('a')}});
  const VerifiedKitMember* images = kit.FindMember(kKitImagesName);
  ASSERT_NE(images, nullptr);
  // The gzip trailer's size field: gunzip still gives the same lines, so only
  // the kit's own digest tells the change.
  {
    auto bytes = ReadFile(kit.path);
    ASSERT_TRUE(bytes.ok());
    std::string changed = *bytes;
    changed[images->offset + images->size - 1] ^= 0x01;
    ASSERT_FALSE(WriteFileWithSync(kit.path, changed, 0644));
  }

  Error e = LoadKitImages(env_, Context::Background(), kit);

  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("[E3024]", 0), 0u) << e.message();
  EXPECT_EQ(ReadStore(), before);
}

TEST(StagedKitFind, NamedKitElseStagedOneWhateverItIs) {
  testsupport::TempDir dir;
  InstallLayout layout = DefaultLayout();
  SetInstallRoot(layout, dir.path());
  EXPECT_EQ(FindInstallKit(layout, ""), std::nullopt);
  EXPECT_EQ(FindInstallKit(layout, "/media/usb/kit.tar"), "/media/usb/kit.tar");
  // A link at the staged path is found, so its verification refuses it.
  ASSERT_EQ(::symlink("/nowhere", StagedKitPath(layout).c_str()), 0);
  EXPECT_EQ(FindInstallKit(layout, ""), dir / "varo-kit.tar");
  auto verified = VerifyInstallKit(StagedKitPath(layout), false);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message().rfind("[E3020]", 0), 0u) << verified.error().message();
}

}  // namespace
}  // namespace varo
