/*
 * Writes and reads a narrow form of ustar archive as a stream of 512-byte blocks. The writer emits
 * a header, the data and zero padding for each member, and Finish must come last to add the end
 * marker. The reader alternates Next with an optional ReadData or ReadAll; pos_, remaining_ and
 * padding_ record where it stands, so Next can step over whatever was left unread. Both sides keep
 * the set of names used so far to refuse duplicates. After an error the stream may stand in the
 * middle of a member.
 */
#include "kit/kit_tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/kit_hash.h"
#include "kit/manifest.h"

namespace varo {

namespace {

// The ustar header fields the kit uses: offset and length.
struct Field {
  std::size_t at;
  std::size_t len;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 8};  // "ustar\0" "00", or GNU's "ustar  \0"
constexpr Field kUname{265, 32};
constexpr Field kGname{297, 32};
constexpr Field kPrefix{345, 155};

// Eleven octal digits: members below 8 GiB.
constexpr std::uint64_t kMaxMemberSize = 077777777777ull;

// 1000 bytes need 512 - 488 = 24 bytes of padding. The outer modulo turns 512 into 0 for a size
// that already fills its blocks.
std::uint64_t PaddingOf(std::uint64_t size) { return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize; }

std::string_view FieldText(const char* h, Field f) {
  std::string_view raw(h + f.at, f.len);
  // A field filled to its last byte has no NUL; find then returns npos and min cuts that down to
  // the field's length.
  return raw.substr(0, std::min(raw.find('\0'), raw.size()));
}

// An octal number field: optional leading spaces, octal digits, then NULs
// or spaces only. Base-256 numbers (a high first bit) are not accepted.
std::optional<std::uint64_t> OctalField(const char* h, Field f) {
  std::string_view raw(h + f.at, f.len);
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++i, ++digits) {
    // Tested before the multiplication, since a larger value would lose its top bits when
    // multiplied by 8.
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(raw[i] - '0');
  }
  // A blank field is an error, not zero.
  if (digits == 0) return std::nullopt;
  for (; i < raw.size(); ++i) {
    if (raw[i] != '\0' && raw[i] != ' ') return std::nullopt;
  }
  return v;
}

// Fills from the last digit backwards: 0644 in an 8-byte field becomes "0000644" and a NUL. Bits
// that don't fit are dropped silently, so callers have to bound the value first.
void PutOctalField(char* h, Field f, std::uint64_t v) {
  // len-1 digits, then the NUL already there.
  for (std::size_t i = f.len - 1; i-- > 0; v >>= 3) h[f.at + i] = static_cast<char>('0' + (v & 7));
}

// The checksum field counts as eight spaces whatever it holds, so the writer, which has not filled
// it yet, and the reader, which finds it filled, reach the same sum. The sum is at most 512 * 255
// = 130560, which fits in six octal digits.
unsigned HeaderSum(const char* h) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlockSize; ++i) {
    bool inChecksum = i >= kChecksum.at && i < kChecksum.at + kChecksum.len;
    sum += inChecksum ? unsigned(' ') : static_cast<unsigned char>(h[i]);
  }
  return sum;
}

std::string TypeName(char type) {
  switch (type) {
    case '1': return "a hard link";
    case '2': return "a symbolic link";
    case '3': return "a character device";
    case '4': return "a block device";
    case '5': return "a directory";
    case '6': return "a FIFO";
    case 'x':
    case 'g': return "a pax extended header";
    case 'L':
    case 'K': return "a GNU long-name header";
    default: return "an entry of type " + QuoteText(std::string_view(&type, 1));
  }
}

}  // namespace

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO; retrying it could loop
    // forever.
    if (n <= 0) return Error("write: " + ErrnoText(n < 0 ? errno : EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

Result<proc::UniqueFd> OpenKitFile(const std::string& path, std::uint64_t& size, bool followLink) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  proc::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    // errno is saved at once because building the message could change it.
    int err = errno;
    if (err == ELOOP && !followLink) return Error("open " + QuoteText(path) + ": is a symbolic link");
    return SystemError("open", path, err);
  }
  struct stat st {};
  // The check runs on the open descriptor and not on the path, so the file examined is the one
  // that will be read even if the path is replaced meanwhile. `size` is set only on success.
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + QuoteText(path) + ": not a regular file");
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Checks the member and writes its header block. The name is recorded before the size check, so a
// name refused for its size still counts as used.
Error KitTarWriter::Header(std::string_view name, std::uint64_t size) {
  if (!IsPlainKitMemberName(name)) return Error("tar member " + QuoteText(name) + " is not a plain file name");
  if (!names_.insert(std::string(name)).second) return Error("tar member " + std::string(name) + " is added twice");
  if (size > kMaxMemberSize) return Error("tar member " + std::string(name) + " is 8 GiB or larger");
  char h[kTarBlockSize] = {};
  std::memcpy(h + kName.at, name.data(), name.size());
  PutOctalField(h, kMode, 0644);
  PutOctalField(h, kUid, 0);
  PutOctalField(h, kGid, 0);
  PutOctalField(h, kSize, size);
  // A time before 1970 is stored as 0, because the octal field has no sign and the cast would make
  // a negative value huge.
  PutOctalField(h, kMtime, static_cast<std::uint64_t>(std::max<std::time_t>(mtime_, 0)));
  h[kTypeFlag] = '0';
  // The literal is split so that "\0" does not join the digits after it into the single escape
  // "\000".
  std::memcpy(h + kMagic.at,
              "ustar\0"
              "00",
              8);
  std::memcpy(h + kUname.at, "root", 4);
  std::memcpy(h + kGname.at, "root", 4);
  // Six digits, NUL, space.
  unsigned sum = HeaderSum(h);
  for (int i = 5; i >= 0; --i, sum >>= 3)
    h[kChecksum.at + static_cast<std::size_t>(i)] = static_cast<char>('0' + (sum & 7));
  h[kChecksum.at + 6] = '\0';
  h[kChecksum.at + 7] = ' ';
  return WriteAll(fd_, std::string_view(h, kTarBlockSize));
}

