/*
 * Pins down what RedactSecrets masks with *** and what it must leave alone, by comparing whole
 * output strings, so surrounding text, spacing and quotes are checked too.
 */
#include "node/redact.h"

#include <gtest/gtest.h>

#include "varo/build_config.h"

namespace varo {
namespace {

TEST(RedactSecrets, MasksSecretSettingsTokensAndTheMessagingPassword) {
  // Taken from the build configuration; this value is masked even in free text with no setting
  // name beside it.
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
  // Masking ends at the line break: the other lines, the empty one and the final newline come
  // through unchanged.
  EXPECT_EQ(RedactSecrets("a=1\nMY_SECRET=x\n\nb=2\n"), "a=1\nMY_SECRET=***\n\nb=2\n");
}

}  // namespace
}  // namespace varo
