// Messages of the terminal UI loop. A message is any small copyable value:
// the framework's own (keys, pastes, window sizes) or a screen's own structs.
// Msg erases the type; a screen asks for the types it knows with As<T>().
#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>

namespace varo::tui {

class Msg {
 public:
  Msg() = default;  // "no message"
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Msg>>>
  Msg(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  bool empty() const { return !value_.has_value(); }

  // The payload when it is a T, else nullptr.
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }

 private:
  std::any value_;
};

// One key press, by name. Named keys: "up", "down", "left", "right", "enter",
// "esc", "tab", "shift+tab", "backspace", "delete", "insert", "home", "end",
// "pgup", "pgdown", "f1".."f12", "ctrl+a".."ctrl+z" (except the ones that are
// tab, enter and backspace), and modified cursor keys such as "ctrl+up".
// Any other key is the character itself in UTF-8: "j", "G", " ", "é", "漢".
struct KeyMsg {
  std::string key;

  // True when the key is one character to be typed rather than a named key.
  bool IsText() const;
};

// Text pasted by the terminal (bracketed paste); never split into keys.
struct PasteMsg {
  std::string text;
};

// The terminal's size in columns and lines. Sent to the first screen at start,
// to each screen the loop switches to, and whenever the window changes.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace varo::tui
