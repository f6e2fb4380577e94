// A master key file sealed with the build's pass phrase, as the install and
// the credential update accept it.
#pragma once

#include <string>

#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "monitor/credential_fingerprint.h"
#include "support/sandbox.h"

namespace varo::testing {

// Writes the key (0600) for a certificate and `endpoint`; its fingerprint,
// as the journal and -status name it.
inline std::string WriteSealedMasterKey(const std::string& path, const std::string& endpoint) {
  auto sealed = SealCredential(PassphraseKey(GetDevicSS()).value(),
                               R"({"deviceCert":"QUJD","serviceEndPoint":")" + endpoint + R"("})");
  WriteText(path, *sealed, 0600);
  return *CredentialFingerprint(path);
}

}  // namespace varo::testing
