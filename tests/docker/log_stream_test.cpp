/*
 * Takes a container's log from the engine's raw bytes to a merged view, one stage at a time: bytes
 * become lines, a leading time is split off its line, and stamped lines are kept per container and
 * selected in time order. Decode gives a decoder its input in pieces of a chosen size, so a test
 * can repeat the same bytes with other cuts. Line and Texts turn buffer entries into plain values
 * and back, which keeps the expected results readable. Each stage gets hand-written input, so a
 * failure points at that stage.
 */
#include "docker/log_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docker/log_buffer.h"

namespace varo {
namespace {

// Builds an eight-byte header, then the payload: the stream number, three zero bytes and the
// payload's length with the highest byte first. A payload of 322 bytes ends its header with 0, 0,
// 1, 66, since 322 = 256 + 66.
std::string Frame(int stream, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The brace list keeps the zero bytes as characters; a C string would end at the first of them.
  std::string h = {static_cast<char>(stream),
                   0,
                   0,
                   0,
                   static_cast<char>(n >> 24),
                   static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8),
                   static_cast<char>(n)};
  return h + payload;
}

// Feeds `data` to a fresh decoder in pieces of `step` bytes.
std::vector<std::string> Decode(const std::string& data, std::size_t step, std::string_view contentType = {}) {
  LogStreamDecoder decoder(contentType);
  std::vector<std::string> lines;
  auto take = [&](std::string_view l) { lines.emplace_back(l); };
  // `step` must be above zero or the loop never moves on. substr shortens the last piece by
  // itself.
  for (std::size_t i = 0; i < data.size(); i += step) decoder.Feed(std::string_view(data).substr(i, step), take);
  // A last line without a newline is complete only once the input has ended, so Flush comes after
  // every piece.
  decoder.Flush(take);
  return lines;
}

// The engine's multiplexed stream, whatever way the socket cuts it: frames
// split inside the header, the payload or between frames, a line spread over
// two frames, standard error between the halves, a frame of 300 bytes
// (size bytes other than the last one).
TEST(LogStreamTest, MultiplexedStreamCutAnywhere) {
  const std::string longText(300, 'x');
  const std::string stream = Frame(1, "2026-01-01T00:00:00Z one\n") + Frame(1, "2026-01-01T00:00:01Z tw") +
                             Frame(2, "2026-01-01T00:00:01Z oops\n") + Frame(1, "o\r\n") +
                             Frame(1, "2026-01-01T00:00:02Z " + longText + "\n") + Frame(1, "tail without newline");
  // Lines come in the order they are completed: "oops" ends while "tw" still waits for its "o", so
  // it precedes "two". Each stream needs its own unfinished line, or the halves would mix.
  const std::vector<std::string> want = {"2026-01-01T00:00:00Z one", "2026-01-01T00:00:01Z oops",
                                         "2026-01-01T00:00:01Z two", "2026-01-01T00:00:02Z " + longText,
                                         "tail without newline"};
  // 8 is the header's length; 7 and 9 make the cuts drift through headers and payloads, and the
  // last step hands over everything at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                           std::size_t{13}, stream.size()}) {
    EXPECT_EQ(Decode(stream, step), want) << "pieces of " << step;
  }
  // A container with a TTY: the bytes are the lines, "\r\n" ended.
  const std::string raw = "2026-01-01T00:00:00Z one\r\n2026-01-01T00:00:01Z two\r\n";
  // The first line takes 26 bytes with its ending, so a cut after byte 25 falls between "\r" and
  // "\n".
  EXPECT_EQ(Decode(raw, 5), (std::vector<std::string>{"2026-01-01T00:00:00Z one", "2026-01-01T00:00:01Z two"}));
  // The engine's Content-Type wins over the first byte.
  EXPECT_EQ(Decode(Frame(1, "a\n"), 4, "application/vnd.docker.multiplexed-stream"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Decode(std::string("\x01") + "raw\n", 4, "application/vnd.docker.raw-stream"),
            (std::vector<std::string>{"\x01raw"}));
}

TEST(LogStreamTest, OverlongLinesAreCut) {
  LineSplitter split;
  std::vector<std::string> lines;
  auto take = [&](std::string_view l) { lines.emplace_back(l); };
  // Only the first kMaxLogLineBytes survive; the rest is dropped up to the newline and does not
  // turn into more lines. The text must be at least 5000 bytes long, or substr below throws.
  const std::string huge(kMaxLogLineBytes * 3, 'y');
  split.Feed(huge.substr(0, 5000), take);
  split.Feed(huge.substr(5000) + "\nnext\n", take);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kMaxLogLineBytes, 'y'));
  EXPECT_EQ(lines[1], "next");
}

