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

Error SystemError(const std::string& op, const std::string& path, int errnum) {
  ErrorKind kind = errnum == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric;
  std::string msg = op;
  if (!path.empty()) msg += " " + path;
  msg += ": " + ErrnoText(errnum);
  return Error(std::move(msg), kind);
}

}  // namespace varo
