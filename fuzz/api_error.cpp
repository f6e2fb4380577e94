// Bodies of the cloud service's answers as the client reads them for the
// operator and the debug log: the error message extraction, the password
// masking of recorded requests and the debug log's JSON indenter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/core_api_client.h"
#include "cloud/debug_log_file.h"
#include "cloud/masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)varo::cloud::extractAPIErrorMessage(text);
  (void)varo::cloud::maskPassword(text);
  (void)varo::cloud::formatJSON(text);
  return 0;
}
