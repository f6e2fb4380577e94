/*
 * Edits a single line held as code points, so cursor, character limit and deletions count code
 * points, not bytes. Update turns keys and pastes into Insert, DeleteRange or SetCursor, and a
 * change made there ends in KeepCursorVisible, which shifts offset_ until the cursor fits the
 * width. View then draws the window that starts at offset_ without changing any state. Both
 * offset_ and pos_ index value_, with 0 <= offset_ <= pos_ <= value_.size(), so code that alters
 * value_ has to bring them back in line.
 */
#include "tui/widgets/text_input.h"

#include <utf8proc.h>

#include <algorithm>

#include "tui/charset.h"
#include "tui/plain_page.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

constexpr std::string_view kMask = "•";
constexpr std::string_view kAsciiMask = "*";

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// Decodes UTF-8 into code points, dropping invalid bytes and control
// characters (a single-line value holds neither). Stops after `max` code
// points so that a huge paste into a small input costs little.
std::u32string DecodeText(std::string_view s, size_t max) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size() && out.size() < max) {
    char32_t cp = 0;
    const size_t n = DecodeCodePoint(s, i, &cp);
    // A stray byte also decodes as U+FFFD, but with length 1; a real U+FFFD takes three bytes and
    // is kept.
    const bool invalid = n == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    i += n;
    if (!invalid && !IsControl(cp)) out.push_back(cp);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsSpace(char32_t cp) { return cp == U' ' || cp == 0xa0 || cp == 0x3000; }

}  // namespace

// A negative limit becomes 0, which means no limit. A value already longer is not shortened.
void TextInput::SetCharLimit(int limit) { char_limit_ = std::max(limit, 0); }

void TextInput::SetWidth(int columns) {
  width_ = std::max(columns, 0);
  KeepCursorVisible();
}

void TextInput::SetValue(std::string_view value) {
  // Without a limit the byte count serves as one, since a text never has more code points than
  // bytes.
  value_ = DecodeText(value, char_limit_ > 0 ? static_cast<size_t>(char_limit_) : value.size());
  pos_ = static_cast<int>(value_.size());
  offset_ = 0;
  KeepCursorVisible();
}

std::string TextInput::Value() const {
  std::string out;
  out.reserve(value_.size());
  for (char32_t cp : value_) AppendUtf8(out, cp);
  return out;
}

void TextInput::SetCursor(int position) {
  pos_ = std::clamp(position, 0, static_cast<int>(value_.size()));
  KeepCursorVisible();
}

Cmd TextInput::Update(const Msg& msg) {
  if (!focused_) return {};
  if (const auto* paste = msg.As<PasteMsg>()) {
    // With limit 10 and 8 characters held, 2 more fit. The floor of 0 covers a limit lowered below
    // the current length.
    const size_t room = char_limit_ > 0
                            ? static_cast<size_t>(std::max<int>(char_limit_ - static_cast<int>(value_.size()), 0))
                            : paste->text.size();
    Insert(DecodeText(paste->text, room));
    return {};
  }
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  const std::string& k = key->key;
  const int len = static_cast<int>(value_.size());
  if (k == "backspace") {
    if (pos_ > 0) DeleteRange(static_cast<size_t>(pos_ - 1), static_cast<size_t>(pos_));
  } else if (k == "delete" || k == "ctrl+d") {
    if (pos_ < len) DeleteRange(static_cast<size_t>(pos_), static_cast<size_t>(pos_ + 1));
  } else if (k == "left" || k == "ctrl+b") {
    SetCursor(pos_ - 1);
  } else if (k == "right" || k == "ctrl+f") {
    SetCursor(pos_ + 1);
  } else if (k == "home" || k == "ctrl+a") {
    SetCursor(0);
  } else if (k == "end" || k == "ctrl+e") {
    SetCursor(len);
  } else if (k == "ctrl+u") {
    DeleteRange(0, static_cast<size_t>(pos_));
  } else if (k == "ctrl+k") {
    DeleteRange(static_cast<size_t>(pos_), value_.size());
  } else if (k == "ctrl+w") {
    DeleteWordBackward();
  } else if (key->IsText()) {
    // Room 0 makes DecodeText return nothing, and Insert then leaves value and cursor alone.
    const size_t room = char_limit_ > 0 && len >= char_limit_ ? 0 : 1;
    Insert(DecodeText(k, room));
  }
  return {};
}

void TextInput::Insert(std::u32string_view runes) {
  if (runes.empty()) return;
  value_.insert(static_cast<size_t>(pos_), runes);
  pos_ += static_cast<int>(runes.size());
  KeepCursorVisible();
}

// Removes [from, to) and puts the cursor at from, which suits deletion on either side of it.
void TextInput::DeleteRange(size_t from, size_t to) {
  if (from >= to) return;
  value_.erase(from, to - from);
  pos_ = static_cast<int>(from);
  KeepCursorVisible();
}

