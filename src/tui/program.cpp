/*
 * Turns terminal events, timers and finished background work into messages for the current screen
 * and carries out the commands it returns. Program::Run starts the terminal and hands over to
 * Loop, which paints when due, waits, then passes what came to Deliver; Deliver calls the model's
 * Update and gives the resulting command to Dispatch. Background threads meet the loop only in the
 * Inbox, which must be closed before the terminal is stopped.
 */
#include "tui/program.h"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "tui/key_decoder.h"
#include "tui/plain_driver.h"
#include "tui/renderer.h"

namespace varo::tui {
namespace {

using Clock = std::chrono::steady_clock;

// Results of background commands on their way to the loop. Shared with the
// command threads, which may outlive the loop: once closed, results are
// dropped and the terminal is no longer woken.
class Inbox {
 public:
  explicit Inbox(Terminal& terminal) : terminal_(&terminal) {}

  // Wake is called with the lock held, so Close cannot return while a thread is still using the
  // terminal.
  void Post(Msg msg) {
    std::lock_guard lock(mu_);
    if (!terminal_) return;
    msgs_.push_back(std::move(msg));
    terminal_->Wake();
  }
  void Fail(std::string what) {
    std::lock_guard lock(mu_);
    if (!terminal_) return;
    // The first failure is kept. The prefix makes it non-empty even for an empty what, which the
    // loop's empty() test relies on.
    if (failure_.empty()) failure_ = "background command failed: " + what;
    terminal_->Wake();
  }
  std::deque<Msg> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(msgs_, {});
  }
  std::string Failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }
  void Close() {
    std::lock_guard lock(mu_);
    terminal_ = nullptr;
    msgs_.clear();
  }

 private:
  std::mutex mu_;
  Terminal* terminal_;
  std::deque<Msg> msgs_;
  std::string failure_;
};

