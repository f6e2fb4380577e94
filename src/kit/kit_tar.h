// The kit's container: a plain POSIX ustar archive of regular files with
// plain names. The writer makes nothing else, and the reader, which reads
// kits found in an install root that a privileged container can write,
// accepts nothing else: no links, devices, directories or extension headers,
// no paths, no names twice, and no member larger than its caller allows
// (refused from its header, before a byte of it is read).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "proc/fd.h"

namespace varo {

inline constexpr std::size_t kTarBlockSize = 512;

// Writes all of `data` to `fd` (borrowed), retrying short writes.
Error WriteAll(int fd, std::string_view data);

// Opens a file to read as a kit or a kit's input: O_NOFOLLOW (a symbolic
// link at the path is refused, not followed) unless `followLink`, O_NONBLOCK
// (a FIFO never blocks the open) and O_CLOEXEC, then refuses anything but a
// regular file. `size` receives the file's size.
Result<proc::UniqueFd> OpenKitFile(const std::string& path, std::uint64_t& size, bool followLink = false);

// Writes a ustar archive to `fd` (borrowed), every entry a regular file of
// mode 0644 owned by root and stamped `mtime`.
class KitTarWriter {
 public:
  KitTarWriter(int fd, std::time_t mtime) : fd_(fd), mtime_(mtime) {}

  Error AddFile(std::string_view name, std::string_view data);
  // A member of `size` bytes read from `src` (borrowed) to its end; each
  // piece is handed to `observe` (when given) as it is copied. A source
  // that ends early or holds more than `size` bytes is an error.
  Error AddFileFrom(std::string_view name, int src, std::uint64_t size,
                    const std::function<Error(std::string_view)>& observe = {});
  // The end-of-archive marker.
  Error Finish();

 private:
  Error Header(std::string_view name, std::uint64_t size);
  Error Pad(std::uint64_t size);
  int fd_;
  std::time_t mtime_;
  std::set<std::string, std::less<>> names_;
};

struct KitTarEntry {
  std::string name;
  std::uint64_t offset = 0;  // of the data in the archive
  std::uint64_t size = 0;
};

// Reads a ustar archive from `fd` (borrowed) front to back, without seeking,
// so it reads a pipe as well as a file.
class KitTarReader {
 public:
  // `archiveSize`, when known, bounds every member: one that claims to run
  // past it is refused from its header.
  explicit KitTarReader(int fd, std::optional<std::uint64_t> archiveSize = std::nullopt);

  // The next member's header, or nullopt at the end-of-archive marker.
  // Errors: a damaged header (checksum, magic, number fields), any type but
  // a regular file, a name that is not a plain file name or appeared
  // before, a member larger than `maxSize`, and an archive that ends before
  // its marker. The data of the previous member, if not read, is skipped.
  Result<std::optional<KitTarEntry>> Next(std::uint64_t maxSize);
  // The current member's data in pieces of at most `buffer` bytes, each
  // handed to `sink`; its padding is consumed too.
  Error ReadData(const std::function<Error(std::string_view)>& sink, std::size_t buffer);
  // The current member's data whole (callers bound it through Next).
  Result<std::string> ReadAll();

 private:
  Error ReadExact(char* out, std::size_t n);
  Error Skip(std::uint64_t n);
  int fd_;
  std::optional<std::uint64_t> archiveSize_;
  std::uint64_t pos_ = 0;
  std::uint64_t remaining_ = 0;  // data of the current member not yet read
  std::uint64_t padding_ = 0;    // its padding
  bool ended_ = false;
  std::set<std::string, std::less<>> names_;
};

}  // namespace varo
