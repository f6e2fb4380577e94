// JSON helpers shared by every module: reading objects whose keys are
// matched without regard to letter case (the last of several folding keys
// wins), strict typed field decoding, and writing indented JSON the way the
// node and its tools expect it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varo {

using OrderedJson = nlohmann::ordered_json;

// The members of a top-level JSON object in document order, duplicates kept.
using JsonMembers = std::vector<std::pair<std::string, OrderedJson>>;

// Parses `text` as one JSON object. Errors for invalid JSON and for any
// other top-level value ("json: cannot unmarshal <kind> into object").
Result<JsonMembers> ParseJsonObject(std::string_view text);

// The value of the last member whose key equals `key` ignoring ASCII case,
// or nullptr.
const OrderedJson* FindMemberFold(const JsonMembers& members, std::string_view key);

// Strict typed field decoding: every member whose key folds to `key` is
// applied in document order (so the last one wins); JSON null leaves `out` as
// it is; another JSON type is an error naming the field.
Error DecodeStringField(const JsonMembers& members, std::string_view key, std::string& out);
Error DecodeBoolField(const JsonMembers& members, std::string_view key, bool& out);

// Indented JSON (two spaces, "key": value), no final line break, with "<",
// ">", "&", U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028,
// \u2029 and invalid UTF-8 replaced by U+FFFD.
std::string MarshalIndent(const OrderedJson& value);

// Lower-cases ASCII letters.
std::string AsciiLower(std::string_view s);

}  // namespace varo
