/*
 * Reads typed values out of parsed JSON objects, reporting a wrong type as an error that names the
 * type found.
 */
#include "cloud/json_fields.h"

namespace varo::cloud {

Error DecodeIntegerField(const JsonMembers& members, std::string_view key, long long& out) {
  const OrderedJson* v = FindMemberFold(members, key);
  if (!v || v->is_null()) return Error();
  // A number written with a fraction or exponent, such as 3.0, is stored as floating point and is
  // rejected here.
  if (!v->is_number_integer()) {
    return Error("json: cannot unmarshal " + std::string(v->type_name()) + " into field " + std::string(key) +
                 " of type int");
  }
  out = v->get<long long>();
  return Error();
}

Result<JsonMembers> ObjectMembers(const OrderedJson& value) {
  if (!value.is_object()) {
    return Error("json: cannot unmarshal " + std::string(value.type_name()) + " into object");
  }
  JsonMembers members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), it.value());
  return members;
}

Error DecodeOptionalStringField(const JsonMembers& members, std::string_view key, std::optional<std::string>& out) {
  const OrderedJson* v = FindMemberFold(members, key);
  if (!v || v->is_null()) {
    out.reset();
    return Error();
  }
  // Decoding into a local keeps `out` unchanged when the member is not a string.
  std::string s;
  if (Error e = DecodeStringField(members, key, s)) return e;
  out = std::move(s);
  return Error();
}

}  // namespace varo::cloud
