// The node's containers, as Docker names them.
#pragma once

#include <array>
#include <string_view>

namespace varo {

// The containers that make up the node, in display order.
inline constexpr std::array<std::string_view, 3> requiredContainers = {"nodekeeper", "system-agent", "watchtower"};

}  // namespace varo
