#include "tui/program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "tui/memory_terminal.h"
#include "vt_screen.h"

namespace varo::tui {
namespace {

using namespace std::chrono_literals;

struct ValueMsg {
  int value;
};
struct TickedMsg {};

// Records what reaches it; its view lists the keys and the last size.
class Recorder : public Model {
 public:
  explicit Recorder(Cmd init = {}) : init_(std::move(init)) {}
  Cmd Init() override { return init_; }
  Step Update(const Msg& msg) override {
    if (auto k = msg.As<KeyMsg>()) {
      if (k->key == "ctrl+c") return Quit();
      if (k->key == "!") throw std::runtime_error("update broke");
      keys_ += "[" + k->key + "]";
      ++count_;
    } else if (auto s = msg.As<WindowSizeMsg>()) {
      size_ = std::to_string(s->width) + "x" + std::to_string(s->height);
    } else if (auto v = msg.As<ValueMsg>()) {
      sum_ += v->value;
    } else if (auto p = msg.As<PasteMsg>()) {
      keys_ += "paste(" + std::to_string(p->text.size()) + ")";
    }
    return {};
  }
  std::string View() const override {
    return "keys=" + keys_ + "\nsize=" + size_ + "\nsum=" + std::to_string(sum_) + "\ncount=" + std::to_string(count_);
  }

 private:
  Cmd init_;
  std::string keys_;
  std::string size_;
  int sum_ = 0;
  int count_ = 0;
};

struct Harness {
  MemoryTerminal term{{40, 8}};
  std::future<Error> done;

  ~Harness() {  // a failed assertion must not leave the loop running
    // A future from std::async blocks in its destructor until its task ends, so with the input
    // still open a failed test would hang here.
    term.CloseInput();
    // Finish takes the result with get(), which leaves the future invalid and nothing to wait for.
    if (done.valid()) done.wait();
  }

