// Small helpers for the content tests: a temporary directory removed at the
// end of the test, file reading and mode queries.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "support/temp_dir.h"

namespace varo::testing {

using ::varo::testsupport::TempDir;

// An unreadable file fails the test and gives an empty string, so the caller carries on.
inline std::string Slurp(const std::string& path) {
  Result<std::string> data = ReadFile(path);
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.ok() ? *data : std::string();
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask can be read only by setting it, so it is put back at once.
inline mode_t CurrentUmask() {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace varo::testing
