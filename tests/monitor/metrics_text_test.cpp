/*
 * Tests how a metrics snapshot becomes Prometheus text and how that text reaches a file. The
 * MetricsText tests render hand-made NodeMetrics values and compare whole lines; some also pass
 * the text to promtool, which must be on the PATH. The MetricsFile tests write short texts through
 * WriteMetricsFile and look at the mode, links, leftovers and what a concurrent reader sees.
 * Snapshot builds the usual input, with its times set relative to kAt so that the expected
 * timestamps can be worked out by hand.
 */
#include "monitor/metrics_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/fixture.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testing_support::ReadAll;
using testsupport::TempDir;
using namespace std::chrono_literals;

// Has a millisecond part on purpose: it must come out as 1767442628.123, so a renderer that cut to
// whole seconds would fail.
const std::chrono::system_clock::time_point kAt{1767442628123ms};

// promtool's verdict on `text`: its exit status and what it printed.
std::pair<int, std::string> Promtool(const TempDir& dir, const std::string& text) {
  const std::string file = dir / "check.prom";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // The text goes in through standard input. Standard error is joined to standard output because
  // popen hands back one stream, and promtool's complaints are wanted in the failure message.
  std::string cmd = "promtool check metrics < '" + file + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string out;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  int status = ::pclose(p);
  // pclose gives a wait status, not an exit code, so it has to be decoded; -1 stands for an end by
  // signal. If promtool is not installed the shell exits with 127, and the tests fail rather than
  // pass unchecked.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The log rotation check is either ok or a warning, not both, which gives a state that is neither
// a pass nor a plain failure.
std::vector<CheckMetrics> Checks(bool dockerOk, bool logRotationWarns) {
  return {{"docker.daemon", dockerOk, false},
          {"docker.log_rotation", !logRotationWarns, logRotationWarns},
          {"node.credential", true, false}};
}

// The `up` flags follow the order nodekeeper, system-agent, watchtower. They also drive other
// fields: the cloud counts as connected only if Docker answered and nodekeeper is up, and a
// stopped watchtower turns the log rotation check into a warning. The containers are filled in
// even when `docker` is false, so that the renderer has something to leave out.
NodeMetrics Snapshot(bool docker, std::array<bool, 3> up) {
  NodeMetrics m;
  m.installed = true;
  m.dockerAnswered = docker;
  m.containers = {{"nodekeeper", up[0], 0}, {"system-agent", up[1], 4}, {"watchtower", up[2], 1}};
  m.cloudConnected = docker && up[0];
  m.checks = Checks(docker, !up[2]);
  m.lastOperations = {{"install", "ok", kAt - 3600s}, {"restart", "E4003", kAt - 60s}};
  m.activatorVersion = "v1.4.0_20270101.1";
  m.nodeVersion = "2.3.1";
  m.timestamp = kAt;
  return m;
}

// Compares complete lines, so a sample with another value or a longer name does not pass for the
// one wanted.
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

TEST(MetricsText, EveryNodeStateIsValidExpositionAndSaysWhatItIs) {
  TempDir dir;
  // The checks and operations stay empty, and the case below expects their TYPE lines to be
  // missing: a metric with no samples is left out whole. The three containers are listed as down,
  // since Docker did answer.
  NodeMetrics notInstalled;
  notInstalled.dockerAnswered = true;
  notInstalled.containers = {{"nodekeeper", false, 0}, {"system-agent", false, 0}, {"watchtower", false, 0}};
  notInstalled.timestamp = kAt;
  struct Case {
    const char* name;
    NodeMetrics metrics;
    std::vector<std::string> lines;    // must be there
    std::vector<std::string> missing;  // must not be
  };
  // In the case where Docker does not answer, the containers are given as up. The expected
  // varo_node_up 0 and the missing container metrics therefore depend on dockerAnswered alone.
  const std::vector<Case> cases = {
      {"running",
       Snapshot(true, {true, true, true}),
       {"varo_node_up 1", "varo_node_cloud_connected 1", "varo_node_container_up{container=\"watchtower\"} 1",
        "varo_node_container_restarts_total{container=\"system-agent\"} 4",
        "varo_node_check_ok{id=\"docker.daemon\"} 1"},
       {}},
      {"degraded",
       Snapshot(true, {true, true, false}),
       {"varo_node_up 0", "varo_node_container_up{container=\"watchtower\"} 0",
        "varo_node_container_up{container=\"nodekeeper\"} 1", "varo_node_check_warning{id=\"docker.log_rotation\"} 1",
        "varo_node_check_ok{id=\"docker.log_rotation\"} 0"},
       {}},
      {"stopped",
       Snapshot(true, {false, false, false}),
       {"varo_node_up 0", "varo_node_installed 1", "varo_node_cloud_connected 0",
        "varo_node_container_up{container=\"nodekeeper\"} 0"},
       {}},
      {"docker not answering",
       Snapshot(false, {true, true, true}),
       {"varo_node_up 0", "varo_node_check_ok{id=\"docker.daemon\"} 0", "varo_node_installed 1"},
       {"# TYPE varo_node_container_up gauge", "# TYPE varo_node_container_restarts_total counter"}},
      {"not installed",
       notInstalled,
       {"varo_node_up 0", "varo_node_installed 0", "varo_node_build_info{activator_version=\"\",node_version=\"\"} 1"},
       {"# TYPE varo_node_check_ok gauge", "# TYPE varo_node_last_operation_timestamp_seconds gauge"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = RenderMetricsText(c.metrics);
    auto [rc, out] = Promtool(dir, text);
    EXPECT_EQ(rc, 0) << out << "\n" << text;
    // Silence is required as well as exit status 0, so a remark about naming or help text fails
    // the case too.
    EXPECT_EQ(out, "") << text;
    for (const std::string& l : c.lines) EXPECT_TRUE(HasLine(text, l)) << l << "\n" << text;
    for (const std::string& l : c.missing) EXPECT_FALSE(HasLine(text, l)) << l << "\n" << text;
    EXPECT_TRUE(HasLine(text, "varo_node_metrics_timestamp_seconds 1767442628.123")) << text;
    EXPECT_TRUE(HasLine(text, "# TYPE varo_node_up gauge")) << text;
  }
}

TEST(MetricsText, OrderDoesNotDependOnTheSnapshotsOrder) {
  // Holds the same data as `b`, which is then reversed in every list. Equal texts mean the
  // renderer sorts for itself and does not rely on its caller.
  NodeMetrics a = Snapshot(true, {true, false, true});
  NodeMetrics b = a;
  std::reverse(b.containers.begin(), b.containers.end());
  std::reverse(b.checks.begin(), b.checks.end());
  std::reverse(b.lastOperations.begin(), b.lastOperations.end());
  EXPECT_EQ(RenderMetricsText(a), RenderMetricsText(b));
  const std::string text = RenderMetricsText(a);
  EXPECT_LT(text.find("container=\"nodekeeper\""), text.find("container=\"system-agent\""));
  // The metrics themselves keep a fixed order, which is not alphabetical: up comes before
  // installed.
  EXPECT_LT(text.find("# TYPE varo_node_up "), text.find("# TYPE varo_node_installed "));
}

TEST(MetricsText, OneSeriesPerOperationAndResultAtItsNewestTime) {
  NodeMetrics m = Snapshot(true, {true, true, true});
  // Two entries share restart and ok. The one from 10 s before kAt wins, giving 1767442618.123,
  // and the one from 300 s before, 1767442328.123, must be gone. The E4003 entry has a series of
  // its own, as the result is part of the label set.
  m.lastOperations = {{"restart", "ok", kAt - 300s}, {"restart", "ok", kAt - 10s}, {"restart", "E4003", kAt - 200s}};
  const std::string text = RenderMetricsText(m);
  EXPECT_TRUE(HasLine(text,
                      "varo_node_last_operation_timestamp_seconds{operation=\"restart\",result=\"ok\"} "
                      "1767442618.123"))
      << text;
  EXPECT_TRUE(HasLine(text,
                      "varo_node_last_operation_timestamp_seconds{operation=\"restart\",result=\"E4003\"} "
                      "1767442428.123"))
      << text;
  EXPECT_EQ(text.find("1767442328.123"), std::string::npos) << text;
}

TEST(MetricsText, LabelValuesAreEscapedAndBounded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"plain-1.2_3", "plain-1.2_3"},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(EscapeLabelValue(raw), escaped);

  TempDir dir;
  NodeMetrics m = Snapshot(true, {true, true, true});
  // Holds a quote, a backslash and a newline together. The backslash has to be doubled without
  // doubling those that the other two escapes add.
  m.activatorVersion = "v1 \"dev\"\\\nbuild";
  // 200 characters are cut to 128 in the rendered label.
  m.nodeVersion = std::string(200, 'n');
  const std::string text = RenderMetricsText(m);
  EXPECT_TRUE(HasLine(text, "varo_node_build_info{activator_version=\"v1 \\\"dev\\\"\\\\\\nbuild\",node_version=\"" +
                                std::string(128, 'n') + "\"} 1"))
      << text;
  auto [rc, out] = Promtool(dir, text);
  EXPECT_EQ(rc, 0) << out;
}

TEST(MetricsText, NoFreeTextReachesALabel) {
  NodeMetrics m = Snapshot(true, {true, true, true});
  // Neither field is passed on as given. A result that merely starts with a code becomes "error",
  // as does E50051, which has one digit too many. The second entry has its free text in the
  // operation name, and that must not show up either.
  m.lastOperations = {{"install", "[E3001] Installation failed: password=hunter2", kAt},
                      {"install; password=hunter2", "ok", kAt},
                      {"unlink", "E50051", kAt}};
  const std::string text = RenderMetricsText(m);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_TRUE(HasLine(text,
                      "varo_node_last_operation_timestamp_seconds{operation=\"install\",result=\"error\"} "
                      "1767442628.123"))
      << text;
  EXPECT_TRUE(HasLine(text,
                      "varo_node_last_operation_timestamp_seconds{operation=\"unlink\",result=\"error\"} "
                      "1767442628.123"))
      << text;
}

TEST(MetricsFile, WrittenWholeWithItsModeAndNoTemporaryLeft) {
  TempDir dir;
  const std::string path = dir / "varo_node.prom";
  // A strict umask would cut a new file down to 0600. Expecting 0644 below shows that the mode is
  // set explicitly. The umask belongs to the whole process, so it is put back before the first
  // ASSERT, which could leave the test early.
  mode_t old = ::umask(077);
  Error err = WriteMetricsFile(path, "varo_node_up 1\n");
  ::umask(old);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadAll(path), "varo_node_up 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A link at the path is replaced, not written through.
  const std::string target = dir / "elsewhere";
  std::ofstream(target) << "keep";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  ASSERT_FALSE(WriteMetricsFile(path, "new\n"));
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  // The full directory listing is compared, so a temporary file left by either write would show
  // under whatever name it had.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "varo_node.prom"}));
}

TEST(MetricsFile, RefusesAMissingOrLinkedDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  struct Case {
    std::string path;
    std::string says;
  };
  // The link points to a directory that exists and can be written, so the second case fails
  // because of the link itself and not for want of a target.
  const std::vector<Case> cases = {
      {dir / "missing/varo_node.prom", "no such file or directory"},
      {dir / "link/varo_node.prom", "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = WriteMetricsFile(c.path, "varo_node_up 1\n");
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("[E1003]"), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(c.says), std::string::npos) << err.message();
  }
  // Nothing may have been created through the link before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(MetricsFile, AReaderNeverSeesAPartialFile) {
  TempDir dir;
  const std::string path = dir / "varo_node.prom";
  // Two texts of different sizes, the larger well past one page, so a torn
  // or truncated file could not pass for either.
  const std::string small = RenderMetricsText(Snapshot(true, {true, true, true}));
  std::string large = RenderMetricsText(Snapshot(false, {false, false, false}));
  while (large.size() < 256 * 1024) large += "# padding line to make the file span many pages\n";
  // The file has to exist before the threads start, or the reader's first rounds could find
  // nothing and count that as partial.
  ASSERT_FALSE(WriteMetricsFile(path, small));

  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      // Starts with the large text and then alternates, so every write changes the size of the
      // file.
      if (Error e = WriteMetricsFile(path, i % 2 ? small : large)) {
        ADD_FAILURE() << e.message();
        return;
      }
      ++writes;
    }
  });
  // Counted rather than asserted: an ASSERT that returned here would destroy a joinable thread,
  // which ends the process.
  int partial = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string seen = ReadAll(path);
    if (seen != small && seen != large) ++partial;
  }
  done = true;
  writer.join();
  EXPECT_EQ(partial, 0);
  // Without this the test could pass on the first file alone, with the writer never having
  // replaced it.
  EXPECT_GT(writes.load(), 0);
}

TEST(MetricsFile, DashIsStandardOutput) {
  testing::internal::CaptureStdout();
  Error err = WriteMetricsFile("-", "varo_node_up 0\n");
  // The capture is ended before the error is checked, so a failure message is not swallowed by it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "varo_node_up 0\n");
  EXPECT_FALSE(err) << err.message();
}

}  // namespace
}  // namespace varo
