#include "tui/key_decoder.h"

#include <utf8proc.h>

#include <array>

namespace varo::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr size_t kMaxSequence = 64;  // longer "sequences" are garbage

void Emit(std::vector<Msg>& out, std::string key) { out.emplace_back(KeyMsg{std::move(key)}); }

std::string ControlKey(unsigned char c) {
  switch (c) {
    case 0x00: return "ctrl+@";
    case 0x08: return "backspace";  // ^H: what some terminals send for Backspace
    case 0x09: return "tab";
    case 0x0a:
    case 0x0d: return "enter";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// xterm's modifier parameter (1 + shift + 2*alt + 4*ctrl) as a name prefix.
std::string ModifierPrefix(int mod) {
  if (mod < 2 || mod > 16) return "";
  const int bits = mod - 1;
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p;
}

// Cursor keys by final byte (CSI and SS3 alike).
std::string_view CursorKey(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    default: return "";
  }
}

// "CSI n ~" keys (vt220 style; the Linux console and rxvt use 1/4 and 7/8
// for Home/End, xterm uses 1/4 only in some modes).
std::string_view TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return "home";
    case 2: return "insert";
    case 3: return "delete";
    case 4:
    case 8: return "end";
    case 5: return "pgup";
    case 6: return "pgdown";
    case 11: return "f1";
    case 12: return "f2";
    case 13: return "f3";
    case 14: return "f4";
    case 15: return "f5";
    case 17: return "f6";
    case 18: return "f7";
    case 19: return "f8";
    case 20: return "f9";
    case 21: return "f10";
    case 23: return "f11";
    case 24: return "f12";
    default: return "";
  }
}

// Splits "1;5" into numbers; empty fields are 0. False on anything else.
bool ParseParams(std::string_view s, std::array<int, 4>& p, int& count) {
  p = {0, 0, 0, 0};
  count = 0;
  if (s.empty()) return true;
  int idx = 0;
  for (char ch : s) {
    if (ch == ';') {
      if (++idx >= static_cast<int>(p.size())) return false;
    } else if (ch >= '0' && ch <= '9') {
      if (p[idx] > 10000) return false;
      p[idx] = p[idx] * 10 + (ch - '0');
    } else {
      return false;
    }
  }
  count = idx + 1;
  return true;
}

// The key of a complete CSI sequence, or "" when it means nothing to us.
std::string CsiKey(std::string_view params, char final) {
  std::array<int, 4> p;
  int n = 0;
  if (!ParseParams(params, p, n)) return "";
  if (final == 'Z' && n == 0) return "shift+tab";
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (n < 1) return "";
    std::string_view key = TildeKey(p[0]);
    if (key.empty()) return "";
    std::string prefix = n >= 2 ? ModifierPrefix(p[1]) : "";
    if (final == '$') prefix = "shift+";  // rxvt
    if (final == '^') prefix = "ctrl+";
    if (final == '@') prefix = "ctrl+shift+";
    return prefix + std::string(key);
  }
  if (final >= 'a' && final <= 'd' && n == 0) {  // rxvt shift+cursor
    return "shift+" + std::string(CursorKey(static_cast<char>(final - 'a' + 'A')));
  }
  std::string_view key = CursorKey(final);
  if (key.empty()) {
    if (final >= 'P' && final <= 'S' && n == 2 && p[0] == 1) {  // modified F1-F4
      return ModifierPrefix(p[1]) + "f" + std::to_string(final - 'P' + 1);
    }
    return "";
  }
  if (n == 0 || (n == 1 && p[0] <= 1)) return std::string(key);
  if (n == 2 && p[0] <= 1) return ModifierPrefix(p[1]) + std::string(key);
  return "";
}

std::string Ss3Key(std::string_view params, char final) {
  std::array<int, 4> p;
  int n = 0;
  if (!ParseParams(params, p, n)) return "";
  std::string prefix = n >= 1 ? ModifierPrefix(p[n - 1]) : "";
  if (final >= 'a' && final <= 'd') {  // rxvt ctrl+cursor
    return "ctrl+" + std::string(CursorKey(static_cast<char>(final - 'a' + 'A')));
  }
  if (final >= 'P' && final <= 'S') return prefix + "f" + std::to_string(final - 'P' + 1);
  if (final == 'M') return "enter";  // keypad Enter in application mode
  std::string_view key = CursorKey(final);
  return key.empty() ? "" : prefix + std::string(key);
}

