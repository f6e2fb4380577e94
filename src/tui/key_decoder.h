// Turns the bytes a terminal sends into key and paste messages.
//
// Covers the sequences of xterm and its descendants, tmux/screen, the Linux
// console and rxvt: CSI ("ESC [") and SS3 ("ESC O") cursor and editing keys
// with or without modifier parameters, function keys, bracketed paste, C0
// control bytes and UTF-8 characters. Input may arrive split across reads at
// any byte: an incomplete sequence is kept until more bytes arrive, or until
// the reader's short timeout calls Flush, which turns a lone Esc into "esc".
// Escape sequences it does not know are consumed whole and produce nothing;
// bytes that are not valid UTF-8 are dropped. Neither is ever reported as
// another key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.h"

namespace varo::tui {

class KeyDecoder {
 public:
  // Decodes as much of the buffered input plus `bytes` as is complete and
  // returns the resulting KeyMsg and PasteMsg values in order.
  std::vector<Msg> Feed(std::string_view bytes);

  // True while bytes wait for more input: an incomplete sequence, or pasted
  // text whose end marker has not come yet. The reader then waits only
  // briefly before calling Flush.
  bool Pending() const;

  // The input went quiet: a buffered lone Esc becomes "esc"; an incomplete
  // escape sequence or UTF-8 character is dropped; pasted text received so
  // far is delivered (the paste goes on until its end marker).
  std::vector<Msg> Flush();

  // Pastes beyond this size are delivered in pieces of at most this size.
  static constexpr size_t kMaxPaste = 16 << 20;

 private:
  void Decode(std::vector<Msg>& out, bool final);
  // Each returns the number of bytes consumed at buf_[i], or 0 when more
  // input is needed to decide.
  size_t DecodeEscape(size_t i, std::vector<Msg>& out, bool final);
  size_t DecodeUtf8(size_t i, std::vector<Msg>& out, bool final);
  size_t DecodePaste(size_t i, std::vector<Msg>& out);

  std::string buf_;
  bool in_paste_ = false;
  std::string paste_;
};

}  // namespace varo::tui
