// JSON helpers shared by every module: reading documents of bounded depth,
// objects whose keys are matched without regard to letter case (the last of
// several folding keys wins), strict typed field decoding, and writing
// indented JSON the way the node and its tools expect it.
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

// Deepest nesting of arrays and objects accepted in any document read. The
// parser's values are copied and compared recursively, so a document of a
// million nested arrays would otherwise exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// Fails with "parse error at line L, column C: nesting depth exceeds 64"
// when `text` opens more than kMaxJsonDepth arrays and objects at once
// (brackets inside strings do not count). One cheap pass; every JSON reader
// runs it before the parser sees the text.
Error CheckJsonDepth(std::string_view text);

// Parses `text` as one JSON value of any kind, within the depth bound.
// Errors carry the parser's message ("parse error at line 1, column 2: ...").
Result<OrderedJson> ParseJson(std::string_view text);

// Parses `text` as one JSON object within the depth bound. Errors for invalid JSON and for any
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

// JSON for a terminal or a script's log (`indent` as in dump): invalid UTF-8
// replaced by U+FFFD, and every control character escaped, not only the C0
// ones the JSON grammar demands: DEL and the C1 controls (U+0080 to U+009F,
// which terminals act on) as \u007f, \u0080 ... \u009f.
std::string DumpJsonControlsEscaped(const OrderedJson& value, int indent);

// Lower-cases ASCII letters.
std::string AsciiLower(std::string_view s);

}  // namespace varo
