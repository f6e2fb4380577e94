// Filters that turn the noisy output of Docker commands into short progress
// lines and clean error details of layer-by-layer progress.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace varo {

// Progress line for one (trimmed) line of Docker output; empty when the
// line is not worth showing.
std::string formatProgressMessage(std::string_view line);

// Layer progress chatter ("pulling fs layer", "downloading", ...), matched
// without regard to letter case.
bool isDockerProgressNoise(std::string_view line);

// The non-empty, non-noise lines of `text`, trimmed, joined by "\n".
std::string stripDockerProgressNoise(std::string_view text);

// A line that marks real progress of an image download or load.
bool isImageMilestone(std::string_view line);

// A line drawn by an animated spinner (never reported).
bool hasSpinnerFrame(std::string_view line);

}  // namespace varo
