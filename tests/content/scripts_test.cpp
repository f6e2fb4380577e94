// Runs the payload's two shell scripts in a sealed environment: a fake HOME
// and a PATH holding only the basic tools plus fakes of xdg-user-dir,
// xdg-user-dirs-update, gio and docker.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "content/rootfs.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "test_util.h"

namespace varo {
namespace {

using testing::Slurp;
using testing::TempDir;

// Single quotes keep the shell from expanding anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An empty string
// gives '', which still counts as one argument.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The status stays -1 unless the script exited by itself, so a script ended by a signal can't be
// taken for one that returned 0.
struct ScriptRun {
  int status = -1;
  std::string out, err;
};

// Fixture that unpacks the payload into root_ and keeps the script's whole world in work_: bin_
// becomes its PATH, home_ its HOME, and out_ and err_ catch its output. Tests add fakes to bin_
// with Fake and then call Exec, directly or through a subclass. A tool that is neither linked in
// SetUp nor faked can't be found through PATH.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the call
    // succeeded.
    ASSERT_FALSE(InstallRootFS(root_.path(), DefaultLayout().InstallRoot, nullptr));
    ASSERT_FALSE(MkdirAll(bin_));
    ASSERT_FALSE(MkdirAll(home_));
    // Only the tools the scripts use, so that none of the host's xdg or
    // docker tools is found.
    for (const char* tool : {"bash", "cat", "chmod", "cp", "date", "dirname", "id", "mkdir", "sed", "tail"}) {
      // A missing host tool stops the setup here with its name, instead of showing up later as an
      // odd failure inside a script.
      const std::string real = Which(tool);
      ASSERT_FALSE(real.empty()) << tool;
      ASSERT_EQ(::symlink(real.c_str(), (bin_ + "/" + tool).c_str()), 0) << tool;
    }
  }

  // Looks in fixed directories rather than the caller's PATH and returns the first executable
  // match, or an empty string. The result is an absolute path, as the links, the fakes' first line
  // and Exec need.
  static std::string Which(const std::string& tool) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      const std::string p = std::string(dir) + "/" + tool;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
  }

  // Puts an executable bash script into bin_. Its interpreter line names bash by absolute path,
  // because the kernel doesn't search PATH for it. Faking the same name again replaces the body,
  // which the table tests rely on.
  void Fake(const std::string& name, const std::string& body) {
    ASSERT_FALSE(WriteFileWithSync(bin_ + "/" + name, "#!" + Which("bash") + "\n" + body, 0755));
  }

  // Runs the script through std::system as one command line: env -i drops the inherited variables,
  // then the entries of env are set again. Values are quoted but names are not, so names must be
  // plain identifiers. The calling shell handles the redirections, which empty both files first,
  // so each result holds one run's output.
  ScriptRun Exec(const std::string& script, std::map<std::string, std::string> env) {
    // emplace keeps a HOME given by the caller, while the assignment to PATH below overrides
    // whatever was passed, so no test can open the PATH by accident.
    env.emplace("HOME", home_);
    env["PATH"] = bin_;
    std::string cmd = "env -i";
    for (const auto& [k, v] : env) cmd += " " + k + "=" + Quote(v);
    cmd += " " + Which("bash") + " " + Quote(script) + " >" + Quote(out_) + " 2>" + Quote(err_);
    ScriptRun r;
    const int rc = std::system(cmd.c_str());
    // system returns a wait status, not the exit code: a script ending with exit 1 has to be
    // unpacked by WEXITSTATUS to give 1.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = Slurp(out_);
    r.err = Slurp(err_);
    return r;
  }

  // work_ must stay declared before the four paths, since members are initialised in order of
  // declaration and these initialisers use it. The output files lie outside home_, so tests may
  // delete home_ between runs.
  TempDir root_, work_;
  std::string bin_ = work_ / "bin";
  std::string home_ = work_ / "home";
  std::string out_ = work_ / "stdout";
  std::string err_ = work_ / "stderr";
};

