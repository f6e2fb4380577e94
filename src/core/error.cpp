#include "core/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace varo {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string s = text ? text : "unknown error";
  // Lower-case the first letter, matching how system errors are quoted in
  // the rest of the program's messages ("no such file or directory").
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string QuoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

Error SystemError(const std::string& op, const std::string& path, int errnum) {
  ErrorKind kind = errnum == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric;
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": " + ErrnoText(errnum);
  return Error(std::move(msg), kind);
}

}  // namespace varo
