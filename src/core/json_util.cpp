#include "core/json_util.h"

#include <algorithm>
#include <cctype>

namespace varo {

namespace {

std::string KindName(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::array: return "array";
    case OrderedJson::value_t::boolean: return "bool";
    case OrderedJson::value_t::string: return "string";
    case OrderedJson::value_t::null: return "null";
    case OrderedJson::value_t::object: return "object";
    default: return "number";
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Error CheckJsonDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return Error("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                     ": nesting depth exceeds " + std::to_string(kMaxJsonDepth));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Error();
}

namespace {

// The parser's message without its "[json.exception.parse_error.101] " tag.
Error ParseFailure(const OrderedJson::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
  return Error(what);
}

}  // namespace

Result<OrderedJson> ParseJson(std::string_view text) {
  if (Error e = CheckJsonDepth(text)) return e;
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const OrderedJson::exception& e) {
    return ParseFailure(e);
  }
}

Result<JsonMembers> ParseJsonObject(std::string_view text) {
  if (Error e = CheckJsonDepth(text)) return e;
  JsonMembers members;
  std::string pending_key;
  // The parser callback sees top-level keys and values in document order,
  // before duplicate keys are merged into one member.
  auto cb = [&](int depth, OrderedJson::parse_event_t ev, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    if (depth == 1 && ev == E::key) {
      pending_key = parsed.get<std::string>();
    } else if (depth == 1 && (ev == E::value || ev == E::object_end || ev == E::array_end)) {
      members.emplace_back(pending_key, parsed);
    }
    return true;
  };
  OrderedJson root;
  try {
    root = OrderedJson::parse(text.begin(), text.end(), cb);
  } catch (const OrderedJson::exception& e) {
    return ParseFailure(e);
  }
  if (!root.is_object()) {
    return Error("json: cannot unmarshal " + KindName(root) + " into object");
  }
  return members;
}

const OrderedJson* FindMemberFold(const JsonMembers& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (EqualFold(it->first, key)) return &it->second;
  }
  return nullptr;
}

namespace {

// Applies every member whose key folds to `key`, in document order, the way
// a JSON decoder fills a record field: null leaves the value as it is, a
// value of the wrong type is an error.
template <class T>
Error DecodeField(const JsonMembers& members, std::string_view key, T& out, bool (OrderedJson::*is)() const noexcept,
                  const char* type_name) {
  for (const auto& [name, v] : members) {
    if (!EqualFold(name, key) || v.is_null()) continue;
    if (!(v.*is)()) {
      return Error("json: cannot unmarshal " + KindName(v) + " into field " + std::string(key) + " of type " +
                   type_name);
    }
    out = v.template get<T>();
  }
  return Error();
}

}  // namespace

Error DecodeStringField(const JsonMembers& members, std::string_view key, std::string& out) {
  return DecodeField(members, key, out, &OrderedJson::is_string, "string");
}

Error DecodeBoolField(const JsonMembers& members, std::string_view key, bool& out) {
  return DecodeField(members, key, out, &OrderedJson::is_boolean, "bool");
}

std::string DumpJsonControlsEscaped(const OrderedJson& value, int indent) {
  // The dump escapes C0 controls itself. DEL and the two-byte UTF-8 forms
  // of the C1 controls (C2 80 to C2 9F) can only occur inside strings, so a
  // plain scan of the dumped text is safe.
  const std::string raw = value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == 0x7f) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) <= 0x9F) {
      const auto low = static_cast<unsigned char>(raw[++i]);
      out += "\\u00";
      out += "0123456789abcdef"[low >> 4];
      out += "0123456789abcdef"[low & 0xF];
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::string MarshalIndent(const OrderedJson& value) {
  const std::string raw = value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  // These characters can only occur inside strings, so a plain scan is safe.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace varo
