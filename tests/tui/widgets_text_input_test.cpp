// The single-line text input.
#include "tui/widgets/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/plain_page.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Replays key names and pastes through TextInput::Update and compares the value, the cursor
// position and the drawn line. Outside the placeholder test, inputs come from Focused, which sets
// the limit before the value so that SetValue already applies it, then gives focus, without which
// keys and pastes are ignored. A limit or width of 0 means unrestricted, and the empty prompt
// keeps the expected views free of a prefix.
TextInput Focused(std::string_view value = "", int limit = 0, int width = 0) {
  TextInput in;
  in.prompt = "";
  in.SetCharLimit(limit);
  in.SetWidth(width);
  in.SetValue(value);
  in.Focus();
  return in;
}

void Keys(TextInput& in, const std::vector<std::string>& keys) {
  for (const auto& k : keys) in.Update(KeyMsg{k});
}

// SetValue leaves the cursor after the last character, so each case starts at the end. Ctrl+U on
// "hello world" after two lefts cuts the nine characters before the cursor and leaves "ld" with
// the cursor at 0. Ctrl+W skips blanks before the cursor, then removes the word: "one two  "
// becomes "one ".
TEST(TextInputTest, Editing) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<std::string> keys;
    std::string value;
    // Counted in characters: "abé漢" takes seven bytes but ends at 4.
    int pos;
  } cases[] = {
      {"typing appends", "", {"a", "b", "é", "漢"}, "abé漢", 4},
      {"backspace", "abc", {"backspace"}, "ab", 2},
      {"backspace at start", "abc", {"home", "backspace"}, "abc", 0},
      {"delete under cursor", "abc", {"left", "left", "delete"}, "ac", 1},
      {"delete at end", "abc", {"delete"}, "abc", 3},
      {"insert in the middle", "ac", {"left", "b"}, "abc", 2},
      {"left stops at start", "ab", {"left", "left", "left", "x"}, "xab", 1},
      {"right stops at end", "ab", {"home", "right", "right", "right", "x"}, "abx", 3},
      {"home and end", "abc", {"home", "x", "end", "y"}, "xabcy", 5},
      {"ctrl+a and ctrl+e", "abc", {"ctrl+a", "x", "ctrl+e", "y"}, "xabcy", 5},
      {"ctrl+u deletes to start", "hello world", {"left", "left", "ctrl+u"}, "ld", 0},
      {"ctrl+k deletes to end", "hello world", {"home", "right", "ctrl+k"}, "h", 1},
      {"ctrl+w deletes previous word", "one two  ", {"ctrl+w"}, "one ", 4},
      {"ctrl+w mid-word", "one two", {"left", "ctrl+w"}, "one o", 4},
      {"named keys are not typed", "", {"up", "tab", "f1", "ctrl+x", "esc"}, "", 0},
  };
  for (const auto& c : cases) {
    TextInput in = Focused(c.start);
    Keys(in, c.keys);
    EXPECT_EQ(in.Value(), c.value) << c.name;
    EXPECT_EQ(in.Position(), c.pos) << c.name;
  }
}

TEST(TextInputTest, CharacterLimit) {
  TextInput in = Focused("", 3);
  Keys(in, {"a", "漢", "c", "d", "e"});
  EXPECT_EQ(in.Value(), "a漢c");

  in.SetValue("abcdef");
  EXPECT_EQ(in.Value(), "abc");

  in.SetValue("a");
  // One place is taken, so two remain under the limit of 3: the paste is cut to "xy", not refused
  // whole.
  in.Update(PasteMsg{"xyz"});
  EXPECT_EQ(in.Value(), "axy");
}

TEST(TextInputTest, PasteDropsControlCharactersAndInvalidBytes) {
  TextInput in = Focused("<>");
  in.SetCursor(1);
  // Only the escape byte of the colour sequence goes; the printable "[31m" stays. Twelve
  // characters survive, moving the cursor from 1 to 13.
  in.Update(PasteMsg{"to\x1b[31mken\r\n\t\xff ok"});
  EXPECT_EQ(in.Value(), "<to[31mken ok>");
  EXPECT_EQ(in.Position(), 13);
}

