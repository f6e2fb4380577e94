#include "tui/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varo::tui {
namespace {

// Keys as names, pastes as "paste:<text>".
std::vector<std::string> Names(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) {
    if (auto k = m.As<KeyMsg>()) out.push_back(k->key);
    if (auto p = m.As<PasteMsg>()) out.push_back("paste:" + p->text);
  }
  return out;
}

std::vector<std::string> DecodeWhole(const std::string& bytes) {
  KeyDecoder d;
  auto out = Names(d.Feed(bytes));
  auto rest = Names(d.Flush());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<std::string> DecodeBytewise(const std::string& bytes) {
  KeyDecoder d;
  std::vector<std::string> out;
  for (char c : bytes) {
    auto part = Names(d.Feed(std::string(1, c)));
    out.insert(out.end(), part.begin(), part.end());
  }
  auto rest = Names(d.Flush());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

using V = std::vector<std::string>;

struct Case {
  const char* what;
  std::string bytes;
  V keys;
};

TEST(KeyDecoderTest, SequencesOfSeveralTerminals) {
  const Case cases[] = {
      // xterm, normal and application cursor mode
      {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"xterm app arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"xterm home/end", "\x1b[H\x1b[F\x1bOH\x1bOF", {"home", "end", "home", "end"}},
      {"xterm editing", "\x1b[3~\x1b[5~\x1b[6~\x1b[2~", {"delete", "pgup", "pgdown", "insert"}},
      {"xterm shift+tab", "\x1b[Z", {"shift+tab"}},
      {"xterm modified", "\x1b[1;5A\x1b[1;2B\x1b[3;5~\x1b[1;3C", {"ctrl+up", "shift+down", "ctrl+delete", "alt+right"}},
      {"xterm F keys", "\x1bOP\x1bOS\x1b[15~\x1b[24~\x1b[1;2P", {"f1", "f4", "f5", "f12", "shift+f1"}},
      // tmux / screen
      {"tmux home/end", "\x1b[1~\x1b[4~", {"home", "end"}},
      // Linux console
      {"linux F1-F5", "\x1b[[A\x1b[[E", {"f1", "f5"}},
      {"linux delete/page", "\x1b[3~\x1b[5~\x1b[6~", {"delete", "pgup", "pgdown"}},
      // rxvt
      {"rxvt home/end", "\x1b[7~\x1b[8~", {"home", "end"}},
      {"rxvt modified", "\x1b[a\x1bOb\x1b[3$\x1b[5^", {"shift+up", "ctrl+down", "shift+delete", "ctrl+pgup"}},
      // control bytes
      {"enter/tab/backspace", "\r\n\t\x7f\x08", {"enter", "enter", "tab", "backspace", "backspace"}},
      {"ctrl letters", "\x03\x01\x15\x0b\x17\x1a", {"ctrl+c", "ctrl+a", "ctrl+u", "ctrl+k", "ctrl+w", "ctrl+z"}},
      // characters
      {"ascii", "jkqG ", {"j", "k", "q", "G", " "}},
      {"utf8", "é漢😀", {"é", "漢", "😀"}},
      // Esc
      {"lone esc", "\x1b", {"esc"}},
      {"esc esc", "\x1b\x1b", {"esc", "esc"}},
      {"esc then arrow", "\x1b\x1b[A", {"esc", "up"}},
      {"esc then ctrl+c stays a quit", "\x1b\x03", {"esc", "ctrl+c"}},
      // Alt+key: Esc and the key together
      {"alt+letter", "\x1bj\x1bq", {"alt+j", "alt+q"}},
      {"alt+utf8", "\x1b\xc3\xa9k", {"alt+é", "k"}},
      {"alt+[ alone", "\x1b[", {"alt+["}},
      {"alt+O alone", "\x1bO", {"alt+O"}},
      {"alt+P alone", "\x1bP", {"alt+P"}},
      // "Esc O" before a byte that ends no key: the byte is not swallowed
      {"ss3 unknown final", "\x1bOx\x1bOj", {"alt+O", "x", "alt+O", "j"}},
      {"ss3 broken by control", "\x1bO\x03", {"alt+O", "ctrl+c"}},
      {"ss3 keypad enter still known", "\x1bOM", {"enter"}},
      // bracketed paste
      {"paste", "a\x1b[200~x\x1b[Ay\r\nz\x1b[201~b", {"a", "paste:x\x1b[Ay\r\nz", "b"}},
      {"empty paste", "\x1b[200~\x1b[201~", {"paste:"}},
      {"unfinished paste", "\x1b[200~abcdefgh", {"paste:abcdefgh"}},
      // garbage that must not become another key
      {"unknown csi", "\x1b[99x\x1b[?1;2cq", {"q"}},
      {"unknown tilde", "\x1b[42~j", {"j"}},
      {"focus report", "\x1b[I\x1b[Oj", {"j"}},
      {"osc reply", "\x1b]11;rgb:0/0/0\x07k", {"k"}},
      {"csi broken by control", "\x1b[1\x03", {"ctrl+c"}},
      {"invalid utf8",
       "\xff\xc0\x80\xed\xa0\x80\x80"
       "k",
       {"k"}},
      {"truncated utf8 then ascii",
       "\xe6\xbc"
       "j",
       {"j"}},
      {"c1 control",
       "\xc2\x9b"
       "k",
       {"k"}},
      {"incomplete csi at end", "j\x1b[1;", {"j"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeWhole(c.bytes), c.keys) << c.what;
    EXPECT_EQ(DecodeBytewise(c.bytes), c.keys) << c.what << " (byte by byte)";
  }
}

TEST(KeyDecoderTest, LoneEscWaitsForTimeoutButNotForNextKey) {
  KeyDecoder d;
  EXPECT_EQ(Names(d.Feed("j\x1b")), V{"j"});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Flush()), V{"esc"});
  EXPECT_FALSE(d.Pending());
  // Esc, a pause, then "[": two keys, not the start of a sequence.
  EXPECT_EQ(Names(d.Feed("\x1b")), V{});
  EXPECT_EQ(Names(d.Flush()), V{"esc"});
  EXPECT_EQ(Names(d.Feed("[")), V{"["});
  // A sequence split across reads completes without a flush.
  EXPECT_EQ(Names(d.Feed("\x1b[")), V{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Feed("5~")), V{"pgup"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, LargePasteArrivesWhole) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " héllo\r";
  const std::string bytes = "\x1b[200~" + text + "\x1b[201~";
  KeyDecoder d;
  std::vector<Msg> out;
  for (size_t i = 0; i < bytes.size(); i += 4093) {  // odd chunks split the markers too
    auto part = d.Feed(std::string_view(bytes).substr(i, 4093));
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].Is<PasteMsg>());
  EXPECT_EQ(out[0].As<PasteMsg>()->text, text);
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, SlowPasteIsDeliveredInParts) {
  KeyDecoder d;
  EXPECT_EQ(Names(d.Feed("\x1b[200~abcdefgh")), V{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Flush()), V{"paste:abcdefgh"});
  // A tail that may start the end marker waits for the next read.
  EXPECT_EQ(Names(d.Feed("ij\x1b[20")), V{});
  EXPECT_EQ(Names(d.Flush()), V{"paste:ij"});
  // The end marker of a paste handed over in parts adds no empty paste.
  EXPECT_EQ(Names(d.Feed("1~k")), V{"k"});
}

TEST(KeyDecoderTest, PasteIsBoundedBySize) {
  KeyDecoder d(10);
  // The first 10 bytes are the paste; the rest up to the end marker is dropped.
  EXPECT_EQ(Names(d.Feed("\x1b[200~0123456789abcdefgh")), V{"paste:0123456789"});
  EXPECT_TRUE(d.InPaste());
  EXPECT_EQ(Names(d.Feed("q\x1b[201~j")), V{"j"});
  EXPECT_FALSE(d.InPaste());
  // Exactly at the bound, with the end marker: one paste, nothing more.
  EXPECT_EQ(Names(d.Feed("\x1b[200~0123456789\x1b[201~k")), (V{"paste:0123456789", "k"}));
}

TEST(KeyDecoderTest, IdlePasteWithoutEndMarkerEnds) {
  KeyDecoder d;
  EXPECT_EQ(Names(d.Feed("\x1b[200~abc\x1b[2")), V{});
  EXPECT_TRUE(d.InPaste());
  // The held tail could have been the end marker; now it is text.
  EXPECT_EQ(Names(d.EndPaste()), V{"paste:abc\x1b[2"});
  EXPECT_FALSE(d.InPaste());
  EXPECT_EQ(Names(d.Feed("\x03")), V{"ctrl+c"});
  EXPECT_EQ(Names(d.EndPaste()), V{});  // not in a paste: nothing

  // A paste already handed over in parts ends without an empty message.
  EXPECT_EQ(Names(d.Feed("\x1b[200~abcdefgh")), V{});
  EXPECT_EQ(Names(d.Flush()), V{"paste:abcdefgh"});
  EXPECT_EQ(Names(d.EndPaste()), V{});
  EXPECT_EQ(Names(d.Feed("\x1b[200~")), V{});
  EXPECT_EQ(Names(d.EndPaste()), V{"paste:"});
}

TEST(KeyDecoderTest, InvalidUtf8InPasteIsDropped) {
  EXPECT_EQ(DecodeWhole("\x1b[200~a\xff"
                        "b\xe6\xbc\x1b[201~"),
            V{"paste:ab"});
}

}  // namespace
}  // namespace varo::tui
