// varo-core-testserver: runs the VARO Core stand-in on 127.0.0.1 until
// interrupted, for trying the cloud login by hand.
//
//   varo-core-testserver [--port N] [--transport plain|self-signed|ca-signed]
//                        [--ca-out FILE] [--tenant-form query|acr|none]
//                        [--answer 'METHOD PATH=KIND']...
//
// With ca-signed, --ca-out writes the test CA certificate for the client to
// trust. --answer makes every METHOD PATH request (path without query) get
// a bad answer: KIND is html, html502, truncated, redirect-loop or hang.
// The account is operator@example.test with the password Pa55-word!.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/file_util.h"
#include "core_test_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(
      stderr,
      "usage: varo-core-testserver [--port N] [--transport plain|self-signed|ca-signed] [--ca-out FILE] "
      "[--tenant-form query|acr|none] [--answer 'METHOD PATH=html|html502|truncated|redirect-loop|hang']...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varo::testserver;
  int port = 0;
  Transport transport = Transport::kSelfSigned;
  std::string caOut;
  Settings settings;
  std::vector<std::pair<std::string, Reply>> answers;  // "METHOD PATH", reply
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--transport") {
      if (value == "plain") transport = Transport::kPlain;
      else if (value == "self-signed") transport = Transport::kSelfSigned;
      else if (value == "ca-signed") transport = Transport::kCaSigned;
      else return Usage();
    } else if (arg == "--ca-out") {
      caOut = value;
    } else if (arg == "--tenant-form") {
      if (value == "query") settings.tenantForm = TenantForm::kQuery;
      else if (value == "acr") settings.tenantForm = TenantForm::kAcrValues;
      else if (value == "none") settings.tenantForm = TenantForm::kNone;
      else return Usage();
    } else if (arg == "--answer") {
      const auto space = value.find(' ');
      const auto equals = value.rfind('=');
      if (space == std::string::npos || equals == std::string::npos || equals < space) return Usage();
      const std::string path = value.substr(space + 1, equals - space - 1);
      auto reply = BadAnswer(value.substr(equals + 1), path, true);
      if (!reply.ok()) return Usage();
      answers.emplace_back(value.substr(0, equals), std::move(*reply));
    } else {
      return Usage();
    }
  }
  auto certs = GenerateTestCertificates();
  if (!certs.ok()) {
    std::fprintf(stderr, "%s\n", certs.error().message().c_str());
    return 1;
  }
  if (!caOut.empty()) {
    if (varo::Error e = varo::WriteFileWithSync(caOut, certs->caCertPem, 0644)) {
      std::fprintf(stderr, "%s\n", e.message().c_str());
      return 1;
    }
  }
  auto server = CoreTestServer::Start(transport, &*certs, settings, port);
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  for (auto& [request, reply] : answers) {
    const auto space = request.find(' ');
    (*server)->Script(request.substr(0, space), request.substr(space + 1), {std::move(reply)});
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("VARO Core test server at %s (user %s, password %s)\n", (*server)->BaseURL().c_str(),
              settings.username.c_str(), settings.password.c_str());
  std::fflush(stdout);
  while (!g_stop) pause();
  (*server)->Stop();
  return 0;
}