// Bytes of valid UTF-8 only; anything else is dropped.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<size_t>(n)));
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

std::vector<Msg> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<Msg> out;
  Decode(out, false);
  return out;
}

bool KeyDecoder::Pending() const { return !buf_.empty() || (in_paste_ && !paste_.empty()); }

std::vector<Msg> KeyDecoder::Flush() {
  std::vector<Msg> out;
  Decode(out, true);
  if (in_paste_ && !paste_.empty()) {  // a slow paste: hand over what came so far
    out.emplace_back(PasteMsg{ValidUtf8(paste_)});
    paste_.clear();
  }
  return out;
}

std::vector<Msg> KeyDecoder::EndPaste() {
  std::vector<Msg> out;
  if (!in_paste_) return out;
  // The kept tail was waiting to see whether it starts the end marker.
  if (paste_total_ < max_paste_) paste_.append(buf_, 0, std::min(buf_.size(), max_paste_ - paste_total_));
  buf_.clear();
  FinishPaste(out);
  return out;
}

void KeyDecoder::FinishPaste(std::vector<Msg>& out) {
  if (!paste_.empty() || paste_total_ == 0) out.emplace_back(PasteMsg{ValidUtf8(paste_)});
  paste_.clear();
  paste_total_ = 0;
  in_paste_ = false;
}

void KeyDecoder::Decode(std::vector<Msg>& out, bool final) {
  size_t i = 0;
  while (i < buf_.size()) {
    size_t n;
    const auto c = static_cast<unsigned char>(buf_[i]);
    if (in_paste_) {
      n = DecodePaste(i, out);
    } else if (c == 0x1b) {
      n = DecodeEscape(i, out, final);
    } else if (c < 0x20 || c == 0x7f) {
      Emit(out, ControlKey(c));
      n = 1;
    } else if (c < 0x80) {
      Emit(out, std::string(1, static_cast<char>(c)));
      n = 1;
    } else {
      n = DecodeUtf8(i, out, final);
    }
    if (n == 0) break;
    i += n;
  }
  buf_.erase(0, i);
}

size_t KeyDecoder::DecodeEscape(size_t i, std::vector<Msg>& out, bool final) {
  const std::string_view b(buf_);
  const size_t avail = b.size() - i;
  if (avail < 2) {
    if (!final) return 0;
    Emit(out, "esc");
    return 1;
  }
  const char intro = b[i + 1];

  if (intro == '[' || intro == 'O') {
    size_t j = i + 2;
    // The Linux console's F1-F5: "ESC [ [ A".."E".
    if (intro == '[' && j < b.size() && b[j] == '[') {
      if (j + 1 >= b.size()) return final ? b.size() - i : 0;
      const char f = b[j + 1];
      if (f >= 'A' && f <= 'E') Emit(out, "f" + std::to_string(f - 'A' + 1));
      return j + 2 - i;
    }
    const size_t params_start = j;
    while (j < b.size() && j - i < kMaxSequence) {
      const auto ch = static_cast<unsigned char>(b[j]);
      if (ch >= 0x30 && ch <= 0x3f) {  // parameter bytes
        ++j;
        continue;
      }
      if (ch == '$' && intro == '[' && j > params_start) break;  // rxvt shift+key final
      if (ch >= 0x20 && ch <= 0x2f) {                            // intermediate bytes
        ++j;
        continue;
      }
      break;
    }
    if (j - i >= kMaxSequence) return j - i;  // garbage: drop it
    if (j >= b.size()) {
      if (!final) return 0;
      // Nothing came after "Esc [" or "Esc O": Alt with that character.
      if (j == i + 2) Emit(out, std::string("alt+") + intro);
      return b.size() - i;
    }
    const auto fin = static_cast<unsigned char>(b[j]);
    if (fin < 0x40 && fin != '$') {  // malformed: drop the prefix, keep the byte
      if (intro == 'O' && j == i + 2) Emit(out, "alt+O");
      return j - i;
    }
    if (fin > 0x7e) return j - i;
    const std::string_view params = b.substr(params_start, j - params_start);
    const size_t len = j + 1 - i;
    if (intro == '[' && fin == '~' && params == "200") {
      in_paste_ = true;
      paste_.clear();
      paste_total_ = 0;
      return len;
    }
    std::string key = intro == '[' ? CsiKey(params, static_cast<char>(fin)) : Ss3Key(params, static_cast<char>(fin));
    if (key.empty() && intro == 'O' && params.empty()) {
      // Not a key of ours: Alt+O, and the byte is a key of its own.
      Emit(out, "alt+O");
      return 2;
    }
    if (!key.empty()) Emit(out, std::move(key));
    return len;
  }

  if (intro == ']' || intro == 'P' || intro == '_' || intro == '^' || intro == 'X') {
    // A string sequence (terminal reports): skip to BEL or ESC "\".
    for (size_t j = i + 2; j < b.size(); ++j) {
      if (b[j] == '\a') return j + 1 - i;
      if (b[j] == 0x1b && j + 1 < b.size() && b[j + 1] == '\\') return j + 2 - i;
    }
    if (avail > 4096) return avail;
    if (!final) return 0;
    // No terminator by the time the input went quiet: Alt with that
    // character, and what followed are keys.
    Emit(out, std::string("alt+") + intro);
    return 2;
  }

  // Esc followed by a character: Alt and that character.
  const auto next = static_cast<unsigned char>(intro);
  if (next >= 0x20 && next < 0x7f) {
    Emit(out, std::string("alt+") + intro);
    return 2;
  }
  if (next >= 0x80) {
    std::vector<Msg> chars;
    const size_t n = DecodeUtf8(i + 1, chars, final);
    if (n == 0) return 0;  // the character is not complete yet
    if (chars.empty()) {   // not a character after all: the bytes are dropped
      Emit(out, "esc");
      return 1 + n;
    }
    Emit(out, "alt+" + chars.front().As<KeyMsg>()->key);
    return 1 + n;
  }
  // Esc followed by another Esc or a control byte: the Esc key on its own;
  // the following byte is decoded as the next key (so Esc, Ctrl+C stays a
  // quit).
  Emit(out, "esc");
  return 1;
}

