#include "tui/charset.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/scoped_charset.h"
#include "tui/color.h"
#include "tui/renderer.h"
#include "tui/style.h"
#include "tui/text_width.h"
#include "tui/widgets/progress_bar.h"
#include "tui/widgets/text_input.h"

namespace varo::tui {
namespace {

using varo::testing::ScopedCharset;

TEST(CharsetTest, DetectedFromTerm) {
  struct Case {
    const char* term;  // nullptr: unset
    Charset want;
  } cases[] = {
      {"xterm", Charset::kUnicode},
      {"xterm-256color", Charset::kUnicode},
      {"screen", Charset::kUnicode},
      {"screen.xterm-256color", Charset::kUnicode},
      {"tmux-256color", Charset::kUnicode},
      {"linux", Charset::kUnicode},
      {"rxvt-unicode-256color", Charset::kUnicode},
      {"xterm-kitty", Charset::kUnicode},
      {"alacritty", Charset::kUnicode},
      {"foot", Charset::kUnicode},
      {"st-256color", Charset::kUnicode},
      {"putty", Charset::kUnicode},
      {"vt100", Charset::kAscii},
      {"vt102", Charset::kAscii},
      {"vt220", Charset::kAscii},
      {"dumb", Charset::kAscii},
      {nullptr, Charset::kAscii},
      {"", Charset::kAscii},
      {"ansi", Charset::kAscii},
      {"sun", Charset::kAscii},
      {"xtermish", Charset::kAscii},
      {"stterm", Charset::kAscii},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectCharset(c.term), c.want) << (c.term ? c.term : "(unset)");
  }
}

TEST(CharsetTest, DumbTerminalGetsNoColour) {
  // COLORTERM asks for full colour here, so the expectation holds only if TERM=dumb takes
  // precedence.
  const std::map<std::string, const char*> env = {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}};
  auto getenv = [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second;
  };
  EXPECT_EQ(DetectColorProfile(getenv, true), ColorProfile::kNoColor);
}

TEST(CharsetTest, ToAsciiSpellsEveryCharacter) {
  struct Case {
    std::string in, readable, same_width;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"╭─╮\n│x│\n╰─╯", "+-+\n|x|\n+-+", "+-+\n|x|\n+-+"},
      {"Stopping — wait…", "Stopping - wait...", "Stopping - wait."},
      {"  • item", "  * item", "  * item"},
      {"a → b ← c", "a -> b <- c", "a > b < c"},
      {"“quoted” ‘x’", "\"quoted\" 'x'", "\"quoted\" 'x'"},
      {"Café Zürich", "Cafe Zurich", "Cafe Zurich"},
      {"e\xcc\x81", "e", "e"},  // combining accent dropped
      {"漢x", "??x", "??x"},    // wide: one mark per column
      {"██░░", "##..", "##.."},
      {"\x1b[1m⚠\x1b[0m", "\x1b[1m!\x1b[0m", "\x1b[1m!\x1b[0m"},
      {"bad \xff byte", "bad ? byte", "bad ? byte"},
      {"a\x1b\xc3\xa9", "ae", "ae"},  // a lone ESC would join the "e"
      {"\x1b]8;;http://é\x07link", "\x1b]8;;http://??\x07link", "\x1b]8;;http://??\x07link"},
  };
  for (const auto& c : cases) {
    const std::string readable = ToAscii(c.in, AsciiForm::kReadable);
    const std::string same = ToAscii(c.in, AsciiForm::kSameWidth);
    EXPECT_EQ(readable, c.readable) << c.in;
    EXPECT_EQ(same, c.same_width) << c.in;
    EXPECT_TRUE(IsAscii(readable)) << c.in;
    for (size_t i = 0; i < SplitLines(c.in).size(); ++i) {
      EXPECT_EQ(StringWidth(SplitLines(same)[i]), StringWidth(SplitLines(c.in)[i])) << c.in;
    }
  }
}

TEST(CharsetTest, AsciiModeDrawsWidgetsInAscii) {
  ScopedCharset ascii(Charset::kAscii, ColorProfile::kNoColor);
  // The ellipsis is spelled out before the border is measured: "a..." takes four columns, hence
  // four dashes.
  EXPECT_EQ(Style().RoundedBorder(Color{}).Render("a…"), "+----+\n|a...|\n+----+");

  ProgressBar bar(Color{}, Color{});
  bar.SetWidth(10);
  // The label "  50%" uses five of the ten columns; half of the remaining five is 2.5, drawn as
  // three filled cells.
  EXPECT_EQ(bar.ViewAs(0.5), "###..  50%");

  TextInput input;
  input.echo_mode = TextInput::EchoMode::kPassword;
  input.SetValue("pw");
  input.Focus();
  EXPECT_TRUE(IsAscii(input.View())) << input.View();
  EXPECT_NE(StripAnsi(input.View()).find("**"), std::string::npos) << input.View();
}

TEST(CharsetTest, RendererKeepsWidthsInAsciiMode) {
  ScopedCharset ascii(Charset::kAscii);
  Renderer r({6, 2});
  const std::string out = r.Frame("│漢…│\nab");
  EXPECT_TRUE(IsAscii(out)) << out;
  EXPECT_NE(out.find("|??.|"), std::string::npos) << out;
}

}  // namespace
}  // namespace varo::tui
