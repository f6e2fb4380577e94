/*
 * Turns the build-time constants into the version texts and the documentation link.
 * BuildVersionValues gathers the constants, and the two formatting functions take them as a
 * parameter, so other values can be passed in. Both run the build time through ParseRFC3339 and
 * fall back to the raw text when it does not parse. An empty optional value drops its part of the
 * output, while the version itself is printed regardless.
 */
#include "core/build_info.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "varo/build_config.h"

namespace varo {

namespace {

struct ParsedTime {
  std::string local;  // "YYYY-MM-DD HH:MM:SS" in the time's own zone
  std::string zone;   // "UTC" or "+hhmm" / "-hhmm"
};

bool Digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Does no checking of its own: the range must already have passed Digits.
int Num(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// RFC 3339: YYYY-MM-DDTHH:MM:SS[.frac](Z|±hh:mm).
std::optional<ParsedTime> ParseRFC3339(std::string_view s) {
  // The length test comes before the fixed-index reads because they would otherwise run past the
  // end. The minimum of 20 is 19 characters of date and time plus at least "Z".
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' ||
      !Digits(s, 17, 2)) {
    return std::nullopt;
  }
  const int month = Num(s, 5, 2), day = Num(s, 8, 2), hour = Num(s, 11, 2), minute = Num(s, 14, 2),
            second = Num(s, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  ParsedTime t;
  // The clock time is copied, not converted, and a fraction is left out: "T05:02:45.5+05:30"
  // yields local time "05:02:45" and zone "+0530".
  t.local = fmt::format("{} {}", s.substr(0, 10), s.substr(11, 8));
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    t.zone = "UTC";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) && zone[3] == ':' &&
             Digits(zone, 4, 2) && Num(zone, 1, 2) < 24 && Num(zone, 4, 2) < 60) {
    t.zone = fmt::format("{}{}{}", zone[0], zone.substr(1, 2), zone.substr(4, 2));
    if (t.zone == "+0000") t.zone = "UTC";
  } else {
    return std::nullopt;
  }
  return t;
}

}  // namespace

VersionValues BuildVersionValues() {
  return {build::kVersion, build::kBuildTime, build::kGitCommit, build::kPipelineBuildNumber};
}

std::string GetVersionInfo(const VersionValues& v) {
  std::string out(v.Version);
  if (!v.BuildTime.empty()) {
    // This line shows no zone, so the time reads as written in the build value.
    // GetDetailedVersionInfo adds the zone.
    auto t = ParseRFC3339(v.BuildTime);
    out += fmt::format(" (built {})", t ? t->local : std::string(v.BuildTime));
  }
  if (!v.PipelineBuildNumber.empty()) out += fmt::format(" \u00b7 Build #{}", v.PipelineBuildNumber);
  return out;
}

std::string GetDetailedVersionInfo(const VersionValues& v) {
  std::string out = fmt::format("Version: {}", v.Version);
  if (!v.BuildTime.empty()) {
    auto t = ParseRFC3339(v.BuildTime);
    out += fmt::format("\nBuild Time: {}", t ? t->local + " " + t->zone : std::string(v.BuildTime));
  }
  if (!v.GitCommit.empty()) out += fmt::format("\nGit Commit: {}", v.GitCommit);
  return out;
}

std::string DocumentationURL() { return std::string(build::kDocsURL); }

}  // namespace varo
