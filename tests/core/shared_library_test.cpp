/*
 * Opens real shared libraries from a list of candidate names and binds functions from them. Open
 * tries the names in order, Bind fills a function pointer, and a failed Bind is remembered for
 * BindError, so a caller can bind several functions and check once. The first test needs zlib on
 * the system.
 */
#include "core/shared_library.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(SharedLibrary, OpensTheFirstNameThatLoads) {
  auto lib = SharedLibrary::Open("zlib", {"libvaro-no-such-library.so.9", "libz.so.1"});
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  EXPECT_EQ(lib->soname(), "libz.so.1");

  using Version = const char* (*)();
  Version version = nullptr;
  lib->Bind("zlibVersion", version);
  ASSERT_TRUE(lib->BindError().ok());
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(std::string(version()).starts_with("1.")) << version();
  // The pointer is the named function: crc32 gives the CRC-32 check value.
  using Crc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
  Crc32 crc32 = nullptr;
  lib->Bind("crc32", crc32);
  ASSERT_TRUE(lib->BindError().ok());
  ASSERT_NE(crc32, nullptr);
  EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926ul);

  // Both failed binds leave the pointer null, and the first missing name is the one kept.
  Version missing = nullptr;
  lib->Bind("varo_no_such_function", missing);
  lib->Bind("varo_second_missing_function", missing);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(lib->BindError().message(), "cannot load zlib: missing function varo_no_such_function");
}

TEST(SharedLibrary, NoneLoadsNamesTheFirstReason) {
  auto lib = SharedLibrary::Open("thing", {"libvaro-no-such-library.so.9", "libvaro-other.so.1"});
  ASSERT_FALSE(lib.ok());
  // Only the first candidate's failure is reported; the system-dependent reason after it is not
  // compared.
  EXPECT_EQ(lib.error().message().rfind("cannot load thing: libvaro-no-such-library.so.9: ", 0), 0u)
      << lib.error().message();
}

}  // namespace
}  // namespace varo
