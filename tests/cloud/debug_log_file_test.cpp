/*
 * Checks how recorded API calls become a readable log: first the JSON layout on its own, then the
 * whole text for a fixed session, then the file that is written. The same session feeds the layout
 * and file tests, so the file test can render the expected text itself and needs no second copy.
 * The file tests depend on the VARO_DEBUG variable and on the working directory, both of which
 * belong to the whole process, so the fixture sets them up and puts them back.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cloud/debug_log_file.h"
#include "core/file_util.h"
#include "support/unprivileged.h"

namespace varo::cloud {
namespace {

// A newline at the very end does not produce an extra empty line, so the result is the same with
// or without it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FormatJSON, Examples) {
  // The formatter works on characters and accepts text that is not valid JSON, such as bodies that
  // were cut. Surplus closing braces do not push the indent below zero, and separators inside
  // strings are left alone, also after an escaped quote. A colon gets one space, but no second one
  // if a space is already there and none at the end of the text.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":[2,3]})", "{\n  \"a\": 1,\n  \"b\": [\n    2,\n    3\n  ]\n}"},
      {"{}", "{\n  \n}"},
      {"}}", "\n}\n}"},
      {R"({"a": "x\"y,z:{"})", "{\n  \"a\": \"x\\\"y,z:{\"\n}"},
      {R"({"m":"abc... (truncated))", "{\n  \"m\": \"abc... (truncated)"},
      {"plain, text: here", "plain,\n text: here"},
      {"[{\"k\":\"v\"}]", "[\n  {\n    \"k\": \"v\"\n  }\n]"},
      {"{\"a\":", "{\n  \"a\":"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatJSON(in), want) << in;
}

// Each entry fills different fields, in the order step, method, URL, request body, status,
// response body and error: a request only, a response only, an error, and a full exchange.
const std::vector<DebugEntry> kSession = {
    {"Login", "START", "https://core.test", R"({"password":"***","username":"op"})", 0, "", ""},
    {"Discovery", "", "", "", 0, "Captured redirect to: https://id/x", ""},
    {"GetOrgs", "GET", "https://core.test/o", "", 0, "", "Get \"https://core.test/o\": i/o timeout"},
    {"RegisterDevice", "POST", "https://core.test/d", "[1,2]", 201, R"([{"a":1}])", ""},
};

TEST(DebugLogLayout, RecordedSessionLineByLine) {
  // A fixed time makes the text repeatable. In std::tm the year counts from 1900 and the month
  // from 0, so these values give 2026-01-05 07:08:09.
  std::tm now{};
  now.tm_year = 2026 - 1900;
  now.tm_mon = 0;
  now.tm_mday = 5;
  now.tm_hour = 7;
  now.tm_min = 8;
  now.tm_sec = 9;
  // Built in a loop because the line character takes three bytes in UTF-8, so a count given to the
  // string constructor could not repeat it as one char.
  const std::string dbl = [] {
    std::string s;
    for (int i = 0; i < 59; ++i) s += "\u2550";
    return s;
  }();
  const std::string sgl = [] {
    std::string s;
    for (int i = 0; i < 59; ++i) s += "\u2500";
    return s;
  }();
  // The error of call 3 replaces its status line, while the entries with status 0 and no error
  // still print one. The request "[1,2]" stays on one line although the response array is spread
  // out. A blank line stands before the status after that request, but not after the formatted one
  // of call 1. The total counts all entries, including those that were not HTTP requests.
  const std::vector<std::string> want = {
      dbl,
      "                VARO NODE SETUP DEBUG LOG                  ",
      dbl,
      "",
      "Timestamp: 2026-01-05 07:08:09",
      "Total API Calls: 4",
      "",
      sgl,
      "Call #1",
      "Step: Login",
      "Method: START",
      "URL: https://core.test",
      "",
      "Request Body:",
      "{",
      "  \"password\": \"***\",",
      "  \"username\": \"op\"",
      "}",
      "Response Status: HTTP 0",
      "",
      sgl,
      "Call #2",
      "Step: Discovery",
      "Method: ",
      "URL: ",
      "",
      "Response Status: HTTP 0",
      "Response Body:",
      "Captured redirect to: https://id/x",
      "",
      sgl,
      "Call #3",
      "Step: GetOrgs",
      "Method: GET",
      "URL: https://core.test/o",
      "",
      "ERROR:",
      "Get \"https://core.test/o\": i/o timeout",
      "",
      sgl,
      "Call #4",
      "Step: RegisterDevice",
      "Method: POST",
      "URL: https://core.test/d",
      "",
      "Request Body:",
      "[1,2]",
      "",
      "Response Status: HTTP 201",
      "Response Body:",
      "[",
      "  {",
      "    \"a\": 1",
      "  }",
      "]",
      dbl,
      "                    END OF DEBUG LOG                       ",
      dbl,
  };
  std::string text = renderDebugLog(kSession, now);
  EXPECT_EQ(Lines(text), want);
  // Checked separately because splitting into lines hides whether the last one ends with a
  // newline.
  EXPECT_EQ(text.back(), '\n');
}

// Gives each test an empty folder and switches logging on, so a test that expects no file has to
// switch it off itself.
class DebugLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "/varo-debuglog-" + std::to_string(getpid());
    ASSERT_FALSE(MkdirAll(dir));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd = buf;
    setenv("VARO_DEBUG", "TRUE", 1);
  }
  // Leaves the folder before deleting it, since a test may have made it the working directory.
  void TearDown() override {
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    unsetenv("VARO_DEBUG");
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // The content must be the layout at the time the file name gives.
  void ExpectLogFile(const std::string& path) {
    std::string name = BaseName(path);
    // Comparing the length with a sample name catches fields without leading zeros, which strptime
    // would accept, and extra text after the suffix, which it would ignore.
    ASSERT_EQ(name.size(), std::string("varo-setup-debug_20260105_070809.log").size()) << name;
    std::tm t{};
    ASSERT_NE(strptime(name.c_str(), "varo-setup-debug_%Y%m%d_%H%M%S.log", &t), nullptr) << name;
    // Rendering again with the time read back from the name avoids any dependence on the clock,
    // and also proves that name and content carry the same time.
    EXPECT_EQ(ReadFile(path).value(), renderDebugLog(kSession, t));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::string dir;
  std::string cwd;
};

TEST_F(DebugLogFileTest, WritesIntoTheDirectoryWithMode0600) {
  // The "logs" folder does not exist yet, so saving has to create it.
  auto path = SaveDebugLogToFile(kSession, dir + "/logs");
  ASSERT_TRUE(path.ok()) << path.error().message();
  ASSERT_EQ(DirName(*path), dir + "/logs");
  ExpectLogFile(*path);
}

// A folder that cannot be made is an error; the log never lands in the
// working directory under its predictable name.
TEST_F(DebugLogFileTest, FailsWithoutFallingBackToTheWorkingDirectory) {
  // A plain file stands where a parent folder is needed, so creating the folder fails whatever the
  // user's rights are.
  ASSERT_FALSE(WriteFileWithSync(dir + "/file", "x", 0644));
  // Moves into the folder that is listed below, so a log dropped in the working directory would
  // show up next to "file".
  ASSERT_EQ(chdir(dir.c_str()), 0);
  auto path = SaveDebugLogToFile(kSession, dir + "/file/logs");
  ASSERT_FALSE(path.ok()) << *path;
  EXPECT_THAT(path.error().message(), ::testing::StartsWith("[E2001] Failed to create directory: "));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_THAT(left, ::testing::ElementsAre("file"));
}

TEST_F(DebugLogFileTest, NothingWrittenWhenOffEmptyOrUnwritable) {
  // An empty session is not an error: the result is ok with an empty path, even though logging is
  // on.
  EXPECT_EQ(SaveDebugLogToFile({}, dir).value(), "");
  // "yes" does not count as on, unlike "TRUE" and "1", and gives the same empty path.
  setenv("VARO_DEBUG", "yes", 1);
  EXPECT_EQ(SaveDebugLogToFile(kSession, dir).value(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  setenv("VARO_DEBUG", "1", 1);
  // The folder cannot be made: the save fails and writes nothing anywhere,
  // not even in the working directory; as an unprivileged user, since root
  // writes regardless of the mode.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // Had logging been off, saving would have returned ok and the answer would be "saved", so
  // "failed" also shows that "1" switches it on. A failed chdir has its own text so that it cannot
  // pass for the expected result.
  EXPECT_EQ(testsupport::RunUnprivileged([&] {
              if (chdir(dir.c_str()) != 0) return std::string("chdir failed");
              return std::string(SaveDebugLogToFile(kSession, dir + "/sub").ok() ? "saved" : "failed");
            }),
            "failed");
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace varo::cloud
