// Small helpers the monitor's writers share: whole writes to a descriptor
// and cutting text at a byte bound.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace varo {

// write(2) until all of `data` is written; false with errno set on failure.
inline bool WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `text` cut to at most `max` bytes without splitting a UTF-8 sequence.
inline std::string_view CutUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace varo