// Skips spaces first, then the word before them: with the cursor at the end, "foo bar " becomes
// "foo ".
void TextInput::DeleteWordBackward() {
  size_t start = static_cast<size_t>(pos_);
  while (start > 0 && IsSpace(value_[start - 1])) --start;
  while (start > 0 && !IsSpace(value_[start - 1])) --start;
  DeleteRange(start, static_cast<size_t>(pos_));
}

// A password counts one column per character, matching the one mask Echo draws for it; scrolling
// and View rely on the two agreeing.
int TextInput::RuneWidth(size_t i) const {
  if (echo_mode == EchoMode::kPassword) return 1;
  return CodePointWidth(value_[i]);
}

void TextInput::KeepCursorVisible() {
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  const int len = static_cast<int>(value_.size());
  offset_ = std::clamp(offset_, 0, pos_);
  // The cursor needs a cell even at the end of the value or on a zero-width character.
  const int cursor_w = pos_ < len ? std::max(RuneWidth(static_cast<size_t>(pos_)), 1) : 1;
  int before = 0;  // width of [offset_, pos_)
  for (int i = offset_; i < pos_; ++i) before += RuneWidth(static_cast<size_t>(i));
  // With width 5, "abcdef" and the cursor at the end, 6 + 1 columns are too many, so offset_ goes
  // to 2 and "cdef" plus the cursor cell fill the field.
  while (offset_ < pos_ && before + cursor_w > width_) {
    before -= RuneWidth(static_cast<size_t>(offset_));
    ++offset_;
  }
  // After a deletion, scroll back as far as the rest of the value allows.
  int rest = 0;  // width of [offset_, len) plus the end cursor cell
  for (int i = offset_; i < len; ++i) rest += RuneWidth(static_cast<size_t>(i));
  if (pos_ == len) ++rest;
  // Deleting "f" from that example leaves 3 + 1 columns, so offset_ drops back to 1 and "bcde"
  // shows.
  while (offset_ > 0 && rest + RuneWidth(static_cast<size_t>(offset_ - 1)) <= width_) {
    --offset_;
    rest += RuneWidth(static_cast<size_t>(offset_));
  }
}

std::string TextInput::Echo(size_t from, size_t to) const {
  std::string out;
  const std::string_view mask = AsciiMode() ? kAsciiMask : kMask;
  for (size_t i = from; i < to; ++i) {
    if (echo_mode == EchoMode::kPassword) {
      out += mask;
    } else {
      AppendUtf8(out, value_[i]);
    }
  }
  return out;
}

std::string TextInput::View() const {
  std::string out;
  if (!prompt.empty()) out += prompt_style.Render(prompt);
  // A focused field is where the terminal's cursor is left.
  if (focused_) out += kFocusMark;

  if (value_.empty() && !placeholder.empty()) {
    std::string shown = width_ > 0 ? TruncateWidth(placeholder, width_) : placeholder;
    // Cutting may leave nothing, when the first character is wider than the field; the cursor
    // still needs a cell.
    if (shown.empty()) shown.assign(1, ' ');
    const int used = StringWidth(shown);
    if (focused_) {
      char32_t first = 0;
      const size_t n = DecodeCodePoint(shown, 0, &first);
      out += cursor_style.Render(shown.substr(0, n));
      if (n < shown.size()) out += placeholder_style.Render(shown.substr(n));
    } else {
      out += placeholder_style.Render(shown);
    }
    if (width_ > used) out += std::string(static_cast<size_t>(width_ - used), ' ');
    return out;
  }

  // The visible window of the value starting at offset_.
  const size_t len = value_.size();
  size_t end = static_cast<size_t>(offset_);
  int used = 0;
  // A wide character that would cross the right edge is left out, and the fill at the end covers
  // its column.
  while (end < len && (width_ <= 0 || used + RuneWidth(end) <= width_)) {
    used += RuneWidth(end);
    ++end;
  }
  const size_t pos = static_cast<size_t>(pos_);
  auto text = [&](size_t from, size_t to) {
    if (from < to) out += text_style.Render(Echo(from, to));
  };
  if (!focused_) {
    text(static_cast<size_t>(offset_), end);
  } else {
    text(static_cast<size_t>(offset_), std::min(pos, end));
    if (pos < len) {
      out += cursor_style.Render(Echo(pos, pos + 1));
      text(pos + 1, end);
    } else {
      // Past the last character the cursor is a blank cell, for which KeepCursorVisible has
      // reserved a column.
      out += cursor_style.Render(" ");
      ++used;
    }
  }
  if (width_ > used) out += std::string(static_cast<size_t>(width_ - used), ' ');
  return out;
}

}  // namespace varo::tui
