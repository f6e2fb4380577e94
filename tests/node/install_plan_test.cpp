#include "node/install_plan.h"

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
              ElementsAre("mirror:5000/varo-edge/nodekeeper:v1.2.0", "registry.varo.example/varo-edge/watchtower:v1.0"));
  // The plugin: a name line first, quoted values, CRLF line ends.
  EXPECT_THAT(ImagesInComposeConfig("name: nodekeeper\r\nservices:\r\n  system-agent:\r\n"
                                    "    image: \"registry.varo.example/varo-edge/system-agent:v1.2.0\"\r\n"
                                    "    labels:\r\n      com.example.image: not-an-image\r\n"),
              ElementsAre("registry.varo.example/varo-edge/system-agent:v1.2.0"));
  EXPECT_THAT(ImagesInComposeConfig("services:\n  a:\n    image:\n"), IsEmpty());
}

}  // namespace
}  // namespace varo
