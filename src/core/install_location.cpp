#include "core/install_location.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace varo {

namespace {

// Directories of the system, and the product's own fixed folders, that are
// never an install root themselves. Their subdirectories can be ("/var/lib/x",
// "/usr/local/node"), except below the kernel's file systems and the system
// agent's folder.
// clang-format off
constexpr std::string_view kSystemDirs[] = {
    "/",          "/bin",          "/boot",          "/dev",           "/etc",           "/home",
    "/lost+found", "/opt",         "/proc",          "/run",           "/sbin",          "/snap",
    "/sys",       "/tmp",          "/usr",           "/var",           "/usr/bin",       "/usr/include",
    "/usr/local", "/usr/local/bin", "/usr/local/sbin", "/usr/sbin",     "/usr/share",     "/usr/src",
    "/var/cache", "/var/lib",      "/var/log",       "/var/mail",      "/var/opt",       "/var/run",
    "/var/spool", "/var/tmp",      "/opt/Morvel",    "/opt/Morvel/system-agent",
    "/var/lib/varo-node-activator", "/var/log/varo-node",
};
// clang-format on
constexpr std::string_view kSystemTrees[] = {"/proc/", "/sys/", "/dev/", "/opt/Morvel/system-agent/"};
// "/lib", "/lib64", "/usr/libx32" and the like.
constexpr std::string_view kLibraryParents[] = {"/", "/usr/"};

bool IsSystemDirectory(std::string_view root) {
  for (auto dir : kSystemDirs) {
    if (root == dir) return true;
  }
  for (auto tree : kSystemTrees) {
    if (root.starts_with(tree)) return true;
  }
  for (auto parent : kLibraryParents) {
    if (!root.starts_with(parent)) continue;
    // "/usr/lib64" fails under "/" (the rest is "usr/lib64") but matches under "/usr/" (the rest
    // is "lib64"). "/usr/lib/x" still has a "/" in the rest, so it stays allowed.
    std::string_view name = root.substr(parent.size());
    if (name.starts_with("lib") && name.find('/') == std::string_view::npos) return true;
  }
  return false;
}

// "/" and the path's parts joined, "." and ".." resolved as written.
std::string NormalForm(std::string_view path) {
  // Views into `path`, so nothing is copied until the join. "/a//b/./../c/" pushes a and b, drops
  // b at "..", pushes c and gives "/a/c".
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to drop is ignored, since the parent of "/" is "/" itself.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// "/", "/a", "/a/b" for "/a/b" (a path in normal form).
std::vector<std::string> DirsDownTo(const std::string& path) {
  std::vector<std::string> dirs = {"/"};
  // Starts at 1 to skip the leading "/", which is already in the list.
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    dirs.push_back(path.substr(0, pos));
  }
  if (path != "/") dirs.push_back(path);
  return dirs;
}

struct Found {
  std::string path;
  struct stat st;
};

// The directories and links of `root` (a path in normal form) as written,
// from "/" down to the deepest one that exists, as lstat finds them.
Result<std::vector<Found>> ExistingDownTo(const std::string& root) {
  std::vector<Found> found;
  for (const std::string& dir : DirsDownTo(root)) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return SystemError("stat", dir, errno);
    }
    found.push_back({dir, st});
  }
  return found;
}

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return SystemError("resolve", path, errno);
  return std::string(buf);
}

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The root itself, or a directory above it, as lstat found it.
Error CheckDirectory(const std::string& dir, const struct stat& st, bool isRoot) {
  const std::string name = QuoteText(dir);
  const unsigned mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) {
    return Error(isRoot ? name + " is not a directory" : name + " above the install location is not a directory");
  }
  if (isRoot) {
    if (st.st_uid != 0) return Error(fmt::format("{} is owned by user {}, not root", name, st.st_uid));
    if (st.st_mode & kWritableByOthers)
      return Error(fmt::format("{} is writable by group or others (mode {:04o})", name, mode));
    return Error();
  }
  if ((st.st_mode & kWritableByOthers) && !(st.st_mode & S_ISVTX)) {
    return Error(
        fmt::format("{} above the install location is writable by group or others without the sticky "
                    "bit (mode {:04o})",
                    name, mode));
  }
  return Error();
}

}  // namespace

Error CheckInstallRoot(const std::string& root) {
  const char* problem = nullptr;
  if (root.empty() || root.front() != '/') problem = "install location must be an absolute path";
  // As unsigned char, the bytes of UTF-8 names are 0x80 and above and pass; as signed values they
  // would count as below 0x20.
  for (unsigned char c : root) {
    if (problem) break;
    if (c < 0x20 || c == 0x7f) problem = "install location must not contain control characters";
    if (c == ':') problem = "install location must not contain \":\"";
  }
  // Must come before the table lookup: "/usr/" is not in the table, but it is stopped here because
  // its normal form is "/usr".
  if (!problem && NormalForm(root) != root) {
    problem = "install location must not contain \".\" or \"..\" parts or a repeated or trailing \"/\"";
  }
  if (!problem && IsSystemDirectory(root)) problem = "install location must not be \"/\" or a system directory";
  if (problem) return Error(std::string(problem) + ": " + QuoteText(root));
  return Error();
}

Result<std::string> NormaliseInstallLocation(const std::string& location) {
  // NormalForm would turn the relative "a/b" into "/a/b", so such input goes to CheckInstallRoot
  // as it is, which refuses it.
  if (location.empty() || location.front() != '/') return CheckInstallRoot(location);
  // The checks see the resolved path, so "/opt/../usr" is refused as "/usr".
  std::string root = NormalForm(location);
  if (Error e = CheckInstallRoot(root)) return e;
  return root;
}

Error CheckInstallRootOwnership(const std::string& root) {
  // The path as written: its directories and links, down to the deepest
  // one that exists.
  auto found = ExistingDownTo(root);
  if (!found.ok()) return found.error();
  for (const auto& [dir, st] : *found) {
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) {
        return Error(
            fmt::format("{} on the way to the install location is a link owned by user {}", QuoteText(dir), st.st_uid));
      }
      continue;
    }
    if (Error e = CheckDirectory(dir, st, dir == root)) return e;
  }
  const std::string deepest = found->back().path;
  // Where the links lead: the directories that are really used.
  auto real = RealPath(deepest);
  if (!real.ok()) return real.error();
  for (const std::string& dir : DirsDownTo(*real)) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return SystemError("stat", dir, errno);
    if (Error e = CheckDirectory(dir, st, deepest == root && dir == *real)) return e;
  }
  return CheckResolvedInstallRoot(root);
}

Error CheckResolvedInstallRoot(const std::string& root) {
  if (Error e = CheckInstallRoot(root)) return e;
  auto found = ExistingDownTo(root);
  if (!found.ok()) return found.error();
  const std::string deepest = found->back().path;
  auto real = RealPath(deepest);
  if (!real.ok()) return real.error();
  // The part below the deepest existing directory, "" or "/name...".
  const std::string rest = deepest == "/" ? root : root.substr(deepest.size());
  std::string resolved = (*real == "/" ? std::string() : *real) + (rest == "/" ? std::string() : rest);
  if (resolved.empty()) resolved = "/";
  if (resolved != root && IsSystemDirectory(resolved)) {
    return Error(fmt::format("install location {} leads to \"/\" or a system directory: {}", QuoteText(root),
                             QuoteText(resolved)));
  }
  return Error();
}

}  // namespace varo