TEST(LogStreamTest, TimeStamps) {
  const std::int64_t base = 1767225600;  // 2026-01-01T00:00:00Z
  // An offset is taken off to reach UTC: 02:00 at +02:00 is midnight. A fraction counts as a
  // decimal, so .5 is 500000000 ns. The leap day lies 307 days before 2025 and 365 more before
  // `base`, hence 672.
  struct Case {
    const char* text;
    std::optional<std::int64_t> ns;
  } cases[] = {
      {"2026-01-01T00:00:00Z", base * 1000000000},
      {"2026-01-01T00:00:00.123456789Z", base * 1000000000 + 123456789},
      {"2026-01-01T00:00:00.5Z", base * 1000000000 + 500000000},
      {"2026-01-01T02:00:00+02:00", base * 1000000000},
      {"2025-12-31T23:00:00.000000001-01:00", base * 1000000000 + 1},
      {"2024-02-29T00:00:00Z", (base - 672 * 86400) * 1000000000},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLogTime(c.text), c.ns) << c.text;

  // One space separates time and text; the second belongs to the text.
  LogLine stamped = ParseTimestampedLine("2026-01-01T00:00:00Z  indented text");
  EXPECT_EQ(stamped.timeNs, base * 1000000000);
  EXPECT_EQ(stamped.text, " indented text");
  LogLine plain = ParseTimestampedLine("Error response from daemon: No such container: x");
  // Zero stands for "no time", and the whole line is then kept as text.
  EXPECT_EQ(plain.timeNs, 0);
  EXPECT_EQ(plain.text, "Error response from daemon: No such container: x");
}

LogLine Line(int container, std::int64_t t, std::uint64_t seq, std::string text) {
  LogLine l;
  l.container = container;
  l.timeNs = t;
  l.seq = seq;
  l.text = std::move(text);
  return l;
}

std::vector<std::string> Texts(const std::vector<const LogLine*>& lines) {
  std::vector<std::string> out;
  for (const LogLine* l : lines) out.push_back(l->text);
  return out;
}

TEST(LogBufferTest, KeepsTheNewestLinesOfEachContainer) {
  LogBuffer buffer;
  const std::size_t extra = 7;
  for (std::size_t i = 0; i < LogBuffer::kMaxLinesPerContainer + extra; ++i) {
    // Times start at 1 because 0 would mark the line as untimed.
    buffer.Add(Line(0, static_cast<std::int64_t>(i + 1), i, "n" + std::to_string(i)));
  }
  buffer.Add(Line(2, 5, 100000, "w"));
  EXPECT_EQ(buffer.Size(0), LogBuffer::kMaxLinesPerContainer);
  EXPECT_EQ(buffer.Size(2), 1u);
  const auto lines = buffer.Select(0, "");
  // Seven lines too many push out n0 to n6, so n7 is the oldest left.
  EXPECT_EQ(lines.front()->text, "n" + std::to_string(extra));
  EXPECT_EQ(lines.back()->text, "n" + std::to_string(LogBuffer::kMaxLinesPerContainer + extra - 1));
}

// All three merged by time, equal times by arrival; a container's lines
// stay in the order it wrote them; a line without a time keeps its place.
TEST(LogBufferTest, MergesByTimeAndFilters) {
  LogBuffer buffer;
  buffer.Add(Line(0, 10, 1, "a10"));
  buffer.Add(Line(1, 5, 2, "b5"));
  buffer.Add(Line(2, 10, 3, "c10 Error"));
  buffer.Add(Line(0, 0, 4, "a-untimed"));
  buffer.Add(Line(1, 20, 5, "b20 ERROR here"));
  buffer.Add(Line(0, 15, 6, "a15"));
  // "a10" and "c10 Error" share time 10 and go by arrival, 1 before 3. "a-untimed" lands after
  // both, where time 10 and arrival 4 would put it, and still before "a15".
  EXPECT_EQ(Texts(buffer.Select(kAllContainers, "")),
            (std::vector<std::string>{"b5", "a10", "c10 Error", "a-untimed", "a15", "b20 ERROR here"}));
  EXPECT_EQ(Texts(buffer.Select(0, "")), (std::vector<std::string>{"a10", "a-untimed", "a15"}));
  EXPECT_EQ(Texts(buffer.Select(kAllContainers, "error")), (std::vector<std::string>{"c10 Error", "b20 ERROR here"}));
  EXPECT_EQ(Texts(buffer.Select(1, "eRRor")), (std::vector<std::string>{"b20 ERROR here"}));
  EXPECT_TRUE(buffer.Select(2, "nothing like it").empty());
}

}  // namespace
}  // namespace varo
