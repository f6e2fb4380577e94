// A single-line text input.
//
// Holds a value edited at a cursor, with an optional character limit, a
// placeholder shown while the value is empty, and a visible width: a value
// longer than the width scrolls horizontally so the cursor stays in view.
// Only a focused input takes keys and pastes. In password mode every
// character is echoed as "•" ("*" on a terminal that draws only ASCII).
//
// Keys: printable characters insert; "backspace", "delete"; "left"/"ctrl+b",
// "right"/"ctrl+f", "home"/"ctrl+a", "end"/"ctrl+e" move; "ctrl+u" deletes to
// the start, "ctrl+k" to the end, "ctrl+w" the word before the cursor,
// "ctrl+d" the character under it. A paste inserts its text with line
// breaks and other control characters removed.
#pragma once

#include <string>
#include <string_view>

#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/style.h"

namespace varo::tui {

class TextInput {
 public:
  enum class EchoMode { kNormal, kPassword };

  // Appearance; every field may be changed at any time.
  std::string prompt = "> ";
  std::string placeholder;
  EchoMode echo_mode = EchoMode::kNormal;
  Style prompt_style;
  Style text_style;
  Style placeholder_style = Style().Foreground(Color::Hex("#808080"));
  Style cursor_style = Style().Reverse();

  // Maximum number of characters (code points); 0 = no limit. Lowering it
  // does not cut an existing value.
  void SetCharLimit(int limit);
  int char_limit() const { return char_limit_; }

  // Visible width of the value in columns; 0 = the whole value is shown.
  void SetWidth(int columns);
  int width() const { return width_; }

  // Replaces the value (cut to the limit, control characters removed) and
  // puts the cursor at its end.
  void SetValue(std::string_view value);
  std::string Value() const;

  // Cursor position in characters, 0 .. length.
  int Position() const { return pos_; }
  void SetCursor(int position);

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }

  // Handles KeyMsg and PasteMsg while focused; ignores everything else.
  // Never returns a command (the cursor does not blink).
  Cmd Update(const Msg& msg);

  // Prompt, then the visible part of the value (or the placeholder) with the
  // cursor drawn when focused.
  std::string View() const;

 private:
  void Insert(std::u32string_view runes);
  void DeleteRange(size_t from, size_t to);
  void DeleteWordBackward();
  void KeepCursorVisible();
  std::string Echo(size_t from, size_t to) const;
  int RuneWidth(size_t i) const;

  std::u32string value_;
  int pos_ = 0;
  int offset_ = 0;  // first visible character when the value scrolls
  int char_limit_ = 0;
  int width_ = 0;
  bool focused_ = false;
};

}  // namespace varo::tui
