// formatJSON and extractAPIErrorMessage on 1 MiB answers: the sizes a
// hostile or broken service can send back.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/core_api_client.h"
#include "cloud/debug_log_file.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// A JSON list of small objects, about 1 MiB.
std::string JsonMiB() {
  std::string s = "[";
  while (s.size() < kMiB) s += R"({"orgId":"org-0001","name":"Site, \"A\"","parentOrgId":null,"tags":[1,2,3]},)";
  s.back() = ']';
  return s;
}

void BM_FormatJSON(benchmark::State& state) {
  const std::string input = JsonMiB();
  for (auto _ : state) benchmark::DoNotOptimize(varo::cloud::formatJSON(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_FormatJSON)->Unit(benchmark::kMillisecond);

void BM_ExtractAPIErrorMessage(benchmark::State& state) {
  std::string input;
  switch (state.range(0)) {
    case 0:  // a JSON error body padded to 1 MiB
      input = R"({"message":"quota exceeded","detail":")" + std::string(kMiB, 'd') + "\"}";
      break;
    case 1:  // an HTML error page
      input = "<!DOCTYPE html><html><body>" + std::string(kMiB, 'h') + "</body></html>";
      break;
    default:  // plain text
      input = std::string(kMiB, 't');
  }
  for (auto _ : state) benchmark::DoNotOptimize(varo::cloud::extractAPIErrorMessage(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ExtractAPIErrorMessage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
