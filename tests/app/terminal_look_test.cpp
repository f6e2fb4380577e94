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

}  // namespace
}  // namespace varo
