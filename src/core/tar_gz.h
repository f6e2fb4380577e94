// A small writer of .tar.gz archives for files built in memory: POSIX
// (ustar) entries, compressed as a gzip stream of stored deflate blocks.
// Stored blocks do not shrink the data, but every gzip and tar reader takes
// them, and the writer needs no compression library and no external program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// CRC-32 (IEEE 802.3, as gzip uses), continued from `crc`.
std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0);

class TarGzWriter {
 public:
  // Writes to `fd` (borrowed; the caller closes it). `mtime` stamps every
  // entry and the gzip header.
  TarGzWriter(int fd, std::time_t mtime);

  // One regular file, below 8 GiB (larger ones fail). A name over 100 bytes
  // is carried by a POSIX extended header.
  Error AddFile(std::string_view name, std::string_view data, mode_t mode = 0644);
  // One directory entry ("name/").
  Error AddDirectory(std::string_view name, mode_t mode = 0755);
  // The tar end marker, the last deflate block and the gzip trailer.
  Error Finish();

 private:
  Error Header(std::string_view name, std::uint64_t size, mode_t mode, char type);
  Error Feed(std::string_view data);  // into the deflate stream
  Error FlushBlock(bool final);
  Error WriteAll(std::string_view data);

  int fd_;
  std::time_t mtime_;
  std::string pending_;  // data not yet written as a stored block
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool started_ = false;  // gzip header written
  bool finished_ = false;
};

}  // namespace varo
