/*
 * Sorts lines of Docker output by substring search, to reword, classify or drop them.
 * formatProgressMessage runs one line through a case-sensitive chain of tests where the first
 * match wins, while the noise and milestone tests ignore case through a shared helper.
 * stripDockerProgressNoise splits a whole text and applies the noise test to each line. No state
 * is kept between calls.
 */
#include "docker/output_filters.h"

#include <array>

#include "core/json_util.h"

namespace varo {

namespace {

// Each frame takes three bytes in UTF-8, so it is stored as a string and searched for as a byte
// sequence.
constexpr std::array<std::string_view, 10> kSpinnerFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

constexpr std::array<std::string_view, 12> kNoisePhrases = {
    "pulling fs layer",  "waiting",       "downloading",    "extracting", "verifying checksum",
    "download complete", "pull complete", "already exists", "pulling",    "pulled",
    "extract",           "loading layer"};

// Some phrases, such as "pull complete", are also in the noise list, so one line can be both; a
// caller that wants milestones has to test for them before dropping noise.
constexpr std::array<std::string_view, 6> kMilestonePhrases = {"pull complete",          "pulled",
                                                               "downloaded newer image", "image is up to date",
                                                               "already exists",         "loaded image"};

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Only the line is lowered, so the phrases must be written in lower case or they never match.
template <std::size_t N>
bool ContainsAnyLower(std::string_view line, const std::array<std::string_view, N>& phrases) {
  std::string lower = AsciiLower(line);
  for (auto p : phrases) {
    if (Contains(lower, p)) return true;
  }
  return false;
}

}  // namespace

std::string formatProgressMessage(std::string_view line) {
  // Bare short (12) or full (64) image and container ids.
  if (line.size() == 12 || line.size() == 64) return {};
  // "latest: Pulling from library/nginx" becomes "Pulling image: library/nginx"; the 4 is the
  // length of "from".
  if (Contains(line, "Pulling") && Contains(line, "from")) {
    return "Pulling image: " + std::string(TrimSpace(line.substr(line.find("from") + 4)));
  }
  if (Contains(line, "Waiting")) return std::string(line);
  if (Contains(line, "Downloading")) return "Downloading image layers...";
  if (Contains(line, "Extracting")) return "Extracting image layers...";
  if (Contains(line, "Pull complete")) return "[OK] Image pull complete";
  if (Contains(line, "Creating")) return std::string(line);
  if (Contains(line, "Created")) return "[OK] " + std::string(line);
  if (Contains(line, "Starting")) return std::string(line);
  if (Contains(line, "Started")) return "[OK] " + std::string(line);
  if (Contains(line, "Stopping") || Contains(line, "Stopped") || Contains(line, "Removing") ||
      Contains(line, "Removed")) {
    return std::string(line);
  }
  if (Contains(line, "Running")) return "[OK] " + std::string(line);
  if (Contains(line, "Error") || Contains(line, "error")) return "[ERROR] " + std::string(line);
  if (Contains(line, "Warning") || Contains(line, "warning")) return "[WARNING] " + std::string(line);
  if (line.size() > 10 && line.front() != ' ') return std::string(line);
  return {};
}

bool isDockerProgressNoise(std::string_view line) { return ContainsAnyLower(line, kNoisePhrases); }

bool isImageMilestone(std::string_view line) { return ContainsAnyLower(line, kMilestonePhrases); }

bool hasSpinnerFrame(std::string_view line) {
  for (auto f : kSpinnerFrames) {
    if (Contains(line, f)) return true;
  }
  return false;
}

std::string stripDockerProgressNoise(std::string_view text) {
  std::string out;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    if (!line.empty() && !isDockerProgressNoise(line)) {
      // The separator goes before every kept line but the first, so "Waiting\nno space left\n"
      // gives "no space left" with no newline at either end.
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace varo
