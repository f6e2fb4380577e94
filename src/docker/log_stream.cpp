#include "docker/log_stream.h"

#include <algorithm>

namespace varo {

namespace {

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> ParseLogTime(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) || s[7] != '-' ||
      !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) || s[13] != ':' ||
      !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::int64_t scale = 100000000;
    const std::size_t start = pos;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = 0, om = 0;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, &om)) {
      return std::nullopt;
    }
    offset = (s[pos] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return secs * 1000000000 + nanos;
}

LogLine ParseTimestampedLine(std::string_view line) {
  LogLine out;
  const auto space = line.find(' ');
  if (auto t = ParseLogTime(line.substr(0, space))) {
    out.timeNs = *t;
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  out.text = std::string(line);
  return out;
}

void LineSplitter::Feed(std::string_view data, const std::function<void(std::string_view)>& on_line) {
  while (!data.empty()) {
    const auto nl = data.find('\n');
    const std::string_view piece = data.substr(0, nl);
    if (pending_.size() < kMaxLogLineBytes) {
      pending_.append(piece.substr(0, kMaxLogLineBytes - pending_.size()));
    }
    if (nl == std::string_view::npos) return;
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    pending_.clear();
    data.remove_prefix(nl + 1);
  }
}

void LineSplitter::Flush(const std::function<void(std::string_view)>& on_line) {
  if (pending_.empty()) return;
  std::string_view line = pending_;
  if (line.back() == '\r') line.remove_suffix(1);
  on_line(line);
  pending_.clear();
}

void MultiplexedDecoder::Feed(std::string_view data,
                              const std::function<void(int stream, std::string_view)>& on_payload) {
  while (!data.empty()) {
    if (left_ == 0) {
      const std::size_t n = std::min(sizeof header_ - have_, data.size());
      for (std::size_t i = 0; i < n; ++i) header_[have_ + i] = static_cast<unsigned char>(data[i]);
      have_ += n;
      data.remove_prefix(n);
      if (have_ < sizeof header_) return;
      have_ = 0;
      stream_ = header_[0];
      left_ = (std::uint32_t{header_[4]} << 24) | (std::uint32_t{header_[5]} << 16) | (std::uint32_t{header_[6]} << 8) |
              std::uint32_t{header_[7]};
      continue;
    }
    const std::size_t n = std::min<std::size_t>(left_, data.size());
    on_payload(stream_, data.substr(0, n));
    left_ -= static_cast<std::uint32_t>(n);
    data.remove_prefix(n);
  }
}

LogStreamDecoder::LogStreamDecoder(std::string_view contentType) {
  if (contentType.find("multiplexed-stream") != std::string_view::npos) mode_ = Mode::kMultiplexed;
  if (contentType.find("raw-stream") != std::string_view::npos) mode_ = Mode::kRaw;
}

void LogStreamDecoder::Feed(std::string_view data, const std::function<void(std::string_view)>& on_line) {
  if (data.empty()) return;
  if (mode_ == Mode::kUnknown) {
    const unsigned char first = static_cast<unsigned char>(data.front());
    mode_ = first <= 2 ? Mode::kMultiplexed : Mode::kRaw;
  }
  if (mode_ == Mode::kRaw) {
    out_.Feed(data, on_line);
    return;
  }
  mux_.Feed(data, [&](int stream, std::string_view payload) { (stream == 2 ? err_ : out_).Feed(payload, on_line); });
}

void LogStreamDecoder::Flush(const std::function<void(std::string_view)>& on_line) {
  out_.Flush(on_line);
  err_.Flush(on_line);
}

}  // namespace varo
