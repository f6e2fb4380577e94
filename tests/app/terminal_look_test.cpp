#include "app/terminal_look.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

using tui::Charset;
using tui::ColorProfile;

TEST(TerminalLookTest, AsciiWhenAskedOrTheTerminalIsNotKnown) {
  struct Case {
    bool ascii_option;
    const char* term;
    ColorProfile detected;
    TerminalLook want;
  } cases[] = {
      {false, "xterm-256color", ColorProfile::kTrueColor, {Charset::kUnicode, ColorProfile::kTrueColor}},
      {false, "linux", ColorProfile::kAnsi16, {Charset::kUnicode, ColorProfile::kAnsi16}},
      {true, "xterm-256color", ColorProfile::kAnsi256, {Charset::kAscii, ColorProfile::kAnsi16}},
      {false, "vt220", ColorProfile::kTrueColor, {Charset::kAscii, ColorProfile::kAnsi16}},
      {false, "vt100", ColorProfile::kAnsi16, {Charset::kAscii, ColorProfile::kAnsi16}},
      {false, nullptr, ColorProfile::kAnsi16, {Charset::kAscii, ColorProfile::kAnsi16}},
      {false, "dumb", ColorProfile::kNoColor, {Charset::kAscii, ColorProfile::kNoColor}},
      {false, "some-new-terminal", ColorProfile::kAnsi256, {Charset::kAscii, ColorProfile::kAnsi16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseTerminalLook(c.ascii_option, c.term, c.detected), c.want)
        << (c.term ? c.term : "(unset)") << (c.ascii_option ? " -ascii" : "");
  }
}

TEST(TerminalLookTest, PlainLinesWhenAskedOrTheTerminalCannotMoveItsCursor) {
  struct Case {
    bool plain_option;
    const char* term;
    bool want;
  } cases[] = {
      {false, "dumb", true},      {false, nullptr, true},           {false, "", true},
      {true, "xterm", true},      {false, "xterm-256color", false}, {false, "vt220", false},
      {false, "dumb-ish", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsePlainMode(c.plain_option, c.term), c.want)
        << (c.term ? c.term : "(unset)") << (c.plain_option ? " -plain" : "");
  }
}

}  // namespace
}  // namespace varo
