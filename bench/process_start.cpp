// What starting one external program costs the program: a Cmd that runs
// `true` to its end (look-up, fork, the child's set-up and exec, reaping),
// from a process as small as the tool's and from one holding 256 MiB, as
// the screens do with a full logs view and more (fork copies the page
// tables).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/context.h"
#include "proc/command.h"

namespace {

void RunTrue(benchmark::State& state) {
  std::unique_ptr<char[]> held;
  if (state.range(0) > 0) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    held.reset(new char[bytes]);
    std::memset(held.get(), 1, bytes);  // resident, not just reserved
  }
  for (auto _ : state) {
    varo::proc::Cmd cmd(varo::Context::Background(), "true", {});
    if (varo::Error e = cmd.Run()) state.SkipWithError(e.message().c_str());
  }
  benchmark::DoNotOptimize(held.get());
}
BENCHMARK(RunTrue)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
