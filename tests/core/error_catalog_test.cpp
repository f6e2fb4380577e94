/*
 * Pins how a coded error is put together: the code in brackets, its catalogue message, then a
 * colon and the detail if there is one. Codes outside the catalogue keep their number but get a
 * general message.
 */
#include "core/error_catalog.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(FormatError, ComposesCodeMessageAndFirstDetail) {
  struct Case {
    std::string code;
    std::vector<std::string> details;
    std::string want;
  };
  // An empty detail counts as none, so no stray ": " is left at the end.
  const std::vector<Case> cases = {
      {"E1007", {}, "[E1007] File is empty"},
      {"E1007", {""}, "[E1007] File is empty"},
      {"E1007", {"a", "b"}, "[E1007] File is empty: a"},
      {"E4242", {"x"}, "[E4242] Unknown error occurred: x"},
      {"E3007", {"rename failed"}, "[E3007] Unknown error occurred: rename failed"},
      {"E2001", {"/opt/Morvel/nodekeeper/res"},
       "[E2001] Failed to create directory: /opt/Morvel/nodekeeper/res"},
  };
  for (const auto& c : cases) {
    // Passes on just the first detail, which is why "a", "b" yields "File is empty: a".
    std::string got = c.details.empty() ? FormatError(c.code) : FormatError(c.code, c.details[0]);
    EXPECT_EQ(got, c.want) << c.code;
  }
}

TEST(FormatError, CatalogueHoldsEveryCodeWithExactPunctuation) {
  // Adding or removing a code means changing this number too.
  EXPECT_EQ(CatalogSize(), 70u);
  EXPECT_FALSE(IsCatalogued("E3007"));
  EXPECT_EQ(ErrorMessage("E1008"), "File is too large (max 10MB)");
  EXPECT_EQ(ErrorMessage("E3012"),
            "Neither 'docker compose' nor 'docker-compose' is available. Install the Docker "
            "Compose plugin, then run setup again");
  EXPECT_EQ(ErrorMessage("E9003"), "Permission denied");
  EXPECT_EQ(CodedError("E5005").message().rfind("[E5005] The new credentials did not", 0), 0u);
}

}  // namespace
}  // namespace varo