std::string Describe(std::exception_ptr e) {
  try {
    // Rethrowing gives access to the stored exception's type. The pointer must not be null.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A terminal that reports no size (0 x 0 on many serial consoles) is drawn
// at 80 x 24 rather than not at all.
Size KnownSize(Size s) {
  // Each side is replaced on its own: 120 x 0 becomes 120 x 24.
  if (s.width <= 0) s.width = 80;
  if (s.height <= 0) s.height = 24;
  return s;
}

struct Timer {
  Clock::time_point due;
  uint64_t seq;
  Cmd cmd;
  // With std::greater the queue's top is the earliest timer; seq makes timers due at the same
  // instant fire in the order they were set.
  bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

}  // namespace

struct Program::Loop {
  Program& p;
  std::shared_ptr<Inbox> inbox;
  KeyDecoder keys;
  Renderer renderer;
  PlainDriver plain;
  std::string typed;  // plain mode: the part of a line not ended yet
  Size size;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
  uint64_t timer_seq = 0;
  bool quit = false;
  bool dirty = true;
  // The terminal is gone (SIGHUP, or its input ended): nothing more is drawn.
  bool detached = false;
  int signal = 0;  // the first quit signal, 0 when none came
  bool input_closed = false;
  Clock::time_point last_input{};
  Clock::time_point last_frame{};

  explicit Loop(Program& prog)
      : p(prog),
        inbox(std::make_shared<Inbox>(prog.terminal_)),
        renderer(KnownSize(prog.terminal_.GetSize())),
        size(KnownSize(prog.terminal_.GetSize())) {}

  void Dispatch(const Cmd& cmd) {
    for (const Cmd& leaf : cmd.Leaves()) {
      switch (leaf.kind()) {
        case Cmd::Kind::kRun:
          // The thread holds its own copy of the command and a share of the inbox, as it may
          // outlive the loop. An exception escaping the thread would end the process, so all are
          // caught.
          std::thread([box = inbox, leaf] {
            try {
              Msg m = leaf.Execute();
              if (!m.empty()) box->Post(std::move(m));
            } catch (...) {
              box->Fail(Describe(std::current_exception()));
            }
          }).detach();
          break;
        case Cmd::Kind::kTick: timers.push({Clock::now() + leaf.delay(), timer_seq++, leaf}); break;
        case Cmd::Kind::kQuit: quit = true; break;
        case Cmd::Kind::kClearScreen:
          renderer.ForceRepaint();
          dirty = true;
          break;
        default: break;
      }
    }
  }

  void Deliver(const Msg& msg) {
    if (quit) return;  // nothing reaches a screen after Quit
    Step step = p.model_->Update(msg);
    dirty = true;
    if (step.next) {
      // Replaced only after Update has returned, since the old screen may be freed here. Init is
      // called for the first screen only; a later one starts with the step's command. If that
      // command quits, the nested Deliver returns at once.
      p.model_ = std::move(step.next);
      Dispatch(step.cmd);
      Deliver(WindowSizeMsg{size.width, size.height});
      return;
    }
    Dispatch(step.cmd);
  }

  // The operator asked to leave: the screen decides whether it quits now or
  // once its operation has ended.
  void Leave(int sig, bool terminal_gone) {
    if (terminal_gone) detached = true;
    if (signal == 0) signal = sig;
    if (quit) return;
    Dispatch(p.model_->Interrupt(sig));
    dirty = true;
  }

  void DeliverAll(const std::vector<Msg>& msgs) {
    for (const auto& m : msgs) {
      // Ctrl+L repaints the whole screen (a serial console that lost lines).
      if (const auto* key = m.As<KeyMsg>(); key && key->key == "ctrl+l") {
        renderer.ForceRepaint();
        dirty = true;
        continue;
      }
      Deliver(m);
    }
  }

  // Plain mode: each whole line typed is answered against the page the
  // screen shows now.
  void ReadLines(std::string_view input) {
    // Input may stop mid-line: "ab\ncd" answers "ab" and keeps "cd" until its line break comes.
    typed += input;
    size_t end;
    while (!quit && (end = typed.find('\n')) != std::string::npos) {
      const std::string line = typed.substr(0, end);
      typed.erase(0, end + 1);
      // The page is asked for anew for each line, because the line before may have changed or
      // switched the screen.
      PlainAnswer answer = plain.Read(p.model_->Plain(), line);
      if (!answer.reply.empty() && !detached) p.terminal_.Write(answer.reply);
      if (answer.leave) {
        // Goes straight to Interrupt, not through Leave, so no signal is recorded.
        Dispatch(p.model_->Interrupt(SIGINT));
      }
      for (const Msg& m : answer.msgs) Deliver(m);
      dirty = true;
    }
  }

  void Paint() {
    if (!detached && p.options_.plain) {
      const PlainPage page = p.model_->Plain();
      p.terminal_.SetEcho(page.ask != PlainAsk::kSecret);
      const std::string text = plain.Frame(page);
      if (!text.empty()) p.terminal_.Write(text);
    } else if (!detached) {
      const std::string frame = renderer.Frame(p.model_->View());
      if (!frame.empty()) p.terminal_.Write(frame);
    }
    // Cleared even when detached; otherwise NextTimeout would keep waking the loop for a frame
    // that is not drawn.
    dirty = false;
    last_frame = Clock::now();
  }

  // How long the next Wait may block.
  std::chrono::milliseconds NextTimeout(Clock::time_point now) const {
    // Takes the earliest of the deadlines in force; -1 stands for none, 0 for one already reached.
    Clock::time_point wake = Clock::time_point::max();
    if (keys.Pending()) wake = std::min(wake, last_input + p.options_.escape_timeout);
    if (keys.InPaste()) wake = std::min(wake, last_input + p.options_.paste_timeout);
    if (!timers.empty()) wake = std::min(wake, timers.top().due);
    if (dirty) wake = std::min(wake, last_frame + FrameInterval());
    if (wake == Clock::time_point::max()) return std::chrono::milliseconds(-1);
    if (wake <= now) return std::chrono::milliseconds(0);
    // Rounded up: 0.4 ms left gives 1, where 0 would make the loop spin until the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(wake - now);
  }

  Clock::duration FrameInterval() const {
    // 60 frames a second gives 16666 microseconds. The floor of 1 avoids dividing by zero.
    return std::chrono::microseconds(1'000'000 / std::max(1, p.options_.max_fps));
  }

  Error Run() {
    Dispatch(p.model_->Init());
    Deliver(WindowSizeMsg{size.width, size.height});
    while (!quit) {
      Clock::time_point now = Clock::now();
      if (dirty && now >= last_frame + FrameInterval()) Paint();
      Terminal::Event ev = p.terminal_.Wait(NextTimeout(Clock::now()));
      now = Clock::now();
      if (ev.signal != 0) Leave(ev.signal, ev.signal == SIGHUP);
      if (ev.closed) {
        input_closed = true;
        Leave(SIGHUP, true);
      }
      if (ev.resized) {
        Size s = KnownSize(p.terminal_.GetSize());
        size = s;
        renderer.Resize(s);
        Deliver(WindowSizeMsg{s.width, s.height});
      }
      if (!ev.input.empty() && p.options_.plain) {
        ReadLines(ev.input);
      } else if (!ev.input.empty()) {
        last_input = now;
        DeliverAll(keys.Feed(ev.input));
      } else {
        // These deadlines are checked only when no input came, since new bytes may complete the
        // pending sequence or paste.
        if (keys.Pending() && now >= last_input + p.options_.escape_timeout) DeliverAll(keys.Flush());
        if (keys.InPaste() && now >= last_input + p.options_.paste_timeout) DeliverAll(keys.EndPaste());
      }
      for (const Msg& m : inbox->Take()) Deliver(m);
      // now stays fixed here, so a delayed timer set by one of these deliveries waits for a later
      // pass instead of holding up input.
      while (!quit && !timers.empty() && timers.top().due <= now) {
        // Copied out before pop, which destroys the entry top() refers to.
        Cmd tick = timers.top().cmd;
        timers.pop();
        Msg m;
        try {
          m = tick.Execute();
        } catch (...) {
          return Error("background command failed: " + Describe(std::current_exception()));
        }
        if (!m.empty()) Deliver(m);
      }
      // Checked after the messages, and even when this pass has set quit, so a failure wins over a
      // normal end.
      if (std::string failure = inbox->Failure(); !failure.empty()) return Error(failure);
    }
    if (input_closed) return Error("terminal input closed");
    return {};
  }
};

Program::Program(Terminal& terminal, ModelPtr first, ProgramOptions options)
    : terminal_(terminal), model_(std::move(first)), options_(options) {}

Program::~Program() = default;

Error Program::Run() {
  if (!model_) return Error("no screen to run");
  if (Error err = terminal_.Start()) return err;
  Loop loop(*this);
  Error result;
  try {
    result = loop.Run();
  } catch (...) {
    result = Error("screen failed: " + Describe(std::current_exception()));
  }
  // Closed first: once Close returns, no background thread can call Wake on the stopped terminal.
  loop.inbox->Close();
  terminal_.Stop();
  signal_ = loop.signal;
  return result;
}

}  // namespace varo::tui