Error KitTarWriter::Pad(std::uint64_t size) {
  static const char kZeros[kTarBlockSize] = {};
  return WriteAll(fd_, std::string_view(kZeros, PaddingOf(size)));
}

Error KitTarWriter::AddFile(std::string_view name, std::string_view data) {
  if (Error e = Header(name, data.size())) return e;
  if (Error e = WriteAll(fd_, data)) return e;
  return Pad(data.size());
}

// The header with `size` goes out before the data and is never rewritten, so a source of another
// length can only end in an error, with a partial member already written.
Error KitTarWriter::AddFileFrom(std::string_view name, int src, std::uint64_t size,
                                const std::function<Error(std::string_view)>& observe) {
  if (Error e = Header(name, size)) return e;
  std::vector<char> buf(kKitIoBuffer);
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("read " + std::string(name) + ": " + ErrnoText(errno));
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    copied += piece.size();
    // Tested before the piece is observed or written, so never more than `size` data bytes reach
    // the archive. Reading on to the end of the source is what reveals growth.
    if (copied > size) return Error(std::string(name) + " grew while the kit was written");
    if (observe) {
      if (Error e = observe(piece)) return e;
    }
    if (Error e = WriteAll(fd_, piece)) return e;
  }
  if (copied != size) return Error(std::string(name) + " shrank while the kit was written");
  return Pad(size);
}

Error KitTarWriter::Finish() {
  // The end marker is two zero blocks, 1024 bytes.
  static const char kZeros[2 * kTarBlockSize] = {};
  return WriteAll(fd_, std::string_view(kZeros, sizeof kZeros));
}

KitTarReader::KitTarReader(int fd, std::optional<std::uint64_t> archiveSize) : fd_(fd), archiveSize_(archiveSize) {}

// Reads exactly n bytes or fails, since a pipe may deliver less per call. pos_ moves only when all
// have arrived, so the error adds `got` to name the byte where the data stopped.
Error KitTarReader::ReadExact(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd_, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error("read: " + ErrnoText(errno));
    if (r == 0) return Error("the archive ends early, at byte " + std::to_string(pos_ + got));
    got += static_cast<std::size_t>(r);
  }
  pos_ += n;
  return Error();
}

Error KitTarReader::Skip(std::uint64_t n) {
  if (n == 0) return Error();
  // A known archive size also allows seeking; if that fails, as on a pipe, the bytes are read and
  // discarded below. A seek may pass the end of the file without an error, and then the next read
  // reports the early end.
  if (archiveSize_ && ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) >= 0) {
    pos_ += n;
    return Error();
  }
  std::vector<char> buf(std::min<std::uint64_t>(n, 64 * 1024));
  while (n > 0) {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    if (Error e = ReadExact(buf.data(), take)) return e;
    n -= take;
  }
  return Error();
}

