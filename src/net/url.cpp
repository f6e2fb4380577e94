#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "core/json_util.h"

namespace varo::net {
namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a hex digit, which CheckEscapes has made sure of for QueryUnescape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent escapes in raw text must be complete.
Error CheckEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // An escape cut off by the end is bad too: for "a%4" the message quotes "%4".
    if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
      std::string bad(s.substr(i, std::min<std::size_t>(3, s.size() - i)));
      return Error("invalid URL escape \"" + bad + "\"");
    }
  }
  return Error();
}

// Removes "." and ".." segments (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(const std::string& path) {
  // Works as a stack of segments: "/a/b/../c" pushes a and b, drops b at "..", then pushes c,
  // giving "/a/c". Empty segments are kept, so double slashes survive.
  std::vector<std::string> out;
  bool absolute = !path.empty() && path[0] == '/';
  std::string rest = absolute ? path.substr(1) : path;
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rest.find('/', start);
    segs.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  bool trailing = false;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const std::string& s = segs[k];
    bool last = k + 1 == segs.size();
    if (s == ".") {
      trailing = last;
      continue;
    }
    if (s == "..") {
      // With nothing left to drop, ".." has no effect: "/../x" becomes "/x".
      if (!out.empty()) out.pop_back();
      trailing = last;
      continue;
    }
    out.push_back(s);
    trailing = false;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  // A final "." or ".." names a directory, so "/a/b/.." becomes "/a/"; a result that is already
  // "/" gets no second slash.
  if (trailing && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

// The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c". A base
// with a host but no path counts as "/".
std::string MergePaths(const Url& base, const std::string& refPath) {
  if (!base.host.empty() && base.path.empty()) return "/" + refPath;
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

std::string Url::Hostname() const {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    // "[::1]:8080" gives "::1", without the brackets.
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string Url::Port() const {
  std::size_t close = host.rfind(']');
  std::size_t colon = host.rfind(':');
  // A colon left of "]" belongs to the IPv6 address, so "[::1]" has no port.
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) return "";
  return host.substr(colon + 1);
}

bool SameOrigin(const Url& a, const Url& b) {
  auto port = [](const Url& u) {
    std::string p = u.Port();
    if (p.empty()) return std::string(u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "");
    return p;
  };
  return a.scheme == b.scheme && AsciiLower(a.Hostname()) == AsciiLower(b.Hostname()) && port(a) == port(b);
}

std::string Url::String() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (!scheme.empty() || !host.empty()) {
    s += "//";
    if (!userinfo.empty()) s += userinfo + "@";
    s += host;
  }
  // Without this slash, a path such as "x" would run into the host name when read back.
  if (!host.empty() && !path.empty() && path[0] != '/') s += '/';
  s += path;
  // `hasQuery` preserves a bare "?" that has nothing after it.
  if (hasQuery || !rawQuery.empty()) s += "?" + rawQuery;
  if (!fragment.empty()) s += "#" + fragment;
  return s;
}

Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return Error("parse \"" + std::string(text) + "\": net/url: invalid control character in URL");
    }
  }
  auto fail = [&](const std::string& why) { return Error("parse \"" + std::string(text) + "\": " + why); };
  Url u;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // Scheme: letters, digits, "+", "-", "." before the first ":", starting
  // with a letter.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = AsciiLower(std::string(rest.substr(0, i)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    u.host = std::string(authority);
    for (char c : u.host) {
      if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' || c == '`' || c == '{' ||
          c == '|' || c == '}') {
        return fail("invalid character \"" + std::string(1, c) + "\" in host name");
      }
    }
    std::string port = u.Port();
    if (!port.empty() || (!u.host.empty() && u.host.back() == ':')) {
      if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("invalid port \":" + port + "\" after host");
      }
    }
  } else if (u.scheme.empty()) {
    std::size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  u.path = std::string(rest);
  if (Error e = CheckEscapes(u.path)) return fail(e.message());
  return u;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
    return t;
  }
  if (!ref.host.empty()) {
    t = ref;
    t.scheme = base.scheme;
    t.path = RemoveDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  t.userinfo = base.userinfo;
  t.host = base.host;
  t.fragment = ref.fragment;
  if (ref.path.empty()) {
    t.path = base.path;
    // A reference of just "?" has `hasQuery` set and so replaces the base's query with an empty
    // one.
    t.rawQuery = ref.hasQuery ? ref.rawQuery : base.rawQuery;
    t.hasQuery = ref.hasQuery || base.hasQuery;
    return t;
  }
  t.path = RemoveDotSegments(ref.path[0] == '/' ? ref.path : MergePaths(base, ref.path));
  t.rawQuery = ref.rawQuery;
  t.hasQuery = ref.hasQuery;
  return t;
}

std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into kHex; 0xE9 becomes "%E9".
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) {
  // Checking first lets the loop read two digits after each "%" without testing the length.
  // Decoding is done once: "%2541" gives "%41".
  if (Error e = CheckEscapes(s)) return e;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

QueryValues ParseQuery(std::string_view rawQuery) {
  QueryValues values;
  std::size_t start = 0;
  while (start <= rawQuery.size()) {
    std::size_t amp = rawQuery.find('&', start);
    std::string_view pair = rawQuery.substr(start,
                                            amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      std::size_t eq = pair.find('=');
      auto key = QueryUnescape(pair.substr(0, eq));
      auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (key.ok() && value.ok()) values.emplace_back(std::move(*key), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return values;
}

// The first match wins; a missing key and an empty value both give "".
std::string QueryGet(const QueryValues& values, std::string_view key) {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return "";
}

// The map is sorted by key, so equal fields give equal text: b=2 and a="x y" become "a=x+y&b=2".
std::string EncodeForm(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

}  // namespace varo::net
