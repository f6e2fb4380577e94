// Shared set-up of the cloud tests: certificates made once per process, a
// VARO Core stand-in per test, debug recording switched on, and helpers to
// look for secrets in recorded texts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/core_api_client.h"
#include "core/file_util.h"
#include "core_test_server.h"

namespace varo::cloud::testing {

inline const testserver::TestCertificates& Certificates() {
  static const testserver::TestCertificates certs = [] {
    auto c = testserver::GenerateTestCertificates();
    if (!c.ok()) std::abort();
    return *c;
  }();
  return certs;
}

// A file holding the test CA certificate, for clients that trust it.
inline std::string CaFile() {
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "/varo-cloud-test-ca-" + std::to_string(getpid()) + ".pem";
    if (WriteFileWithSync(p, Certificates().caCertPem, 0644)) std::abort();
    return p;
  }();
  return path;
}

inline constexpr const char* kDeviceId = "VARO-TEST-0001";
inline constexpr const char* kModel = "EdgeBox 100";

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VARO_DEBUG", "1", 1); }
  void TearDown() override {
    if (server) server->Stop();
    unsetenv("VARO_DEBUG");
  }

  void StartServer(testserver::Transport transport = testserver::Transport::kCaSigned,
                   testserver::Settings settings = {}) {
    auto s = testserver::CoreTestServer::Start(transport, &Certificates(), settings);
    ASSERT_TRUE(s.ok()) << s.error().message();
    server = std::move(*s);
  }

  // A client that trusts the test CA, with short limits.
  std::unique_ptr<VAROCoreClient> NewCoreClient(bool insecure = false, bool trustCa = true,
                                                std::chrono::milliseconds requestTimeout = std::chrono::seconds(5)) {
    ClientSettings s;
    s.requestTimeout = requestTimeout;
    s.loginTimeout = std::chrono::seconds(10);
    if (trustCa) s.extras.caFile = CaFile();
    return std::make_unique<VAROCoreClient>(server->BaseURL(), insecure, s);
  }

  std::unique_ptr<VAROCoreClient> LoggedInClient() {
    auto c = NewCoreClient();
    Error e = c->Login(testserver::Settings{}.username, testserver::Settings{}.password);
    EXPECT_FALSE(e) << e.message();
    return c;
  }

  std::unique_ptr<testserver::CoreTestServer> server;
};

// Every text field of every entry, joined.
inline std::string AllRecordedText(const std::vector<DebugEntry>& entries) {
  std::string all;
  for (const DebugEntry& e : entries) {
    all += e.Step + "\n" + e.Method + "\n" + e.URL + "\n" + e.ReqBody + "\n" + e.RespBody + "\n" + e.Error + "\n";
  }
  return all;
}

inline std::string RestPath(const std::string& p) { return "/platform/solutions/api/v1" + p; }

}  // namespace varo::cloud::testing
