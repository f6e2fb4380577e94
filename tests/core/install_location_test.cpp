#include "core/install_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/file_util.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

TEST(InstallLocationTest, InstallRootsThatABindMountCanName) {
  const struct {
    std::string root;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"/data/node", ""},
      {"/data/my node $1", ""},
      {"", "install location must be an absolute path: \"\""},
      {"data/node", "install location must be an absolute path: \"data/node\""},
      {"/data/a:b", "install location must not contain \":\": \"/data/a:b\""},
      {std::string("/data/a\0b", 9), "install location must not contain control characters: \"/data/a\\x00b\""},
      {"/data/a\nb", "install location must not contain control characters: \"/data/a\\nb\""},
      // Only the normal form: the removal and the record compare roots as
      // text, and the Compose file names the root as it stands.
      {"/x//y/", "install location must not contain \".\" or \"..\" parts or a repeated or trailing \"/\": \"/x//y/\""},
      {"/srv/node/.",
       "install location must not contain \".\" or \"..\" parts or a repeated or trailing \"/\": "
       "\"/srv/node/.\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckInstallRoot(c.root).message(), c.problem) << c.root;
}

// What an operator may write as the install location, and what becomes of it.
TEST(InstallLocationTest, LocationsAreNormalisedAndSystemDirectoriesRefused) {
  // The quoted path after this prefix is the normal form and not what was typed: "/usr/" is
  // reported as "/usr", and "/opt/Morvel/nodekeeper/.." as "/opt/Morvel".
  const std::string kSystem = "install location must not be \"/\" or a system directory: ";
  // Normalising comes before judging, so "/data/.." turns into "/" and is refused, and ".." at the
  // top stays at "/". Some directories are refused by themselves while a path below them is fine,
  // as with "/var/lib" and "/var/lib/node". Others are refused together with what lies below, as
  // with "/proc/self" and "/dev/shm/node".
  const struct {
    std::string location;
    std::string root;     // the normal form, when accepted
    std::string problem;  // otherwise
  } cases[] = {
      {"/data/node", "/data/node", ""},
      {"/x//y/", "/x/y", ""},
      {"//srv/./node/", "/srv/node", ""},
      {"/data/old/../node", "/data/node", ""},
      {"/opt/Morvel/nodekeeper/", "/opt/Morvel/nodekeeper", ""},
      {"/srv", "/srv", ""},
      {"/root", "/root", ""},
      {"/var/lib/node", "/var/lib/node", ""},
      {"/usr/local/node", "/usr/local/node", ""},
      {"/opt/node", "/opt/node", ""},
      {"/", "", kSystem + "\"/\""},
      {"//", "", kSystem + "\"/\""},
      {"/data/..", "", kSystem + "\"/\""},
      {"/../..", "", kSystem + "\"/\""},
      {"/opt/Morvel/nodekeeper/..", "", kSystem + "\"/opt/Morvel\""},
      {"/etc", "", kSystem + "\"/etc\""},
      {"/usr/", "", kSystem + "\"/usr\""},
      {"/boot", "", kSystem + "\"/boot\""},
      {"/var", "", kSystem + "\"/var\""},
      {"/var/lib", "", kSystem + "\"/var/lib\""},
      {"/lib", "", kSystem + "\"/lib\""},
      {"/lib64/", "", kSystem + "\"/lib64\""},
      {"/usr/libexec", "", kSystem + "\"/usr/libexec\""},
      {"/home", "", kSystem + "\"/home\""},
      {"/tmp", "", kSystem + "\"/tmp\""},
      {"/proc/self", "", kSystem + "\"/proc/self\""},
      {"/dev/shm/node", "", kSystem + "\"/dev/shm/node\""},
      {"/opt/Morvel/system-agent/node", "", kSystem + "\"/opt/Morvel/system-agent/node\""},
      {"relative/node", "", "install location must be an absolute path: \"relative/node\""},
      {"/data/a:b/./", "", "install location must not contain \":\": \"/data/a:b\""},
  };
  for (const auto& c : cases) {
    auto got = NormaliseInstallLocation(c.location);
    if (c.problem.empty()) {
      // Has to be an ASSERT: the next line dereferences the result, which holds a value just on
      // success. The other branch reads error() under the opposite condition.
      ASSERT_TRUE(got.ok()) << c.location << ": " << got.error().message();
      EXPECT_EQ(*got, c.root) << c.location;
    } else {
      ASSERT_FALSE(got.ok()) << c.location << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.problem) << c.location;
    }
  }
}

