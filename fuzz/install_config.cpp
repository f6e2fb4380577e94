// The automated-install file and the shared JSON object reader behind it,
// with the indented writer fed whatever the reader accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_util.h"
#include "core/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)varo::ParseInstallConfig(text);
  (void)varo::ParseMasterKeyDto(text);
  if (auto members = varo::ParseJsonObject(text); members.ok()) {
    varo::OrderedJson object = varo::OrderedJson::object();
    for (const auto& [key, value] : *members) object[key] = value;
    (void)varo::MarshalIndent(object);
  }
  return 0;
}
