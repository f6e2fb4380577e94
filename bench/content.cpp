// Cost of reading the compiled-in information content, which every manager
// does when it is created, and of installing the payload tree into a
// temporary directory (dominated by the durable writes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "content/rootfs.h"
#include "content/varo_info.h"
#include "core/install_layout.h"

namespace {

void BM_LoadVaroInfo(benchmark::State& state) {
  for (auto _ : state) {
    auto info = varo::LoadVaroInfo();
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_LoadVaroInfo);

void BM_InstallRootFS(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "varo-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  for (auto _ : state) {
    if (varo::Error err = varo::InstallRootFS(dir, varo::DefaultLayout().InstallRoot, nullptr))
      state.SkipWithError(err.message().c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InstallRootFS)->Unit(benchmark::kMillisecond);

}  // namespace
