#include "core/tar_gz.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varo {

namespace {

constexpr std::size_t kTarBlock = 512;
constexpr std::size_t kMaxStored = 65535;  // largest stored deflate block
constexpr std::size_t kNameField = 100;
constexpr std::uint64_t kMaxEntrySize = 077777777777ull;

// Zero bytes that fill an entry's data up to the next tar block.
std::size_t Padding(std::size_t size) { return (kTarBlock - size % kTarBlock) % kTarBlock; }

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An octal number right-aligned in `width` bytes, NUL-terminated.
void PutOctal(char* field, std::size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

}  // namespace

std::uint32_t Crc32(std::string_view data, std::uint32_t crc) {
  crc = ~crc;
  for (unsigned char b : data) crc = kCrcTable[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

TarGzWriter::TarGzWriter(int fd, std::time_t mtime) : fd_(fd), mtime_(mtime) {}

Error TarGzWriter::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("write: " + ErrnoText(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

Error TarGzWriter::FlushBlock(bool final) {
  std::string block;
  const std::size_t len = pending_.size();
  block.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00 (stored); byte-aligned
  block.push_back(static_cast<char>(len & 0xff));
  block.push_back(static_cast<char>(len >> 8));
  block.push_back(static_cast<char>(~len & 0xff));
  block.push_back(static_cast<char>((~len >> 8) & 0xff));
  block += pending_;
  pending_.clear();
  return WriteAll(block);
}

Error TarGzWriter::Feed(std::string_view data) {
  if (!started_) {
    started_ = true;
    // gzip member header: magic, deflate, no flags, mtime, no extra flags, Unix.
    std::string header = {'\x1f', '\x8b', 8, 0};
    PutLE32(header, static_cast<std::uint32_t>(mtime_));
    header += {0, 3};
    if (Error e = WriteAll(header)) return e;
  }
  crc_ = Crc32(data, crc_);
  size_ += data.size();
  while (!data.empty()) {
    std::size_t take = std::min(kMaxStored - pending_.size(), data.size());
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (pending_.size() == kMaxStored) {
      if (Error e = FlushBlock(false)) return e;
    }
  }
  return Error();
}

Error TarGzWriter::Header(std::string_view name, std::uint64_t size, mode_t mode, char type) {
  if (name.empty()) return Error("tar entry without a name");
  // Eleven octal digits hold sizes below 8 GiB; nothing larger is ever
  // bundled, so a larger entry is refused rather than written wrong.
  if (size > kMaxEntrySize) return Error("tar entry too large: " + std::string(name));
  if (name.size() > kNameField) {
    // A longer name goes first in a POSIX extended header ("path"), which
    // every current tar reads; the entry's own field keeps its start.
    std::string record = " path=" + std::string(name) + "\n";
    std::size_t len = record.size() + 1;
    while (std::to_string(len).size() + record.size() != len) ++len;
    record.insert(0, std::to_string(len));
    if (Error e = Header("././@PaxHeader", record.size(), 0644, 'x')) return e;
    if (Error e = Feed(record)) return e;
    if (Error e = Feed(std::string(Padding(record.size()), '\0'))) return e;
    name = name.substr(0, kNameField);
  }
  char h[kTarBlock] = {};
  std::memcpy(h, name.data(), name.size());
  PutOctal(h + 100, 8, mode & 07777);
  PutOctal(h + 108, 8, 0);
  PutOctal(h + 116, 8, 0);
  PutOctal(h + 124, 12, size);
  PutOctal(h + 136, 12, static_cast<unsigned long long>(mtime_));
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memcpy(h + 265, "root", 4);
  std::memcpy(h + 297, "root", 4);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);  // six digits, NUL, then the space kept from above
  h[155] = ' ';
  return Feed(std::string_view(h, kTarBlock));
}

Error TarGzWriter::AddFile(std::string_view name, std::string_view data, mode_t mode) {
  if (Error e = Header(name, data.size(), mode, '0')) return e;
  if (Error e = Feed(data)) return e;
  return Feed(std::string(Padding(data.size()), '\0'));
}

Error TarGzWriter::AddDirectory(std::string_view name, mode_t mode) {
  std::string dir(name);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return Header(dir, 0, mode, '5');
}

Error TarGzWriter::Finish() {
  if (finished_) return Error();
  finished_ = true;
  if (Error e = Feed(std::string(2 * kTarBlock, '\0'))) return e;
  if (Error e = FlushBlock(true)) return e;
  std::string trailer;
  PutLE32(trailer, crc_);
  PutLE32(trailer, static_cast<std::uint32_t>(size_ & 0xffffffffu));
  return WriteAll(trailer);
}

}  // namespace varo
