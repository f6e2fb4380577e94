// What Docker prints: the container listing read by the status code and the
// progress filters applied to every line of a pull, load or Compose run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docker/output_filters.h"
#include "node/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> lines = varo::filterRequiredContainerLines(text);
  const auto rows = varo::containerRowsFromLines(lines);
  (void)varo::ServiceStatusFromContainers(rows);
  (void)varo::componentProblems(lines);

  (void)varo::stripDockerProgressNoise(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = varo::TrimSpace(text.substr(start, end - start));
    (void)varo::formatProgressMessage(line);
    (void)varo::isDockerProgressNoise(line);
    (void)varo::isImageMilestone(line);
    (void)varo::hasSpinnerFrame(line);
    start = end + 1;
  }
  return 0;
}
