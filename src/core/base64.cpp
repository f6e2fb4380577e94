/*
 * Converts between raw bytes and Base64 text, four characters for three bytes. Decoding looks up
 * the 6-bit value of a character in a table, collects four of them in a group and emits the bytes
 * once the group is full or padded out. The first violation ends decoding with an Error that names
 * a byte position. Encoding uses the same alphabet the other way round and has no failure case.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace varo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time. Bytes outside it keep -1, and "=" is one of them, so the
// decoder must deal with padding and line breaks before it looks a character up.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = MakeTable();

Error Illegal(std::size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int have = 0;     // sextets in the current group
  int padding = 0;  // "=" seen in the current group
  std::size_t group_start = 0;
  bool finished = false;  // a padded group ended the data
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (finished) return Illegal(i);
    if (have + padding == 0) group_start = i;
    if (c == '=') {
      // Padding may only fill the last one or two places of a group.
      if (have < 2) return Illegal(i);
      ++padding;
      if (have + padding == 4) {
        // Two sextets hold 12 bits, of which the low 4 are filler: "QQ==" gives 16 and 16, so
        // group is 1040, and 1040 >> 4 is 65, "A". Three sextets hold 18 bits with 2 filler bits.
        if (have == 2) {
          out += static_cast<char>(group >> 4);
        } else {
          out += static_cast<char>(group >> 10);
          out += static_cast<char>((group >> 2) & 0xFF);
        }
        finished = true;
      }
      continue;
    }
    if (padding > 0) return Illegal(i);
    const int8_t v = kTable[c];
    if (v < 0) return Illegal(i);
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      have = 0;
    }
  }
  // The input ended inside a group, so the error names where that group began: "QUJDQQ" reports
  // byte 4.
  if (!finished && have + padding != 0) return Illegal(group_start);
  if (finished && have + padding != 4) return Illegal(text.size());
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace varo