class DesktopSetupTest : public ScriptTest {
 protected:
  // emplace supplies the unpacked launchers as the source directory only if the test hasn't set
  // VARO_APPS_DIR itself, as the case with a single source does.
  ScriptRun RunSetup(std::map<std::string, std::string> env = {}) {
    env.emplace("VARO_APPS_DIR", root_ / "usr/share/applications");
    return Exec(root_ / "opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh", std::move(env));
  }
  // Slurp records a test failure when the file can't be read, so calling this also checks that the
  // script wrote a log.
  std::string Log() { return Slurp(home_ + "/.cache/varo-desktop-icons-setup.log"); }
  // Returns the path and not the content, because several tests need to check that the file is
  // absent.
  std::string Flag() { return home_ + "/.config/varo-desktop-icons-setup.done"; }
  // The socket's path comes from the user id and not from the environment, so env -i can't hide
  // it. A test that depends on there being no session bus has to ask here first.
  static bool NoSessionBus() {
    struct stat st {};
    const std::string bus = "/run/user/" + std::to_string(::getuid()) + "/bus";
    return ::stat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode);
  }
  // Compares each copy byte for byte with its source and checks that it can be executed. Even for
  // root, access with X_OK needs at least one execute bit on a regular file, so the check also
  // holds when the tests run as root.
  void ExpectLaunchersIn(const std::string& dir) {
    for (const char* name : {"varo-node.desktop", "varo-intro.desktop", "varo-learninghub.desktop"}) {
      const std::string path = dir + "/" + name;
      EXPECT_EQ(Slurp(path), Slurp(root_ / (std::string("usr/share/applications/") + name)));
      EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
    }
  }
};

