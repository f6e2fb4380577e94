// Container log output taken apart: Docker's multiplexed stream, lines out
// of a byte stream, and the time stamp Docker puts in front of each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varo {

// One line of a container's log.
struct LogLine {
  std::int64_t timeNs = 0;  // nanoseconds since the epoch (UTC); 0 when the line had no time stamp
  std::uint64_t seq = 0;    // order of arrival, across all containers
  int container = 0;        // index into requiredContainers
  std::string text;
};

// Lines longer than this are cut here: one runaway line never holds more.
inline constexpr std::size_t kMaxLogLineBytes = 4096;

// "2026-12-15T22:27:29.123456789Z" (or with a "+hh:mm"/"-hh:mm" offset,
// fraction optional) as nanoseconds since the epoch.
std::optional<std::int64_t> ParseLogTime(std::string_view stamp);

// A line as Docker prints it with time stamps: the stamp, one space, the
// text. A line whose first word is not a time stamp is kept whole, with no
// time.
LogLine ParseTimestampedLine(std::string_view line);

// Lines out of a byte stream. Each complete line is handed on without its
// "\n" and one trailing "\r"; the bytes of a line longer than
// kMaxLogLineBytes past that length are dropped.
class LineSplitter {
 public:
  void Feed(std::string_view data, const std::function<void(std::string_view)>& on_line);
  // Hands on a last line that has no "\n" yet, if any.
  void Flush(const std::function<void(std::string_view)>& on_line);

 private:
  std::string pending_;
};

// Docker's stream of a container without a TTY: frames of an 8-byte header
// (stream number, three zero bytes, payload size as a big-endian 32-bit
// number) and the payload. Frames may arrive split anywhere.
class MultiplexedDecoder {
 public:
  // Hands on the payload bytes found in `data`, possibly a frame in pieces,
  // with their stream number (1 standard output, 2 standard error).
  void Feed(std::string_view data, const std::function<void(int stream, std::string_view)>& on_payload);

 private:
  unsigned char header_[8] = {};
  std::size_t have_ = 0;  // header bytes read of the frame to come
  std::uint32_t left_ = 0;
  int stream_ = 0;
};

// The lines of a log stream from the engine: multiplexed or, for a
// container with a TTY, raw. Which one it is comes from the answer's
// Content-Type when the engine names it, else from the first byte (a raw
// stream with time stamps starts with a digit, a frame with 0, 1 or 2).
class LogStreamDecoder {
 public:
  explicit LogStreamDecoder(std::string_view contentType = {});
  void Feed(std::string_view data, const std::function<void(std::string_view)>& on_line);
  void Flush(const std::function<void(std::string_view)>& on_line);

 private:
  enum class Mode { kUnknown, kRaw, kMultiplexed };
  Mode mode_ = Mode::kUnknown;
  MultiplexedDecoder mux_;
  LineSplitter out_;  // raw stream, or standard output of a multiplexed one
  LineSplitter err_;
};

}  // namespace varo
