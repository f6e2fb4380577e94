/*
 * Turns manifest bytes into a KitManifest and back, and maps machine names to Docker's.
 * ParseKitManifest works inwards: size limit, JSON syntax and duplicate keys, format version, the
 * exact set of keys, then each value, stopping at the first error. CheckKeys must run on an object
 * before its fields are fetched, since the later code takes their presence for granted.
 * SerializeKitManifest checks nothing itself; a caller that needs a valid result parses it again,
 * as WriteKit does.
 */
#include "kit/manifest.h"

#include <sys/utsname.h>

#include <set>

#include "core/json_util.h"

namespace varo {

namespace {

using Json = OrderedJson;

constexpr std::size_t kMaxTextField = 256;

bool IsLowerHex(std::string_view s, std::size_t n) {
  // The length is compared first, so a short or long string is refused even if all its characters
  // are hex digits.
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Empty text has no wrong character but is still not a number, hence this last test.
  return !s.empty();
}

// "YYYY-MM-DDTHH:MM:SSZ" with fields in range: the one form the writer
// produces, so nothing else is accepted.
bool IsRfc3339Utc(std::string_view s) {
  // The length test comes first so that the fixed positions after it can be indexed and cut
  // without running past the end.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') {
    return false;
  }
  auto num = [&](std::size_t at, std::size_t len, int lo, int hi) {
    std::string_view part = s.substr(at, len);
    if (!IsDigits(part)) return false;
    // IsDigits has already ruled out signs, spaces and empty text, and a part has at most four
    // digits, so std::stoi can neither throw nor overflow.
    int v = std::stoi(std::string(part));
    return v >= lo && v <= hi;
  };
  // Seconds may reach 60 to admit a leap second, as in 23:59:60.
  return num(0, 4, 0, 9999) && num(5, 2, 1, 12) && num(8, 2, 1, 31) && num(11, 2, 0, 23) && num(14, 2, 0, 59) &&
         num(17, 2, 0, 60);
}

// Printable ASCII only: the fields are shown to operators and in JSON output.
bool IsPrintableText(std::string_view s) {
  if (s.empty() || s.size() > kMaxTextField) return false;
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative. Here
  // they compare above 0x7e, so the UTF-8 bytes of an accented letter are refused.
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Checks that an object has exactly the keys `keys`; `where` names it.
Error CheckKeys(const Json& obj, const std::set<std::string_view>& keys, const std::string& where) {
  if (!obj.is_object()) return Error(where + " is not an object");
  // Checks both directions, extra keys first and missing ones second. Once it succeeds, `at` on
  // any of `keys` cannot throw.
  for (const auto& [key, value] : obj.items()) {
    if (!keys.count(key)) return Error(where + ": unknown field " + QuoteText(key));
  }
  for (std::string_view key : keys) {
    if (!obj.contains(key)) return Error(where + ": field \"" + std::string(key) + "\" is missing");
  }
  return Error();
}

Result<std::string> TextField(const Json& obj, std::string_view key, const std::string& where) {
  // `at` throws for a missing key, so CheckKeys must have passed for this object.
  const Json& v = obj.at(key);
  if (!v.is_string()) return Error(where + ": field \"" + std::string(key) + "\" is not a string");
  std::string s = v.get<std::string>();
  if (!IsPrintableText(s)) {
    return Error(where + ": field \"" + std::string(key) + "\" must be 1 to 256 printable ASCII characters");
  }
  return s;
}

Error Invalid(const std::string& where, std::string_view key, std::string_view what) {
  return Error(where + ": field \"" + std::string(key) + "\" " + std::string(what));
}

// The JSON text as one object, refusing a key that appears twice in any
// object: the parser would otherwise keep one of them silently, and two
// readers of the same signed bytes could then see different manifests.
Result<Json> ParseWithoutDuplicateKeys(std::string_view bytes) {
  if (Error e = CheckJsonDepth(bytes)) return e;
  // A stack with one set of keys for each object now open, so only keys of the same object clash.
  // {"a":{"x":1},"b":{"x":2}} passes, while {"a":1,"a":2} records "a". Arrays need no entry, as
  // they have no keys.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    if (ev == E::object_start) {
      open.emplace_back();
    } else if (ev == E::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (ev == E::key && !open.empty()) {
      std::string key = parsed.get<std::string>();
      // Only the first duplicate is kept, and parsing goes on. A syntax error later in the text is
      // therefore reported in its place.
      if (!open.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    // Returning true keeps the parsed value; false would make the parser drop it from the result.
    return true;
  };
  Json root;
  try {
    root = Json::parse(bytes.begin(), bytes.end(), cb);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library puts a bracketed identifier before its message, as in
    // "[json.exception.parse_error.101] parse error"; only the text after it is kept.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return Error(what);
  }
  if (!duplicate.empty()) return Error("duplicate field " + QuoteText(duplicate));
  if (!root.is_object()) return Error("not a JSON object");
  return root;
}

Result<KitImage> ParseImage(const Json& v, const std::string& where) {
  if (Error e = CheckKeys(v, {"name", "id"}, where)) return e;
  KitImage image;
  auto name = TextField(v, "name", where);
  if (!name) return name.error();
  auto id = TextField(v, "id", where);
  if (!id) return id.error();
  // "sha256:" is seven characters long. The prefix is tested first, so substr(7) never starts
  // beyond the end of the string.
  if (id->rfind("sha256:", 0) != 0 || !IsLowerHex(std::string_view(*id).substr(7), 64)) {
    return Invalid(where, "id", "is not \"sha256:\" and 64 lower-case hex digits");
  }
  image.name = std::move(*name);
  image.id = std::move(*id);
  return image;
}

Result<KitMember> ParseMember(const Json& v, const std::string& where) {
  if (Error e = CheckKeys(v, {"name", "size", "sha256"}, where)) return e;
  KitMember member;
  const Json& name = v.at("name");
  if (!name.is_string() || !IsPlainKitMemberName(name.get<std::string>())) {
    return Invalid(where, "name", "is not a plain file name");
  }
  member.name = name.get<std::string>();
  // Both names pass the plain-name test, so they need a refusal of their own: these two are not
  // covered by the member list.
  if (member.name == kKitManifestName || member.name == kKitSignatureName) {
    return Invalid(where, "name", "names the manifest or its signature");
  }
  const Json& size = v.at("size");
  // The parser stores a number as unsigned only if it is a non-negative integer that fits 64 bits.
  // So -1, 1.5 and 18446744073709551616 are all refused here, and the conversion below loses
  // nothing.
  if (!size.is_number_unsigned()) return Invalid(where, "size", "is not a whole number of bytes");
  member.size = size.get<std::uint64_t>();
  const Json& sha = v.at("sha256");
  if (!sha.is_string() || !IsLowerHex(sha.get<std::string>(), 64)) {
    return Invalid(where, "sha256", "is not 64 lower-case hex digits");
  }
  member.sha256 = sha.get<std::string>();
  return member;
}

}  // namespace

const KitMember* KitManifest::FindMember(std::string_view name) const {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

bool IsPlainKitMemberName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    // The slash is not in this set, so a name can never lead into a directory.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

Result<KitManifest> ParseKitManifest(std::string_view bytes) {
  if (bytes.size() > kMaxKitManifestSize) {
    return Error("manifest is " + std::to_string(bytes.size()) + " bytes, more than the " +
                 std::to_string(kMaxKitManifestSize) + " allowed");
  }
  auto root = ParseWithoutDuplicateKeys(bytes);
  if (!root) return root.error().Wrap("manifest");
  const std::string where = "manifest";
  // The version first: a later format may have other fields, and saying
  // "unknown format version" is more use than "unknown field".
  const Json* version = root->contains("formatVersion") ? &root->at("formatVersion") : nullptr;
  if (!version) return Error("manifest: field \"formatVersion\" is missing");
  // A version written as 1.0 is a floating-point number to the parser and is refused, although its
  // value equals 1.
  if (!version->is_number_integer()) return Invalid(where, "formatVersion", "is not a whole number");
  if (*version != kKitFormatVersion) {
    return Error("manifest: unknown kit format version " + version->dump() + " (this program reads version " +
                 std::to_string(kKitFormatVersion) + ")");
  }
  if (Error e = CheckKeys(*root,
                          {"formatVersion", "nodeVersion", "activatorVersion", "architecture", "created", "images",
                           "members"},
                          where)) {
    return e;
  }
  // formatVersion is not copied from the JSON: its default is kKitFormatVersion, and any other
  // value has been refused above.
  KitManifest m;
  // Pairs each key with the field it fills; the order decides which bad field is reported first.
  // The first pair spells out its type because the bare braces after it give the compiler nothing
  // to deduce from.
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"nodeVersion", &m.nodeVersion},
                          {"activatorVersion", &m.activatorVersion},
                          {"architecture", &m.architecture},
                          {"created", &m.created}}) {
    auto text = TextField(*root, key, where);
    if (!text) return text.error();
    *out = std::move(*text);
  }
  // TextField has already refused empty text, so at least one character is tested. The underscore
  // makes "x86_64" fail here, while "amd64" passes.
  for (char c : m.architecture) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return Invalid(where, "architecture", "is not an architecture name such as \"amd64\"");
    }
  }
  if (!IsRfc3339Utc(m.created)) return Invalid(where, "created", "is not a UTC time such as 2027-01-03T12:00:00Z");

  const Json& images = root->at("images");
  if (!images.is_array() || images.empty()) return Invalid(where, "images", "is not a non-empty array");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto image = ParseImage(images[i], "manifest: images[" + std::to_string(i) + "]");
    if (!image) return image.error();
    if (!seen.insert(image->name).second)
      return Error("manifest: image " + QuoteText(image->name) + " is listed twice");
    m.images.push_back(std::move(*image));
  }

  const Json& members = root->at("members");
  if (!members.is_array()) return Invalid(where, "members", "is not an array");
  // Image and member names are separate sets, so the same text may appear once in each.
  seen.clear();
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto member = ParseMember(members[i], "manifest: members[" + std::to_string(i) + "]");
    if (!member) return member.error();
    if (!seen.insert(member->name).second) return Error("manifest: member " + member->name + " is listed twice");
    m.members.push_back(std::move(*member));
  }
  // An empty `members` array gets through the checks above and is refused here.
  if (!m.FindMember(kKitImagesName)) {
    return Error("manifest: no member " + std::string(kKitImagesName) + " is listed");
  }
  return m;
}