// Where the launchers go: the answer of xdg-user-dir, else the user-dirs
// file (made by xdg-user-dirs-update when missing), else ~/Desktop; the home
// directory itself never counts as the desktop.
TEST_F(DesktopSetupTest, ChoosesTheDesktopDirectory) {
  // The $HOME in these strings is literal text for C++. In the xdg_user_dir column the fake's own
  // shell expands it, so "$HOME/Schreibtisch" is printed as a full path under home_.
  const struct {
    const char* name;
    std::string xdg_user_dir;      // output of the fake, empty: no such tool
    std::string user_dirs_update;  // XDG_DESKTOP_DIR it writes, empty: no such tool
    std::string want;
  } cases[] = {
      {"no tools", "", "", "Desktop"},
      {"localised", "$HOME/Schreibtisch", "", "Schreibtisch"},
      {"home itself", "$HOME", "", "Desktop"},
      {"home with slash", "$HOME/", "", "Desktop"},
      {"user-dirs file", "", "$HOME/Bureau", "Bureau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log, the copied launchers and user-dirs.dirs all live under home_, so each case starts
    // with an empty one. The fakes live in bin_ and are removed separately below; remove doesn't
    // mind a file that isn't there.
    std::filesystem::remove_all(home_);
    ASSERT_FALSE(MkdirAll(home_));
    std::filesystem::remove(bin_ + "/xdg-user-dir");
    std::filesystem::remove(bin_ + "/xdg-user-dirs-update");
    if (!c.xdg_user_dir.empty()) Fake("xdg-user-dir", "echo \"" + c.xdg_user_dir + "\"\n");
    if (!c.user_dirs_update.empty()) {
      // The inner single quotes keep $HOME unexpanded, so the file receives the line
      // XDG_DESKTOP_DIR="$HOME/Bureau" and resolving the variable is left to the script under
      // test.
      Fake("xdg-user-dirs-update", "mkdir -p \"$HOME/.config\"\necho 'XDG_DESKTOP_DIR=\"" + c.user_dirs_update +
                                       "\"' > \"$HOME/.config/user-dirs.dirs\"\n");
    }
    const ScriptRun r = RunSetup();
    EXPECT_EQ(r.status, 0);
    ExpectLaunchersIn(home_ + "/" + c.want);
    // The newline at the end makes the match cover the whole path: a log naming a longer directory
    // that merely begins with the wanted one doesn't pass.
    EXPECT_NE(Log().find("desktop directory: " + home_ + "/" + c.want + "\n"), std::string::npos) << Log();
  }
}

// With no gio in bin_ nothing can be marked, so the counts are copied=3 trusted=0 and the flag
// stays away, while the script still exits with 0.
TEST_F(DesktopSetupTest, WithoutGioCopiesButDoesNotWriteTheFlag) {
  if (!NoSessionBus()) GTEST_SKIP() << "a session bus of this user exists";
  const ScriptRun r = RunSetup();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");  // everything goes to the log
  ExpectLaunchersIn(home_ + "/Desktop");
  const std::string log = Log();
  EXPECT_NE(log.find("DBUS_SESSION_BUS_ADDRESS=<unset>"), std::string::npos) << log;
  EXPECT_NE(log.find("result: copied=3 trusted=0"), std::string::npos) << log;
  EXPECT_NE(log.find("not writing flag (will retry on next login)"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(Flag()));
}

// Three runs on the same home_: the first writes the flag, the second must obey it, and the third
// must ignore a flag that names another directory. The order matters, as each step starts from the
// files the previous one left.
TEST_F(DesktopSetupTest, TrustedLaunchersWriteTheFlagAndLaterLoginsSkip) {
  // Appends its arguments to a file, one line per call, and succeeds because echo does. The
  // comparison below therefore also fixes the number and the order of the calls.
  Fake("gio", "echo \"$*\" >> \"$HOME/gio.calls\"\n");
  // The variable only has to be set: the fake gio never connects, so the socket needn't exist.
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  ScriptRun r = RunSetup(env);
  EXPECT_EQ(r.status, 0);
  const std::string desktop = home_ + "/Desktop";
  EXPECT_EQ(Slurp(home_ + "/gio.calls"), "set " + desktop + "/varo-node.desktop metadata::trusted true\n" + "set " +
                                             desktop + "/varo-intro.desktop metadata::trusted true\n" + "set " +
                                             desktop + "/varo-learninghub.desktop metadata::trusted true\n");
  EXPECT_NE(Log().find("result: copied=3 trusted=3"), std::string::npos) << Log();
  EXPECT_EQ(Slurp(Flag()), desktop + "\n");

  // The next login finds the flag for this desktop and leaves it alone.
  std::filesystem::remove(desktop + "/varo-intro.desktop");
  // The launcher deleted above serves as the probe: it would be back if this run had copied
  // anything.
  r = RunSetup(env);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Log().find("flag file exists for " + desktop + ", skipping"), std::string::npos) << Log();
  EXPECT_FALSE(PathExists(desktop + "/varo-intro.desktop"));

  // A flag for another directory does not count.
  ASSERT_FALSE(WriteFileWithSync(Flag(), home_ + "/Old\n", 0644));
  r = RunSetup(env);
  EXPECT_TRUE(PathExists(desktop + "/varo-intro.desktop"));
  EXPECT_EQ(Slurp(Flag()), desktop + "\n");
}

// The flag follows what could be copied, not the full set of three. When gio fails for the copies
// there is no flag; when two sources are missing but the one copy is marked, copied=1 trusted=1 is
// enough to write it.
TEST_F(DesktopSetupTest, PartialSuccessRetriesNextLogin) {
  const struct {
    const char* name;
    const char* gio_status;
    bool only_one_source;
    const char* result;
    bool flag;
  } cases[] = {
      {"gio fails", "1", false, "result: copied=3 trusted=0", false},
      {"one source, trusted", "0", true, "result: copied=1 trusted=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_);
    ASSERT_FALSE(MkdirAll(home_));
    Fake("gio", std::string("exit ") + c.gio_status + "\n");
    std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    // Points the script at a directory with a single launcher, so the other two are reported as
    // missing sources. It lies in work_, outside the home_ that is wiped for each case.
    if (c.only_one_source) {
      const std::string apps = work_ / "apps";
      ASSERT_FALSE(MkdirAll(apps));
      ASSERT_FALSE(WriteFileWithSync(apps + "/varo-node.desktop", "[Desktop Entry]\n", 0644));
      env["VARO_APPS_DIR"] = apps;
    }
    EXPECT_EQ(RunSetup(env).status, 0);
    const std::string log = Log();
    EXPECT_NE(log.find(c.result), std::string::npos) << log;
    EXPECT_EQ(PathExists(Flag()), c.flag);
    if (c.only_one_source) {
      EXPECT_NE(log.find("missing source"), std::string::npos) << log;
    }
  }
}

// Removes colour sequences, an escape byte followed by [, digits or semicolons and m, so that
// "\x1b[1;31mError\x1b[0m" becomes "Error" and the tests can compare plain text.
std::string StripColours(const std::string& s) {
  static const std::regex kEscape("\x1b\\[[0-9;]*m");
  return std::regex_replace(s, kEscape, "");
}

class VersionsTest : public ScriptTest {
 protected:
  ScriptRun Versions() { return Exec(root_ / "opt/Morvel/show-varo-versions.sh", {}); }
};

// SetUp links no docker into bin_, so a docker on the host doesn't matter. The message belongs on
// standard error, with standard output left empty.
TEST_F(VersionsTest, WithoutDockerFails) {
  const ScriptRun r = Versions();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(StripColours(r.err), "Error: 'docker' is required but not installed.\n");
}

TEST_F(VersionsTest, PrintsLabelsOfKnownContainers) {
  // Knows one container, nodekeeper. The name is the third argument of a plain "container inspect"
  // and the fifth after --format and its template; the second form prints the image id
  // sha256:0123. "image inspect" accepts that id alone and picks its answer by the label named in
  // the template. Other labels give "<no value>", Docker's output for a missing key, which the
  // script must show as n/a.
  Fake("docker", R"(case "$1 $2" in
  "container inspect")
    if [ "$3" = --format ]; then name="$5"; else name="$3"; fi
    [ "$name" = nodekeeper ] || exit 1
    [ "$3" = --format ] && echo sha256:0123
    exit 0 ;;
  "image inspect")
    [ "$5" = sha256:0123 ] || exit 1
    case "$4" in
      *image.title*) echo "VARO nodekeeper" ;;
      *image.version*) echo "v1.2.0" ;;
      *) echo "<no value>" ;;
    esac ;;
