// Texts built from the build-time values: the version lines shown by the
// command line and the screens, and the documentation link.
#pragma once

#include <string>
#include <string_view>

namespace varo {

struct VersionValues {
  std::string_view Version;
  std::string_view BuildTime;  // RFC 3339
  std::string_view GitCommit;
  std::string_view PipelineBuildNumber;
};

// The values this program was built with.
VersionValues BuildVersionValues();

// One line: "v1.2.0 (built 2026-10-16 05:02:45) · Build #33757".
std::string GetVersionInfo(const VersionValues& v = BuildVersionValues());
// Up to three lines: "Version: ...", "Build Time: ... UTC", "Git Commit: ...".
std::string GetDetailedVersionInfo(const VersionValues& v = BuildVersionValues());

// The documentation link shown by the node screens.
std::string DocumentationURL();

}  // namespace varo