  void Start(ModelPtr first, ProgramOptions options = {}) {
    // launch::async forces a thread of its own; a deferred task would not start until the result
    // was asked for, and Shows would wait in vain. The task reaches the terminal through this, so
    // the harness must outlive it.
    done = std::async(std::launch::async, [this, options, m = std::move(first)]() mutable {
      Program p(term, std::move(m), options);
      return p.Run();
    });
  }
  // The text is on the screen the output draws (changed lines are
  // rewritten only where they changed, so the bytes need not hold it whole).
  bool Shows(const std::string& text) {
    return term.WaitForOutput(
        [&](const std::string& out) {
          // Each check replays the bytes onto a blank grid, since a partial rewrite only makes
          // sense on top of what was drawn before. The grid is larger than the 40x8 and 25x4
          // windows, so nothing drawn is lost.
          testing::VtScreen screen(80, 24);
          screen.Apply(out);
          for (const std::string& line : screen.Lines()) {
            // The text must lie within one row; a match never spans two lines.
            if (line.find(text) != std::string::npos) return true;
          }
          return false;
        },
        5s);
  }
  // Turns a hang into a test failure and then closes the input, so that get() can return. Call it
  // once, as get() empties the future.
  Error Finish() {
    if (done.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "program did not end";
      term.CloseInput();
    }
    return done.get();
  }
};

TEST(ProgramTest, KeysSizesAndQuit) {
  Harness h;
  h.Start(std::make_unique<Recorder>());
  ASSERT_TRUE(h.Shows("size=40x8"));
  // One chunk holds a plain letter, the up-arrow sequence and a two-byte UTF-8 letter, so it has
  // to be split at sequence and character bounds.
  h.term.Input("j\x1b[Aé");
  ASSERT_TRUE(h.Shows("keys=[j][up][é]"));
  h.term.Resize({25, 4});
  ASSERT_TRUE(h.Shows("size=25x4"));
  // These are the bracketed paste markers; the six characters between them arrive as one message
  // instead of six keys.
  h.term.Input("\x1b[200~pasted\x1b[201~");
  ASSERT_TRUE(h.Shows("paste(6)"));
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
  EXPECT_TRUE(h.term.stopped());
}

TEST(ProgramTest, LoneEscArrivesAfterShortWaitWithoutSwallowingNextKey) {
  Harness h;
  h.Start(std::make_unique<Recorder>());
  ASSERT_TRUE(h.Shows("size=40x8"));
  // A single ESC byte could also begin a sequence, so it counts as a key only after nothing has
  // followed for a while. Waiting for [esc] keeps the next ESC from joining this one.
  h.term.Input("\x1b");
  ASSERT_TRUE(h.Shows("keys=[esc]"));
  h.term.Input("\x1bk");  // Esc and a key in one read: Alt+key
  ASSERT_TRUE(h.Shows("keys=[esc][alt+k]"));
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

TEST(ProgramTest, PasteWithoutEndMarkerEndsWhenIdle) {
  Harness h;
  ProgramOptions options;
  options.paste_timeout = 100ms;
  h.Start(std::make_unique<Recorder>(), options);
  ASSERT_TRUE(h.Shows("size=40x8"));
  h.term.Input("\x1b[200~abcd");
  // The length is left open, so the test does not depend on how much text the message carries.
  ASSERT_TRUE(h.Shows("paste("));
  // Once the paste has ended, Ctrl+C is a key again and quits.
  std::this_thread::sleep_for(200ms);
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

TEST(ProgramTest, TerminalWithoutSizeIsDrawnAt80x24) {
  MemoryTerminal term({0, 0});
  auto done = std::async(std::launch::async, [&] {
    Program p(term, std::make_unique<Recorder>());
    return p.Run();
  });
  EXPECT_TRUE(
      term.WaitForOutput([](const std::string& out) { return out.find("size=80x24") != std::string::npos; }, 5s));
  term.Input("\x03");
  EXPECT_FALSE(done.get());
}

TEST(ProgramTest, BatchRunsCommandsConcurrentlyAndTicksFire) {
  // Both commands wait for each other: only concurrent execution finishes.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto meet = [arrived](int v) {
    return Cmd([arrived, v] {
      ++*arrived;
      const auto giveUp = std::chrono::steady_clock::now() + 30s;
      while (*arrived < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
      return Msg(ValueMsg{*arrived >= 2 ? v : 1000});
    });
  };
  Cmd tick = Tick(30ms, [](auto) { return Msg(ValueMsg{100}); });
  Harness h;
  h.Start(std::make_unique<Recorder>(Batch({meet(1), meet(2), tick, Cmd([] { return Msg(); })})));
  ASSERT_TRUE(h.Shows("sum=103"));
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

TEST(ProgramTest, FailuresEndTheProgramCleanly) {
  // Exceptions from commands and ticks must end the program with one prefix, those from Update
  // with another, and the terminal must be stopped in each case.
  struct Case {
    const char* what;
    Cmd init;
    std::string input;
    std::string error;
  } cases[] = {
      {"throwing command", Cmd([]() -> Msg { throw std::runtime_error("boom"); }), "",
       "background command failed: boom"},
      {"throwing tick", Tick(1ms, [](auto) -> Msg { throw std::runtime_error("tock"); }), "",
       "background command failed: tock"},
      {"throwing update", {}, "!", "screen failed: update broke"},
  };
  for (auto& c : cases) {
    Harness h;
    h.Start(std::make_unique<Recorder>(c.init));
    if (!c.input.empty()) h.term.Input(c.input);
    Error err = h.Finish();
    EXPECT_EQ(err.message(), c.error) << c.what;
    EXPECT_TRUE(h.term.stopped()) << c.what;
  }
  Harness closed;
  closed.Start(std::make_unique<Recorder>());
  closed.term.CloseInput();
  EXPECT_EQ(closed.Finish().message(), "terminal input closed");
}

// A screen that switches to a fresh Recorder on Enter, after starting a
// slow command whose result must reach whichever screen is current.
class Switcher : public Model {
 public:
  // The count lets the test see that the old screen was destroyed. It is atomic because the
  // program runs on another thread.
  explicit Switcher(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~Switcher() override { --alive_; }
  Step Update(const Msg& msg) override {
    auto k = msg.As<KeyMsg>();
    if (!k) return {};
    if (k->key == "s") {
      return Cmd([] {
        // Long enough for the Enter sent in the same input to switch screens first, so the result
        // arrives when this model is no longer current.
        std::this_thread::sleep_for(50ms);
        return Msg(ValueMsg{7});
      });
    }
    if (k->key == "enter") return Step(std::make_unique<Recorder>(), ClearScreen());
    return {};
  }
  std::string View() const override { return "switcher"; }

 private:
  std::atomic<int>& alive_;
};

TEST(ProgramTest, ScreenSwitchHandsOverMessagesAndSize) {
  std::atomic<int> alive{0};
  Harness h;
  h.Start(std::make_unique<Switcher>(alive));
  ASSERT_TRUE(h.Shows("switcher"));
  const size_t before = h.term.Output().size();
  h.term.Input("s\r");
  ASSERT_TRUE(h.Shows("sum=7"));
  EXPECT_EQ(alive.load(), 0);  // the old screen is gone
  const std::string after = h.term.Output().substr(before);
  EXPECT_NE(after.find("\x1b[2J"), std::string::npos);    // cleared for the new screen
  EXPECT_NE(after.find("size=40x8"), std::string::npos);  // the new screen got the size
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

TEST(ProgramTest, KeysFasterThanFramesAreAllDelivered) {
  Harness h;
  h.Start(std::make_unique<Recorder>());
  ASSERT_TRUE(h.Shows("size=40x8"));
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "\x1b[B";
  h.term.Input(burst);
  // A dropped or merged key would leave the count below 2000.
  ASSERT_TRUE(h.Shows("count=2000"));
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

// A screen with an operation running from the start until the test lets it
// finish. Asked to leave while it runs, it says so and quits on the result.
class Operation : public Model {
 public:
  explicit Operation(std::shared_future<void> finish) : finish_(std::move(finish)) {}
  Cmd Init() override {
    // The command holds its own copy of the shared future, so it does not depend on the model
    // while it blocks.
    return Cmd([f = finish_] {
      f.wait();
      return Msg(ValueMsg{1});
    });
  }
  Step Update(const Msg& msg) override {
    if (!msg.Is<ValueMsg>()) return {};
    running_ = false;
    // The quit that Interrupt put off happens here; without an earlier signal the screen just
    // stays open.
    return leaving_ != 0 ? Quit() : Cmd();
  }
  // With the operation running, it only records the signal and returns an empty command, which
  // keeps the loop alive until the result arrives.
  Cmd Interrupt(int signal) override {
    if (!running_) return Quit();
    leaving_ = signal;
    return {};
  }
  std::string View() const override {
    if (!running_) return "done";
    return leaving_ != 0 ? "stopping on " + std::to_string(leaving_) : "running";
  }

 private:
  std::shared_future<void> finish_;
  bool running_ = true;
  // Zero means nobody asked to leave; signal numbers are positive, so they double as the flag.
  int leaving_ = 0;
};

TEST(ProgramTest, QuitSignalsLetTheScreenEndItsOperationFirst) {
  struct Case {
    const char* name;
    std::function<void(MemoryTerminal&)> leave;
    // The signal the program must report. Closed input counts as SIGHUP although no signal was
    // sent.
    int signal;
    bool drawsAfter;  // false: the terminal is gone
    std::string error;
  } cases[] = {
      {"SIGTERM", [](MemoryTerminal& t) { t.Signal(SIGTERM); }, SIGTERM, true, ""},
      {"SIGINT", [](MemoryTerminal& t) { t.Signal(SIGINT); }, SIGINT, true, ""},
      {"SIGHUP", [](MemoryTerminal& t) { t.Signal(SIGHUP); }, SIGHUP, false, ""},
      {"input ended", [](MemoryTerminal& t) { t.CloseInput(); }, SIGHUP, false, "terminal input closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTerminal term({40, 8});
    std::promise<void> finish;
    std::atomic<int> received{-1};
    auto done = std::async(std::launch::async, [&] {
      Program p(term, std::make_unique<Operation>(finish.get_future().share()));
      Error err = p.Run();
      received = p.ReceivedSignal();
      return err;
    });
    auto shows = [&](const std::string& text, std::chrono::milliseconds limit) {
      return term.WaitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; }, limit);
    };
    ASSERT_TRUE(shows("running", 5s));
    c.leave(term);
    const std::string stopping = "stopping on " + std::to_string(c.signal);
    // With the terminal gone the text must stay absent, so that wait runs out its full 300ms; the
    // other cases return as soon as it appears.
    EXPECT_EQ(shows(stopping, c.drawsAfter ? 5s : 300ms), c.drawsAfter);
    // A timeout is the wanted outcome: the program is still waiting for the operation.
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "quit before the operation ended";
    finish.set_value();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get().message(), c.error);
    EXPECT_EQ(received, c.signal);
    EXPECT_TRUE(term.stopped());
    // The result makes the model quit straight away, so no frame with its finished text may be
    // drawn.
    EXPECT_EQ(term.Output().find("done"), std::string::npos);
  }
  // A screen without an operation quits at once.
  Harness h;
  h.Start(std::make_unique<Recorder>());
  ASSERT_TRUE(h.Shows("size=40x8"));
  h.term.Signal(SIGTERM);
  EXPECT_FALSE(h.Finish());
}

// A screen with a plain page: two choices whose keys it records.
class PlainRecorder : public Recorder {
 public:
  PlainPage Plain() const override {
    PlainPage page;
    page.title = "Pick";
    page.body = {View().substr(0, View().find('\n'))};
    page.choices = {{"first", {"a"}}, {"second", {"b", "enter"}}};
    return page;
  }
};

// In plain mode the screen is printed as lines and each typed line becomes
// its keys; nothing written holds an escape sequence.
TEST(ProgramTest, PlainModeAnswersLinesWithTheScreensKeys) {
  Harness h;
  ProgramOptions options;
  options.plain = true;
  h.Start(std::make_unique<PlainRecorder>(), options);
  auto has = [&](const std::string& text) {
    return h.term.WaitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; }, 5s);
  };
  ASSERT_TRUE(has("== Pick ==\nkeys=\n1) first\n2) second\nChoose 1-2, or q to quit: "));
  h.term.Input("2\n");
  ASSERT_TRUE(has("keys=[b][enter]\nChoose 1-2"));  // the terminal echoed the line's end
  h.term.Input("j\n");                              // not a choice
  ASSERT_TRUE(has("Not a choice: j.\nChoose 1-2"));
  h.term.Input("1\nq\n");
  EXPECT_FALSE(h.Finish());
  EXPECT_EQ(h.term.Output().find('\x1b'), std::string::npos) << h.term.Output();
}

// Ctrl+L repaints the whole screen and does not reach the screen.
TEST(ProgramTest, CtrlLRepaintsTheWholeScreen) {
  Harness h;
  h.Start(std::make_unique<Recorder>());
  ASSERT_TRUE(h.Shows("size=40x8"));
  const size_t before = h.term.Output().size();
  h.term.Input("\x0c");
  ASSERT_TRUE(
      h.term.WaitForOutput([&](const std::string& out) { return out.find("\x1b[2J", before) != std::string::npos; },
                           5s));
  h.term.Input("x");
  ASSERT_TRUE(h.Shows("keys=[x]"));
  h.term.Input("\x03");
  EXPECT_FALSE(h.Finish());
}

}  // namespace
}  // namespace varo::tui