// Directory trees made in a temporary directory (root's, 0700, in the
// sticky /tmp); the root checked is `base/root` unless a case says
// otherwise. "B" in an expected text stands for the base directory.
TEST(InstallLocationTest, RootsThatOthersCanChangeAreRefused) {
  auto dir = [](const std::string& path, mode_t mode, uid_t uid = 0) {
    ASSERT_FALSE(MkdirAll(path, 0755));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0);
  };
  auto link = [](const std::string& target, const std::string& path, uid_t uid = 0) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0);
  };
  const struct {
    std::string name;
    std::function<void(const std::string& base)> make;
    std::string root;  // below the base
    std::string problem;
  } cases[] = {
      {"missing root and parents", [](const std::string&) {}, "a/b/root", ""},
      {"root's own directory", [&](const std::string& b) { dir(b + "/root", 0755); }, "root", ""},
      {"parent with the sticky bit, owned by a user", [&](const std::string& b) { dir(b + "/shared", 01777, 1000); },
       "shared/root", ""},
      {"root owned by a user", [&](const std::string& b) { dir(b + "/root", 0755, 1000); }, "root",
       "\"B/root\" is owned by user 1000, not root"},
      {"root writable by its group", [&](const std::string& b) { dir(b + "/root", 0775); }, "root",
       "\"B/root\" is writable by group or others (mode 0775)"},
      {"root writable by all, sticky", [&](const std::string& b) { dir(b + "/root", 01777); }, "root",
       "\"B/root\" is writable by group or others (mode 1777)"},
      {"root is a file", [](const std::string& b) { ASSERT_FALSE(WriteFileWithSync(b + "/root", "x", 0644)); }, "root",
       "\"B/root\" is not a directory"},
      {"parent writable by all", [&](const std::string& b) { dir(b + "/open", 0777); }, "open/root",
       "\"B/open\" above the install location is writable by group or others without the sticky bit (mode 0777)"},
      {"grandparent writable by its group, root missing",
       [&](const std::string& b) {
         dir(b + "/group", 0770);
         dir(b + "/group/sub", 0755);
       },
       "group/sub/root",
       "\"B/group\" above the install location is writable by group or others without the sticky bit (mode 0770)"},
      {"root's link to a sound directory",
       [&](const std::string& b) {
         dir(b + "/real", 0755);
         link(b + "/real", b + "/root");
       },
       "root", ""},
      {"a user's link on the way",
       [&](const std::string& b) {
         dir(b + "/real", 0755);
         link(b + "/real", b + "/via", 1000);
       },
       "via/root", "\"B/via\" on the way to the install location is a link owned by user 1000"},
      {"root's link into a directory writable by all",
       [&](const std::string& b) {
         dir(b + "/open/real", 0755);
         ASSERT_EQ(::chmod((b + "/open").c_str(), 0777), 0);
         link(b + "/open/real", b + "/via");
       },
       "via/root",
       "\"B/open\" above the install location is writable by group or others without the sticky bit (mode 0777)"},
      {"root's link to a user's directory",
       [&](const std::string& b) {
         dir(b + "/real", 0755, 1000);
         link(b + "/real", b + "/root");
       },
       "root", "\"B/real\" is owned by user 1000, not root"},
      // Root's own links that lead to a directory refused as written.
      {"root's link to /etc", [&](const std::string& b) { link("/etc", b + "/root"); }, "root",
       "install location \"B/root\" leads to \"/\" or a system directory: \"/etc\""},
      {"root's link to / on the way", [&](const std::string& b) { link("/", b + "/via"); }, "via/usr",
       "install location \"B/via/usr\" leads to \"/\" or a system directory: \"/usr\""},
      {"root's link to /etc, a new directory below it", [&](const std::string& b) { link("/etc", b + "/via"); },
       "via/varo-node-test-missing", ""},
  };
  for (const auto& c : cases) {
    testsupport::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    c.make(tmp.path());
    std::string want = c.problem;
    if (auto at = want.find("\"B/"); at != std::string::npos) want.replace(at + 1, 1, tmp.path());
    EXPECT_EQ(CheckInstallRootOwnership(tmp / c.root).message(), want) << c.name;
  }
}

}  // namespace
}  // namespace varo
