#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace varo {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// While redirected, diagnostics written from any thread land in the 0600
// log and never on standard error; afterwards they go to standard error
// again. A session that wrote nothing leaves no file.
TEST(DiagnosticsTest, RedirectedToAPrivateLogWhileActive) {
  testsupport::TempDir dir;
  const std::string folder = dir / "log";
  const std::string log = folder + "/" + std::string(kDiagnosticsLogName);
  {
    DiagnosticsToFile quiet(folder);
    EXPECT_EQ(quiet.End(), "");
    EXPECT_FALSE(std::filesystem::exists(log));
  }

  ::testing::internal::CaptureStderr();
  std::string path;
  {
    DiagnosticsToFile redirect(folder);
    std::thread([] { WriteDiagnostic("Warning: failed to remove staged tarball x: busy\n"); }).join();
    WriteDiagnostic("[Docker] Error: network has active endpoints\n");
    path = redirect.End();
  }
  WriteDiagnostic("after the UI\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after the UI\n");
  EXPECT_EQ(path, log);
  const std::string text = Read(log);
  EXPECT_NE(text.find(
                "Warning: failed to remove staged tarball x: busy\n[Docker] Error: network has active endpoints\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A later session appends.
  {
    DiagnosticsToFile again(folder);
    WriteDiagnostic("second session\n");
  }
  EXPECT_EQ(Read(log).rfind(text, 0), 0u);
  EXPECT_NE(Read(log).find("second session\n"), std::string::npos);
}

// A log name that is a link, or a folder others may write, is not used: the
// text is kept and goes to standard error once the terminal is given back,
// and nothing is written through the link.
TEST(DiagnosticsTest, UnsafeLogPlaceKeepsTheTextForLater) {
  struct Case {
    const char* name;
    bool linkAtName;
    mode_t folderMode;
  } cases[] = {
      {"link at the log's name", true, 0755},
      {"folder others may write", false, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string folder = dir / "log";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string target = dir / "target";
    std::ofstream(target) << "untouched";
    if (c.linkAtName) std::filesystem::create_symlink(target, folder + "/" + std::string(kDiagnosticsLogName));

    ::testing::internal::CaptureStderr();
    std::string path;
    {
      DiagnosticsToFile redirect(folder);
      WriteDiagnostic("Warning: kept\n");
      path = redirect.End();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: kept\n");
    EXPECT_EQ(path, "");
    EXPECT_EQ(Read(target), "untouched");
    if (!c.linkAtName) {
      EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::string(kDiagnosticsLogName)));
    }
  }
}

}  // namespace
}  // namespace varo
