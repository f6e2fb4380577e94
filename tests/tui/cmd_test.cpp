#include "tui/cmd.h"

#include <gtest/gtest.h>

#include <string>

namespace varo::tui {
namespace {

// The number identifies which command ran, so the batch test can check order as well as count.
struct DoneMsg {
  int n;
};

Cmd Yield(int n) {
  return Cmd([n] { return Msg(DoneMsg{n}); });
}

TEST(CmdTest, BatchFlattensAndDropsNone) {
  EXPECT_FALSE(Batch({}));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  EXPECT_EQ(Batch({Cmd(), Yield(1)}).kind(), Cmd::Kind::kRun);  // a batch of one is that command

  // Three levels collapse into one list in written order: 1, quit, 2, clear screen. The empty
  // command between them leaves no slot.
  Cmd nested = Batch({Yield(1), Batch({Quit(), Cmd(), Batch({Yield(2), ClearScreen()})})});
  ASSERT_EQ(nested.kind(), Cmd::Kind::kBatch);
  ASSERT_EQ(nested.children().size(), 4u);
  EXPECT_EQ(nested.children()[0].Execute().As<DoneMsg>()->n, 1);
  EXPECT_EQ(nested.children()[1].kind(), Cmd::Kind::kQuit);
  EXPECT_EQ(nested.children()[2].Execute().As<DoneMsg>()->n, 2);
  EXPECT_EQ(nested.children()[3].kind(), Cmd::Kind::kClearScreen);
  EXPECT_TRUE(nested.Contains(Cmd::Kind::kQuit));
  EXPECT_FALSE(Batch({Yield(1), ClearScreen()}).Contains(Cmd::Kind::kQuit));
}

TEST(CmdTest, TickKeepsDelayAndPassesTime) {
  auto before = std::chrono::system_clock::now();
  Cmd t = Tick(std::chrono::milliseconds(100), [](auto when) { return Msg(when); });
  EXPECT_EQ(t.kind(), Cmd::Kind::kTick);
  EXPECT_EQ(t.delay(), std::chrono::milliseconds(100));
  Msg fired = t.Execute();
  auto when = fired.As<std::chrono::system_clock::time_point>();
  ASSERT_NE(when, nullptr);
  EXPECT_GE(*when, before);
  // Without a callback there is nothing to deliver, so the result is an empty command.
  EXPECT_FALSE(Tick(std::chrono::milliseconds(5), nullptr));
}

TEST(MsgTest, TypeErasure) {
  Msg m = KeyMsg{"enter"};
  ASSERT_TRUE(m.Is<KeyMsg>());
  EXPECT_EQ(m.As<KeyMsg>()->key, "enter");
  // Asking for the wrong type yields a null pointer.
  EXPECT_EQ(m.As<WindowSizeMsg>(), nullptr);
  EXPECT_TRUE(Msg().empty());
  Msg copy = m;
  EXPECT_EQ(copy.As<KeyMsg>()->key, "enter");
}

TEST(MsgTest, KeyIsText) {
  struct Case {
    std::string key;
    bool text;
  } cases[] = {
      {"j", true},      {" ", true},       {"é", true}, {"漢", true},    {"😀", true},     {"up", false},
      {"enter", false}, {"ctrl+c", false}, {"", false}, {"\x1b", false}, {"\x7f", false}, {"ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyMsg{c.key}.IsText(), c.text) << c.key;
}

}  // namespace
}  // namespace varo::tui
