#include "content/rootfs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "content/embedded.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "test_util.h"

namespace varo {
namespace {

using testing::ModeOf;
using testing::Slurp;
using testing::TempDir;

std::vector<std::string> Install(const std::string& root, Error* err) {
  std::vector<std::string> lines;
  *err = InstallRootFS(root, kDefaultInstallRoot, [&](const std::string& line) { lines.push_back(line); });
  return lines;
}

TEST(InstallRootFS, WalksTheTreeDepthFirstInNameOrder) {
  TempDir dir;
  Error err;
  const std::vector<std::string> lines = Install(dir.path(), &err);
  ASSERT_FALSE(err) << err.message();

  const std::string r = dir.path();
  // Names sort by byte value, files and directories together: masterKey.bin comes between etc and
  // opt, and VARO_Node_Wizard.ico comes before favicon-morvel.ico because capitals sort first. The
  // root itself gets no line.
  const std::vector<std::string> want = {
      "Created directory: " + r + "/etc",
      "Created directory: " + r + "/etc/skel",
      "Created directory: " + r + "/etc/skel/Desktop",
      "Installed: " + r + "/etc/skel/Desktop/varo-intro.desktop",
      "Installed: " + r + "/etc/skel/Desktop/varo-learninghub.desktop",
      "Installed: " + r + "/etc/skel/Desktop/varo-node.desktop",
      "Created directory: " + r + "/etc/xdg",
      "Created directory: " + r + "/etc/xdg/autostart",
      "Installed: " + r + "/etc/xdg/autostart/varo-desktop-setup.desktop",
      "Installed: " + r + "/masterKey.bin",
      "Installed: " + r + "/masterKey.bin.sandbox02",
      "Created directory: " + r + "/opt",
      "Created directory: " + r + "/opt/Morvel",
      "Created directory: " + r + "/opt/Morvel/nodekeeper",
      "Created directory: " + r + "/opt/Morvel/nodekeeper/scripts",
      "Installed: " + r + "/opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh",
      "Installed: " + r + "/opt/Morvel/show-varo-versions.sh",
      "Created directory: " + r + "/opt/Morvel/system-agent",
      "Installed: " + r + "/opt/Morvel/system-agent/appsettings.json",
      "Installed: " + r + "/opt/Morvel/system-agent/customcfg.json",
      "Installed: " + r + "/opt/Morvel/system-agent/devicecfg.json",
      "Installed: " + r + "/opt/Morvel/system-agent/systemcfg.json",
      "Created directory: " + r + "/usr",
      "Created directory: " + r + "/usr/share",
      "Created directory: " + r + "/usr/share/applications",
      "Installed: " + r + "/usr/share/applications/varo-intro.desktop",
      "Installed: " + r + "/usr/share/applications/varo-learninghub.desktop",
      "Installed: " + r + "/usr/share/applications/varo-node.desktop",
      "Created directory: " + r + "/usr/share/backgrounds",
      "Installed: " + r + "/usr/share/backgrounds/VARO_Node_Wizard.ico",
      "Installed: " + r + "/usr/share/backgrounds/favicon-morvel.ico",
  };
  EXPECT_EQ(lines, want);

  // The expected modes are reduced by the umask of the process, so the test holds under any umask:
  // with 077, for example, 0755 becomes 0700 and 0644 becomes 0600.
  const mode_t mask = testing::CurrentUmask();
  for (const content::EmbeddedFile& f : content::RootFSFiles()) {
    // Dropping seven characters removes "rootfs/", so "rootfs/masterKey.bin" is looked for as
    // masterKey.bin directly under the root.
    const std::string target = r + "/" + std::string(f.path.substr(7));
    EXPECT_EQ(Slurp(target), f.data) << target;
    // Launchers count as executable along with the shell scripts; all other payload files are
    // plain 0644.
    const bool exec = target.ends_with(".sh") || target.ends_with(".desktop");
    EXPECT_EQ(ModeOf(target), (exec ? 0755 : 0644) & ~mask) << target;
  }
  EXPECT_EQ(ModeOf(r + "/usr/share/backgrounds"), 0755 & ~mask);
}

TEST(InstallRootFS, SecondInstallRewritesContentAndKeepsOperatorModes) {
  TempDir dir;
  ASSERT_FALSE(InstallRootFS(dir.path(), kDefaultInstallRoot, nullptr));
  const std::string script = dir / "opt/Morvel/show-varo-versions.sh";
  const std::string config = dir / "opt/Morvel/system-agent/systemcfg.json";
  ASSERT_FALSE(WriteFileWithSync(script, "edited", 0755));
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "opt/Morvel").c_str(), 0750), 0);

  Error err;
  const std::vector<std::string> lines = Install(dir.path() + "/", &err);  // trailing slash is fine
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines.front(), "Created directory: " + dir.path() + "/etc");
  EXPECT_EQ(Slurp(script).rfind("#!/bin/bash\n", 0), 0u);
  EXPECT_EQ(ModeOf(script), 0700);
  EXPECT_EQ(ModeOf(config), 0600);
  EXPECT_EQ(ModeOf(dir / "opt/Morvel"), 0750);
}

