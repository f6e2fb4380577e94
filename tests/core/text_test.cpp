#include "core/text.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(TextTest, TrimSpaceRemovesOnlySurroundingWhiteSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},   {" \t\r\n\v\f", ""},        {"  a b  ", "a b"}, {"\tline\r\n", "line"},
      {"x", "x"}, {"\xc2\xa0x", "\xc2\xa0x"},  // a no-break space is not white space here
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varo
