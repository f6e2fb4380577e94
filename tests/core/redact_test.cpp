#include "core/redact.h"

#include <gtest/gtest.h>

#include "varo/build_config.h"

namespace varo {
namespace {

TEST(RedactSecrets, MasksSecretSettingsTokensAndTheMessagingPassword) {
  const std::string pw(build::kMessagingPassword);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"      - NATS_PASSWORD=" + pw, "      - NATS_PASSWORD=***"},
      {"API_TOKEN=abc123", "API_TOKEN=***"},
      {"export DB_PASSWD = hunter2", "export DB_PASSWD = ***"},
      {"client_secret: s3cr3t", "client_secret: ***"},
      {"VARO_NODEKEEPER_IMAGE=registry/nodekeeper:v1", "VARO_NODEKEEPER_IMAGE=registry/nodekeeper:v1"},
      {R"({"user":"ann","password":"p\"w","accessToken": "t0k"})",
       R"({"user":"ann","password":"***","accessToken": "***"})"},
      {R"({"token_count": 3})", R"({"token_count": 3})"},  // not a text value
      {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ***"},
      {"GET /x with bearer xyz", "GET /x with bearer ***"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig end", "jwt *** end"},
      {"log: connecting with " + pw + " now", "log: connecting with *** now"},
      {"plain line: nothing to hide", "plain line: nothing to hide"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.want) << c.in;
  EXPECT_EQ(RedactSecrets("a=1\nMY_SECRET=x\n\nb=2\n"), "a=1\nMY_SECRET=***\n\nb=2\n");
}

// Secrets in the middle of a line: what the agent prints in its Compose log
// (prefix and time stamp first), escaped JSON, headers and URLs.
TEST(RedactSecrets, MasksSecretsAnywhereInALine) {
  const std::string prefix = "nodekeeper  | 2024-05-01T10:00:00.000000000Z ";
  struct Case {
    std::string in, want;
  } cases[] = {
      {prefix + "level=info password=hunter2 user=ann", prefix + "level=info password=*** user=ann"},
      {prefix + "connecting, api_key: k-123, retry=2", prefix + "connecting, api_key: ***, retry=2"},
      {prefix + "login secret=\"two words\" done", prefix + "login secret=\"***\" done"},
      {"GET /bootstrap?ep=eu&secret=s3&x=1", "GET /bootstrap?ep=eu&secret=***&x=1"},
      {R"(nodekeeper  | {"msg":"call","body":"{\"user\":\"ann\",\"password\":\"p w\"}"})",
       R"(nodekeeper  | {"msg":"call","body":"{\"user\":\"ann\",\"password\":\"***\"}"})"},
      {R"({"body":"{\"inner\":\"{\\\"token\\\":\\\"t\\\"}\"}"})",
       R"({"body":"{\"inner\":\"{\\\"token\\\":\\\"***\\\"}\"}"})"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
      {R"(headers: {"Authorization": "Basic dXNlcjpwYXNz", "Accept": "x"})",
       R"(headers: {"Authorization": "Basic ***", "Accept": "x"})"},
      {prefix + "fetch amqp://agent:pa55@broker:5672/vh ok", prefix + "fetch amqp://agent:***@broker:5672/vh ok"},
      {"https://user@host/x and https://host:8443/y", "https://user@host/x and https://host:8443/y"},
      // Harmless text stays as it is.
      {prefix + "basic checks passed; 3 tokens left", prefix + "basic checks passed; 3 tokens left"},
      {"image=registry:5000/nodekeeper:v1 at 10:00:01", "image=registry:5000/nodekeeper:v1 at 10:00:01"},
      {R"({"passwordless":true,"name":"password"})", R"({"passwordless":true,"name":"password"})"},
      // The debug log's own summaries, already masked, keep their form.
      {"Set-Cookie headers: 2, Cookies: [MorOidc.Login=***; Path=/ OIDC.Identity=***]",
       "Set-Cookie headers: 2, Cookies: [MorOidc.Login=***; Path=/ OIDC.Identity=***]"},
      {"AccessToken: ***... (length: 12)", "AccessToken: ***... (length: 12)"},
      {"Examining cookie: MorOidc.Login, Domain=h, Path=/, Secure=true, HttpOnly=true",
       "Examining cookie: MorOidc.Login, Domain=h, Path=/, Secure=true, HttpOnly=true"},
      {R"(headers: ["Accept: */*", "Cookie: a=1; b=2"])", R"(headers: ["Accept: */*", "Cookie: ***"])"},
      {R"({"password":"***","tokenCount":4,"maxTokenSize":512})",
       R"({"password":"***","tokenCount":4,"maxTokenSize":512})"},
      {"-----BEGIN CERTIFICATE-----\nMIIcert\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIcert\n-----END CERTIFICATE-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varo
