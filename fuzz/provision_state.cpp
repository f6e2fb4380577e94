// The provision state file that the node agent writes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto st = varo::ParseProvisionState(text); st.ok()) {
    (void)varo::ProvisionStateLabel(st->state);
    (void)varo::brokerMatchesConn(st->brokerURL, st->natsConnectionURL);
  }
  return 0;
}
