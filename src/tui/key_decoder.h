// Turns the bytes a terminal sends into key and paste messages.
//
// Covers the sequences of xterm and its descendants, tmux/screen, the Linux
// console and rxvt: CSI ("ESC [") and SS3 ("ESC O") cursor and editing keys
// with or without modifier parameters, function keys, bracketed paste, C0
// control bytes and UTF-8 characters. Input may arrive split across reads at
// any byte: an incomplete sequence is kept until more bytes arrive, or until
// the reader's short timeout calls Flush, which turns a lone Esc into "esc".
// Esc directly followed by a character (what terminals send for Alt+key) is
// one key, "alt+" and the character ("alt+j"). Escape sequences it does not
// know are consumed whole and produce nothing, except that "Esc O" before a
// byte that ends no such sequence is Alt+O and the byte is decoded on its
// own; bytes that are not valid UTF-8 are dropped. None of these is ever
// reported as another key.
//
// A bracketed paste ends at its end marker, or when it reaches kMaxPaste
// bytes (the rest, up to the end marker, is dropped), or when the reader
// calls EndPaste after the input has been idle for a while: a paste start
// without an end marker never holds later keys hostage.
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

  // True between a paste's start marker and its end.
  bool InPaste() const { return in_paste_; }

  // The input went idle in the middle of a paste: the paste ends here and
  // what came of it is delivered; later bytes are keys again.
  std::vector<Msg> EndPaste();

  // The largest paste delivered; the rest of a longer one is dropped.
  static constexpr size_t kMaxPaste = 16 << 20;

  explicit KeyDecoder(size_t max_paste = kMaxPaste) : max_paste_(max_paste) {}

 private:
  void Decode(std::vector<Msg>& out, bool final);
  // Each returns the number of bytes consumed at buf_[i], or 0 when more
  // input is needed to decide.
  size_t DecodeEscape(size_t i, std::vector<Msg>& out, bool final);
  size_t DecodeUtf8(size_t i, std::vector<Msg>& out, bool final);
  size_t DecodePaste(size_t i, std::vector<Msg>& out);

  void FinishPaste(std::vector<Msg>& out);

  size_t max_paste_;
  std::string buf_;
  bool in_paste_ = false;
  std::string paste_;
  size_t paste_total_ = 0;  // bytes of the current paste so far, delivered or not
};

}  // namespace varo::tui
