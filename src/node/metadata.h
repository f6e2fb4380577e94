// installation.json (how and when the node was installed) and
// .last_install_error (the text of the most recent failed install).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "node/types.h"

namespace varo {

// Two-space indented JSON, keys in record order, the two file names left
// out when empty, no final line break.
std::string MarshalInstallationMetadata(const InstallationMetadata& m);
Result<InstallationMetadata> UnmarshalInstallationMetadata(std::string_view text);

// Now, as RFC 3339 with seconds and the local offset ("Z" for UTC).
std::string NowRFC3339();

// installation.json of `layout`'s root.
Result<InstallationMetadata> LoadInstallationMetadata(const InstallLayout& layout);
Error SaveInstallationMetadata(const InstallLayout& layout, const InstallationMetadata& metadata);
Error UpdateAuthMethodMetadata(const InstallLayout& layout, const AuthMethod& method, const std::string& filePath);
// Records a failed install's text in `layout`'s .last_install_error,
// cleaned of Docker progress noise and with secrets masked; an empty text
// deletes the record. Best effort: failures are ignored.
void SaveLastInstallError(const InstallLayout& layout, const std::string& text);
// The recorded text, empty when there is none. Outside debug mode, a
// "Recent logs:" block and progress noise are left out.
std::string LoadLastInstallError(const InstallLayout& layout);

}  // namespace varo