size_t KeyDecoder::DecodeUtf8(size_t i, std::vector<Msg>& out, bool final) {
  const auto lead = static_cast<unsigned char>(buf_[i]);
  size_t len = 0;
  if (lead >= 0xc2 && lead <= 0xdf) len = 2;
  else if (lead >= 0xe0 && lead <= 0xef) len = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) len = 4;
  if (len == 0) return 1;  // not a lead byte: drop it
  const size_t avail = buf_.size() - i;
  for (size_t k = 1; k < len && k < avail; ++k) {
    if ((static_cast<unsigned char>(buf_[i + k]) & 0xc0) != 0x80) return 1;  // broken: drop the lead
  }
  if (avail < len) return final ? avail : 0;
  utf8proc_int32_t cp;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(buf_.data() + i),
                                  static_cast<utf8proc_ssize_t>(len), &cp);
  if (n != static_cast<utf8proc_ssize_t>(len)) return 1;  // overlong or surrogate
  if (cp >= 0x80 && cp <= 0x9f) return len;               // C1 controls are not text
  Emit(out, buf_.substr(i, len));
  return len;
}

size_t KeyDecoder::DecodePaste(size_t i, std::vector<Msg>& out) {
  const size_t end = buf_.find(kPasteEnd, i);
  size_t take;
  size_t consumed;
  if (end != std::string::npos) {
    take = end - i;
    consumed = take + kPasteEnd.size();
  } else {
    // Keep back only a tail that is the start of the end marker, so what
    // is handed over does not depend on where the reads split the input.
    const size_t avail = buf_.size() - i;
    size_t keep = std::min(avail, kPasteEnd.size() - 1);
    while (keep > 0 && std::string_view(buf_).substr(buf_.size() - keep) != kPasteEnd.substr(0, keep)) --keep;
    take = avail - keep;
    consumed = take;
  }
  // Up to the bound the text is kept; past it, it is dropped.
  const bool was_full = paste_total_ >= max_paste_;
  const size_t room = was_full ? 0 : max_paste_ - paste_total_;
  paste_.append(buf_, i, std::min(take, room));
  paste_total_ += take;
  if (!was_full && paste_total_ >= max_paste_) {
    out.emplace_back(PasteMsg{ValidUtf8(paste_)});
    paste_.clear();
  }
  if (end != std::string::npos) FinishPaste(out);
  return consumed;
}

}  // namespace varo::tui
