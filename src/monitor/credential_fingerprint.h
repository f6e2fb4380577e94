// The installed credential's fingerprint: enough to tell two credential
// files apart (or see that one changed) without revealing anything of them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// The first 16 hex digits (lowercase) of the SHA-256 of `bytes`. Fails only
// when libcrypto cannot be loaded.
Result<std::string> CredentialFingerprintOf(std::string_view bytes);

// The fingerprint of the credential file at `path`, which lives in the
// node's res/ that a privileged container writes: read without following a
// link and without blocking, a regular file of at most the credential size
// limit only.
Result<std::string> CredentialFingerprint(const std::string& path);

}  // namespace varo