std::string SerializeKitManifest(const KitManifest& manifest) {
  // Json keeps keys in the order they are inserted, so the order of these assignments is part of
  // the signed bytes. Moving one gives different bytes for the same record, which an existing
  // signature would no longer match.
  Json root = Json::object();
  root["formatVersion"] = manifest.formatVersion;
  root["nodeVersion"] = manifest.nodeVersion;
  root["activatorVersion"] = manifest.activatorVersion;
  root["architecture"] = manifest.architecture;
  root["created"] = manifest.created;
  root["images"] = Json::array();
  for (const auto& image : manifest.images) {
    Json entry = Json::object();
    entry["name"] = image.name;
    entry["id"] = image.id;
    root["images"].push_back(std::move(entry));
  }
  // Assigned before the loop so that an empty list comes out as [] and not as null, which
  // ParseKitManifest would refuse as not an array.
  root["members"] = Json::array();
  for (const auto& member : manifest.members) {
    Json entry = Json::object();
    entry["name"] = member.name;
    entry["size"] = member.size;
    entry["sha256"] = member.sha256;
    root["members"].push_back(std::move(entry));
  }
  return MarshalIndent(root) + "\n";
}

std::string DockerArchitecture(std::string_view machine) {
  if (machine == "x86_64") return "amd64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  // Only the armv7 family is folded into "arm"; "armv6l", for one, falls through unchanged, as
  // does a name already in Docker's form such as "amd64".
  if (machine.rfind("armv7", 0) == 0) return "arm";
  return std::string(machine);
}

std::string HostDockerArchitecture() {
  struct utsname u {};
  // Failure is returned as an ordinary name and not as an error, so a caller sees it only as an
  // architecture that equals neither "amd64" nor "arm64".
  if (::uname(&u) != 0) return "unknown";
  return DockerArchitecture(u.machine);
}

}  // namespace varo
