// File-system helpers shared by every module, with errors worded
// "op path: reason" ("open /x: no such file or directory").
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// Reads a whole file. `max_bytes` guards against unbounded reads; larger
// files fail with "read path: file too large".
Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes = std::size_t(1) << 30);

// Reads a whole regular file of at most `max_bytes`, for files an operator
// names. Anything else fails at once, without reading: a directory ("read
// path: is a directory"), a device, FIFO or socket ("read path: not a regular
// file"; a FIFO is opened without waiting for a writer), and a larger file
// ("read path: file too large").
Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// ReadRegularFile for the files in the node's own directories, which the
// agent's container (or whoever can write them) may replace: a symbolic link
// at the path is refused too ("open path: is a symbolic link"), so a link
// planted there never makes the program read a file elsewhere.
Result<std::string> ReadNodeFile(const std::string& path, std::size_t max_bytes);
// What an open descriptor reads to its end, at most `max_bytes` (more is an
// error); `path` names it in errors.
Result<std::string> ReadOpenDescriptor(int fd, const std::string& path, std::size_t max_bytes);

// Creates a directory and its missing parents with `mode` (before umask).
// An existing directory is success; an existing non-directory is an error.
Error MkdirAll(const std::string& path, mode_t mode = 0755);

// How the durable writer treats the path and what is already there.
struct WriteOptions {
  // When given, the directory is not flushed by the write: it is added to
  // the set, and the caller flushes each directory in it once with
  // SyncDirectory after its last write (many files in one directory then
  // cost one directory flush).
  std::set<std::string>* pending_dirs = nullptr;
  // A symbolic link at the path is followed and its target replaced. Only
  // for host files outside the node's directories, where a link is the
  // administrator's own; otherwise the link itself is replaced by the new
  // file and nothing is ever written through it.
  bool follow_link = false;
  // The file has exactly `mode` from the moment it is created, whatever the
  // umask and the old file's mode (credentials are never readable by others,
  // not even for a moment).
  bool exact_mode = false;
};

// Writes `data` to `path` durably: the bytes go to a temporary file created
// exclusively in the same directory, which is flushed to storage and renamed
// over the path, and the directory is flushed, so a crash at any moment
// leaves either the old or the new content, never a torn file. A new file
// gets `mode` reduced by the umask; an existing regular file keeps its mode
// and owner. Whatever else is at the path (a symbolic link, a FIFO) is
// replaced by the new file unless `options.follow_link` says otherwise.
Error WriteFileWithSync(const std::string& path, std::string_view data, mode_t mode, const WriteOptions& options = {});
// The same, with the content written by `fill` into the temporary file's
// descriptor; an error from `fill` is returned as it is and the target is
// left untouched.
Error WriteFileWithSyncFrom(const std::string& path, mode_t mode, const std::function<Error(int fd)>& fill,
                            const WriteOptions& options = {});

// Flushes a directory's entries (the renames done in it) to storage; best
// effort, as after a single write.
void SyncDirectory(const std::string& dir);

// The directory part of a path ("." when it has none), like dirname(1).
std::string DirName(const std::string& path);
// The last element of a path, like basename(1).
std::string BaseName(const std::string& path);

bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);

}  // namespace varo
