// Decoding helpers for the service's JSON answers beyond the shared ones:
// integer fields and fields of nested objects, keys matched without regard
// to letter case, JSON null leaving the field as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_util.h"

namespace varo::cloud {

// Integer member of a top-level object (a JSON number without fraction).
Error DecodeIntegerField(const JsonMembers& members, std::string_view key, long long& out);

// Members of a nested object value, in order.
Result<JsonMembers> ObjectMembers(const OrderedJson& value);

// A string member that may be absent or null (nullopt), else a string.
Error DecodeOptionalStringField(const JsonMembers& members, std::string_view key, std::optional<std::string>& out);

}  // namespace varo::cloud