esac
)");
  // One container found is enough for status 0; the two that docker doesn't know are listed as not
  // found.
  const ScriptRun r = Versions();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StripColours(r.out),
            "\nVARO Node \u2014 Installed Container Version Info\n\n"
            "nodekeeper\n"
            "  Title:       VARO nodekeeper\n"
            "  Version:     v1.2.0\n"
            "  Created:     n/a\n"
            "  Ref:         n/a\n\n"
            "system-agent: container not found\n\n"
            "watchtower: container not found\n\n");
}

// Docker is present here but fails on each call, so the report is still printed and its closing
// hint goes to standard output, unlike the message for a missing docker.
TEST_F(VersionsTest, NoContainersFails) {
  Fake("docker", "exit 1\n");
  const ScriptRun r = Versions();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(StripColours(r.out).ends_with(
      "watchtower: container not found\n\nNo VARO Node containers found. Is VARO Node installed and running?\n"))
      << r.out;
}

// Uses the host's environment instead of the sealed one, since the scripts are checked and not
// run: bash -n parses a script without executing it.
TEST(ScriptLint, ScriptsPassBashAndShellcheck) {
  TempDir root;
  ASSERT_FALSE(InstallRootFS(root.path(), DefaultLayout().InstallRoot, nullptr));
  const bool have_shellcheck = std::system("command -v shellcheck >/dev/null 2>&1") == 0;
  for (const char* script :
       {"opt/Morvel/nodekeeper/scripts/setup-desktop-icons.sh", "opt/Morvel/show-varo-versions.sh"}) {
    EXPECT_EQ(std::system(("bash -n " + Quote(root / script)).c_str()), 0) << script;
    if (have_shellcheck) {
      EXPECT_EQ(std::system(("shellcheck " + Quote(root / script)).c_str()), 0) << script;
    }
  }
  // Skipping comes last so that the bash checks have already run; a failure recorded by them still
  // makes the test fail.
  if (!have_shellcheck) GTEST_SKIP() << "shellcheck is not installed";
}

}  // namespace
}  // namespace varo
