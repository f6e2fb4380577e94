// Certificates for the test VARO Core server, generated at run time: a test
// certificate authority, a server certificate it signed, and a self-signed
// server certificate. Both server certificates name 127.0.0.1 and localhost.
#pragma once

#include <string>

#include "core/error.h"

namespace varo::testserver {

struct TestCertificates {
  std::string caCertPem;
  std::string caSignedCertPem;
  std::string caSignedKeyPem;
  std::string selfSignedCertPem;
  std::string selfSignedKeyPem;
};

Result<TestCertificates> GenerateTestCertificates();

}  // namespace varo::testserver