TEST(TextInputTest, HugePasteIntoLimitedInput) {
  TextInput in = Focused("", 4096, 60);
  in.Update(PasteMsg{std::string(1 << 20, 'x')});
  EXPECT_EQ(in.Value().size(), 4096u);
  EXPECT_EQ(StringWidth(in.View()), 60);
}

TEST(TextInputTest, BlurredInputIgnoresKeys) {
  TextInput in = Focused("ab");
  in.Blur();
  Keys(in, {"c", "backspace"});
  in.Update(PasteMsg{"zz"});
  EXPECT_EQ(in.Value(), "ab");
}

TEST(TextInputTest, ScrollsToKeepCursorVisible) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> keys;
    std::string view;  // ANSI stripped, cursor cell included
  } cases[] = {
      {"fits", "abc", {}, "abc       "},
      {"end of a long value", "abcdefghijklmno", {}, "ghijklmno "},
      {"back to start", "abcdefghijklmno", {"home"}, "abcdefghij"},
      {"deleting scrolls back",
       "abcdefghijklmno",
       {"backspace", "backspace", "backspace", "backspace", "backspace", "backspace"},
       "abcdefghi "},
      {"wide characters", "漢字漢字漢字", {}, "漢字漢字  "},
  };
  for (const auto& c : cases) {
    // The width of 10 includes the cursor's cell, which leaves nine for "ghijklmno". Six wide
    // characters need 12 columns plus the cursor, so the first two scroll off whole, and a blank
    // pads the remaining nine columns to 10.
    TextInput in = Focused(c.value, 0, 10);
    Keys(in, c.keys);
    const std::string view = StripAnsi(in.View());
    EXPECT_EQ(view, c.view) << c.name;
    EXPECT_EQ(StringWidth(view), 10) << c.name;
  }
}

TEST(TextInputTest, CursorMovesRightThroughAScrolledValue) {
  TextInput in = Focused("abcdefghijklmno", 0, 5);
  // Home shows "abcde"; the view shifts only once the cursor passes "e", one cell for each of the
  // last two moves.
  Keys(in, {"home", "right", "right", "right", "right", "right", "right"});
  EXPECT_EQ(in.Position(), 6);
  // The cursor sits on "g", the last visible cell.
  EXPECT_EQ(StripAnsi(in.View()), "cdefg");
}

TEST(TextInputTest, PasswordEchoMasksEveryCharacter) {
  TextInput in = Focused("sécret漢", 0, 0);
  in.echo_mode = TextInput::EchoMode::kPassword;
  // One bullet per character, whatever its bytes or columns; the trailing blank is the cursor,
  // gone after Blur.
  EXPECT_EQ(StripAnsi(in.View()), "••••••• ");
  EXPECT_EQ(in.Value(), "sécret漢");
  in.Blur();
  EXPECT_EQ(StripAnsi(in.View()), "•••••••");
}

TEST(TextInputTest, PlaceholderAndPrompt) {
  TextInput in;
  in.placeholder = "Paste your token here";
  in.SetWidth(10);
  // The width covers the field alone: the two columns of the default prompt come on top of the 10.
  EXPECT_EQ(StripAnsi(in.View()), "> Paste your");
  in.Focus();
  // The cursor sits on the placeholder's first character.
  EXPECT_NE(in.View().find("\x1b[7mP\x1b[0m"), std::string::npos);
  in.Update(KeyMsg{"x"});
  EXPECT_EQ(StripAnsi(in.View()), "> x         ");
}

// The focused field also carries the focus mark at its start, where the
// renderer leaves the terminal's cursor; an unfocused one does not.
TEST(TextInputTest, FocusedViewDrawsCursor) {
  TextInput in = Focused("ab");
  in.SetCursor(0);
  EXPECT_EQ(in.View(), std::string(kFocusMark) + "\x1b[7ma\x1b[0mb");
  in.Blur();
  EXPECT_EQ(in.View().find(kFocusMark), std::string::npos);
}

}  // namespace
}  // namespace varo::tui
