/*
 * Builds commands as plain values tagged by kind and runs the two kinds that carry a function;
 * Batch keeps its result one level deep, so Leaves can return the children without recursing.
 */
#include "tui/cmd.h"

#include <algorithm>
#include <utility>

namespace varo::tui {

// kind_ is declared before fn_, so fn is tested before it is moved from.
Cmd::Cmd(Fn fn) : kind_(fn ? Kind::kRun : Kind::kNone), fn_(std::move(fn)) {}

Msg Cmd::Execute() const {
  switch (kind_) {
    case Kind::kRun: return fn_();
    case Kind::kTick: return tick_(std::chrono::system_clock::now());
    default: return {};
  }
}

std::vector<Cmd> Cmd::Leaves() const {
  if (kind_ == Kind::kNone) return {};
  if (kind_ != Kind::kBatch) return {*this};
  return children_;
}

bool Cmd::Contains(Kind kind) const {
  const auto leaves = Leaves();
  return std::any_of(leaves.begin(), leaves.end(), [kind](const Cmd& c) { return c.kind() == kind; });
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> flat;
  for (auto& c : cmds) {
    // Nesting disappears here: a batch of x and y, then z, gives x, y, z in that order.
    for (auto& leaf : c.Leaves()) flat.push_back(std::move(leaf));
  }
  if (flat.empty()) return {};
  if (flat.size() == 1) return std::move(flat.front());
  Cmd batch;
  batch.kind_ = Cmd::Kind::kBatch;
  batch.children_ = std::move(flat);
  return batch;
}

Cmd Tick(std::chrono::milliseconds delay, Cmd::TickFn fn) {
  Cmd c;
  if (!fn) return c;
  c.kind_ = Cmd::Kind::kTick;
  // A negative delay, say -5 ms, becomes 0.
  c.delay_ = std::max(delay, std::chrono::milliseconds(0));
  c.tick_ = std::move(fn);
  return c;
}

Cmd Quit() {
  Cmd c;
  c.kind_ = Cmd::Kind::kQuit;
  return c;
}

Cmd ClearScreen() {
  Cmd c;
  c.kind_ = Cmd::Kind::kClearScreen;
  return c;
}

}  // namespace varo::tui
