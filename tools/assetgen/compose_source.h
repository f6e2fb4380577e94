// What the build reads from the Compose template: the nodekeeper image's
// version, which the program shows as the node version.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// The image reference inside a Compose variable reference with a default:
// "${X:-repo/img:v2}" gives "repo/img:v2", "${X-repo/img}" gives "repo/img",
// "${X}" gives "". Text that is not wrapped in "${...}" comes back trimmed.
std::string unwrapComposeDefault(std::string_view text);

// The tag of the nodekeeper service's image, cut before the first "_" that
// is not its first character ("v1.1.0_20260915.1" gives "v1.1.0"); empty
// when the document does not parse or names no such image or tag.
std::string extractNodekeeperVersion(std::string_view compose_yaml);

}  // namespace varo