Result<std::optional<KitTarEntry>> KitTarReader::Next(std::uint64_t maxSize) {
  if (ended_) return std::optional<KitTarEntry>();
  // Steps over what the caller left: 1000 unread bytes plus 24 of padding move from offset 512 to
  // the next header at 1536. After a full ReadData both are 0.
  if (Error e = Skip(remaining_ + padding_)) return e;
  remaining_ = padding_ = 0;
  char h[kTarBlockSize];
  const std::uint64_t headerAt = pos_;
  if (Error e = ReadExact(h, kTarBlockSize)) return e;
  const std::string at = " at byte " + std::to_string(headerAt);
  // This test comes before the checksum because a zero block has no checksum digits and would be
  // reported as damaged.
  if (std::all_of(h, h + kTarBlockSize, [](char c) { return c == '\0'; })) {
    if (Error e = ReadExact(h, kTarBlockSize)) return e;
    if (!std::all_of(h, h + kTarBlockSize, [](char c) { return c == '\0'; })) {
      return Error("damaged end-of-archive marker" + at);
    }
    ended_ = true;
    return std::optional<KitTarEntry>();
  }
  // Verified before the other fields are looked at, so random bytes are reported as damage and not
  // as an odd name or type.
  auto sum = OctalField(h, kChecksum);
  if (!sum || *sum != HeaderSum(h)) return Error("damaged header (checksum)" + at);
  std::string_view magic(h + kMagic.at, kMagic.len);
  if (magic != std::string_view("ustar\0"
                                "00",
                                8) &&
      magic != std::string_view("ustar  \0", 8)) {
    return Error("not a ustar header" + at);
  }
  // The name field: the name, then NULs only.
  std::string_view nameField(h + kName.at, kName.len);
  std::string name(FieldText(h, kName));
  // Bytes after the first NUL would be invisible in the name, so they are refused. A name of all
  // 100 bytes starts the search at the end and finds nothing.
  if (nameField.find_first_not_of('\0', name.size()) != std::string_view::npos) {
    return Error("damaged header (name)" + at);
  }
  std::string prefix(FieldText(h, kPrefix));
  std::string shown = prefix.empty() ? name : prefix + "/" + name;
  const char type = h[kTypeFlag];
  // Older tar formats mark a regular file with a NUL instead of '0'.
  if (type != '0' && type != '\0') {
    return Error("member " + QuoteText(shown) + " is " + TypeName(type) + "; a kit holds regular files only");
  }
  if (!prefix.empty() || !IsPlainKitMemberName(name)) {
    return Error("member " + QuoteText(shown) + " is not a plain file name");
  }
  if (!FieldText(h, kLinkName).empty()) return Error("member " + name + " names a link target");
  if (names_.count(name)) return Error("member " + name + " appears twice");
  auto size = OctalField(h, kSize);
  if (!size || !OctalField(h, kMode) || !OctalField(h, kMtime)) return Error("damaged header (numbers)" + at);
  if (*size > maxSize) {
    return Error("member " + name + " is " + std::to_string(*size) + " bytes, more than the " +
                 std::to_string(maxSize) + " allowed");
  }
  const std::uint64_t dataAt = pos_;
  // The size alone is compared first, so the sum is formed only for a size no larger than the
  // archive. Data ending exactly at the archive's end is accepted.
  if (archiveSize_ && (*size > *archiveSize_ || dataAt + *size > *archiveSize_)) {
    return Error("member " + name + " claims " + std::to_string(*size) + " bytes, past the end of the archive");
  }
  // The reader's state changes only once every check has passed, so a refused member leaves no
  // data to read.
  names_.insert(name);
  remaining_ = *size;
  padding_ = PaddingOf(*size);
  return std::optional<KitTarEntry>(KitTarEntry{name, dataAt, *size});
}

Error KitTarReader::ReadData(const std::function<Error(std::string_view)>& sink, std::size_t buffer) {
  // At least one byte, because a `buffer` of 0 would make each read empty and the loop endless.
  std::vector<char> buf(std::max<std::size_t>(1, std::min<std::uint64_t>(buffer, remaining_)));
  while (remaining_ > 0) {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buf.size()));
    if (Error e = ReadExact(buf.data(), take)) return e;
    // Counted before the sink runs: if the sink fails, this piece is already consumed and a later
    // Next skips only the rest.
    remaining_ -= take;
    if (Error e = sink(std::string_view(buf.data(), take))) return e;
  }
  // Cleared before skipping, so that Next does not skip the same padding again.
  std::uint64_t pad = std::exchange(padding_, 0);
  return Skip(pad);
}

Result<std::string> KitTarReader::ReadAll() {
  std::string out;
  // The reservation stops at 1 MiB, so a large size in a header costs memory only as the data
  // really arrives.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, 1 << 20)));
  Error e = ReadData(
      [&](std::string_view piece) {
        out.append(piece);
        return Error();
      },
      64 * 1024);
  if (e) return e;
  return out;
}

}  // namespace varo
