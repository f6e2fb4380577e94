// Which credential file the installed node uses, and its fingerprint: what
// -status, -metrics and the operations journal show to tell credentials
// apart without revealing one.
#pragma once

#include <string>

#include "core/install_layout.h"

namespace varo {

// The credential file the node at `layout`'s root uses: the one of the
// method installation.json records, else the auth-info file when there is
// one, else the master key. Empty when the root holds no Compose file.
std::string CredentialFileInUse(const InstallLayout& layout);

// CredentialFingerprint of that file: 16 hex digits, "" when the node is not
// installed or the file is missing, a link or unreadable.
std::string InstalledCredentialFingerprint(const InstallLayout& layout);

}  // namespace varo