// A host file that is a link (an administrator's choice) is written where
// the link points; under the install root, whose directories the node's
// containers may write, the link itself is replaced.
TEST(InstallRootFS, FollowsLinksOnlyOutsideTheInstallRoot) {
  TempDir dir;
  const std::string installRoot = dir / "opt/Morvel/nodekeeper";
  ASSERT_FALSE(InstallRootFS(dir.path(), installRoot, nullptr));
  const std::string host = dir / "etc/skel/Desktop/varo-node.desktop";
  const std::string node = dir / "opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh";
  const std::string hostTarget = dir / "admin.desktop";
  const std::string nodeTarget = dir / "operator.txt";
  for (const auto& [at, target] : {std::pair{host, hostTarget}, std::pair{node, nodeTarget}}) {
    ASSERT_FALSE(WriteFileWithSync(target, "before", 0644));
    ASSERT_EQ(::unlink(at.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  }

  ASSERT_FALSE(InstallRootFS(dir.path(), installRoot, nullptr));
  EXPECT_TRUE(std::filesystem::is_symlink(host));
  EXPECT_NE(Slurp(hostTarget), "before");
  EXPECT_FALSE(std::filesystem::is_symlink(node));
  EXPECT_EQ(Slurp(nodeTarget), "before");
  EXPECT_EQ(Slurp(node).rfind("#!/bin/bash\n", 0), 0u);
}

// A path that cannot be written stops the walk at that entry; what was
// written before stays.
TEST(InstallRootFS, FirstFailureStopsTheWalk) {
  const struct {
    const char* blocker;  // a regular file put where the tree needs a directory
    const char* want_prefix;
    const char* written_before;
    const char* not_written;
  } cases[] = {
      {"usr", "failed to install rootfs: failed to create directory {}/usr: ", "opt/Morvel/system-agent/systemcfg.json",
       "usr/share/applications/varo-node.desktop"},
      {"masterKey.bin/", "failed to install rootfs: failed to write file {}/masterKey.bin: ",
       "etc/xdg/autostart/varo-desktop-setup.desktop", "masterKey.bin.sandbox02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocker);
    TempDir dir;
    std::string blocker = c.blocker;
    if (blocker.ends_with('/')) {
      // A non-empty directory where a file belongs cannot be replaced.
      ASSERT_FALSE(MkdirAll(dir / (blocker + "inner")));
    } else {
      ASSERT_FALSE(WriteFileWithSync(dir / blocker, "x", 0644));
    }
    Error err;
    const std::vector<std::string> lines = Install(dir.path(), &err);
    ASSERT_TRUE(err);
    std::string want = c.want_prefix;
    want.replace(want.find("{}"), 2, dir.path());
    EXPECT_EQ(err.message().rfind(want, 0), 0u) << err.message();
    EXPECT_TRUE(IsRegularFile(dir / c.written_before));
    EXPECT_FALSE(PathExists(dir / c.not_written));
    EXPECT_EQ(lines.back().rfind("Installed: ", 0), 0u);
  }
}

}  // namespace
}  // namespace varo
