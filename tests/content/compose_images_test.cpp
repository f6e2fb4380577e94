#include "content/compose_images.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ImagesInComposeConfig, EveryImageLineOfEitherComposeVariant) {
  // docker-compose 1.x: services first, two-space indent, plain values.
  EXPECT_THAT(ImagesInComposeConfig("services:\n  nodekeeper:\n    container_name: nodekeeper\n"
                                    "    image: mirror:5000/varo-edge/nodekeeper:v1.2.0\n"
                                    "  watchtower:\n    image: registry.varo.example/varo-edge/watchtower:v1.0\n"
                                    "version: '3.8'\n"),
              ElementsAre("mirror:5000/varo-edge/nodekeeper:v1.2.0",
                          "registry.varo.example/varo-edge/watchtower:v1.0"));
  // The plugin: a name line first, quoted values, CRLF line ends.
  EXPECT_THAT(ImagesInComposeConfig("name: nodekeeper\r\nservices:\r\n  system-agent:\r\n"
                                    "    image: \"registry.varo.example/varo-edge/system-agent:v1.2.0\"\r\n"
                                    "    labels:\r\n      com.example.image: not-an-image\r\n"),
              ElementsAre("registry.varo.example/varo-edge/system-agent:v1.2.0"));
  EXPECT_THAT(ImagesInComposeConfig("services:\n  a:\n    image:\n"), IsEmpty());
}

TEST(ResolveComposeImages, EnvironmentThenEnvFileThenDefaultOrComposeAsked) {
  const std::string compose =
      "services:\n  nodekeeper:\n    image: ${VARO_NODEKEEPER_IMAGE:-reg.example/nodekeeper:v1.2.0}\n"
      "  watchtower:\n    image: ${VARO_WATCHTOWER_IMAGE:-reg.example/watchtower:v1.0}\n"
      "  other:\n    image: busybox:1.36\n";
  const auto none = [](const char*) -> const char* { return nullptr; };
  struct Case {
    const char* name;
    std::string env;
    std::function<const char*(const char*)> getenv;
    std::optional<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"defaults", "", none,
       std::vector<std::string>{"reg.example/nodekeeper:v1.2.0", "reg.example/watchtower:v1.0", "busybox:1.36"}},
      {"env file, comments, quotes, empty value",
       "# mirror\nVARO_NODEKEEPER_IMAGE=\"mirror:5000/nodekeeper:v1.2.0\"\r\nVARO_WATCHTOWER_IMAGE=\n", none,
       std::vector<std::string>{"mirror:5000/nodekeeper:v1.2.0", "reg.example/watchtower:v1.0", "busybox:1.36"}},
      {"environment first", "VARO_WATCHTOWER_IMAGE=file/watchtower:1\n",
       [](const char* n) -> const char* {
         return std::string(n) == "VARO_WATCHTOWER_IMAGE" ? "env/watchtower:2" : nullptr;
       },
       std::vector<std::string>{"reg.example/nodekeeper:v1.2.0", "env/watchtower:2", "busybox:1.36"}},
      // Forms a plain reading could get wrong: Compose decides.
      {"reference in .env", "VARO_NODEKEEPER_IMAGE=${MIRROR}/nodekeeper:v1\n", none, std::nullopt},
      {"inline comment in .env", "VARO_NODEKEEPER_IMAGE=mirror/nodekeeper:v1 # new\n", none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveComposeImages(compose, c.env, c.getenv), c.want) << c.name;
  }
  for (const char* line : {"    image: ${VARO_IMAGE}\n", "    image: ${VARO_IMAGE-reg/x:1}\n",
                           "    image: $VARO_IMAGE\n", "    image: ${A:-${B}}\n", "    image: \"reg/x:1\"\n"}) {
    EXPECT_EQ(ResolveComposeImages(std::string("services:\n  a:\n") + line, "", none), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace varo
