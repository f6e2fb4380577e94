// Whether a path may be an install root. The program runs as root and the
// node's privileged agent runs what the root's files name, so a root is
// accepted only in its normal form, never as "/" or a system directory, and
// only where nobody but root can change what is in it.
#pragma once

#include <string>

#include "core/error.h"

namespace varo {

// Empty when `root` can be an install root: an absolute path in normal form
// (no "." or ".." parts, no repeated or trailing "/"), without control
// characters and without ":" (the Compose file names it in bind mounts,
// where ":" separates host and container path), and neither "/" nor a
// system directory. Otherwise why not. Looks at no file.
Error CheckInstallRoot(const std::string& root);

// An install location as the operator wrote it, in normal form ("." and
// ".." parts resolved as written, repeated and trailing "/" dropped), when
// the result passes CheckInstallRoot; otherwise why not.
Result<std::string> NormaliseInstallLocation(const std::string& location);

// Empty when nobody but root can change what is in `root`: the root, if it
// exists, is a directory owned by root and not writable by group or others;
// every existing directory above it (as written and where its links lead)
// is not writable by group or others unless it has the sticky bit; every
// link on the way belongs to root; and where the links lead passes
// CheckResolvedInstallRoot. A missing root is fine: the install creates it
// and its missing parents, root-owned, 0755. Otherwise which directory and
// why.
Error CheckInstallRootOwnership(const std::string& root);

// Empty when the directory that `root` really names, its links on the way
// followed (the deepest part that exists resolved, the rest as written),
// passes CheckInstallRoot too: a root-owned link such as /tmp/x -> /etc
// would otherwise let the install write, and the removal delete, the
// node's names there. Otherwise why not.
Error CheckResolvedInstallRoot(const std::string& root);

}  // namespace varo
