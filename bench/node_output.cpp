// Output filters and status parsing of the node manager over a generated
// `docker compose pull` log shaped like a real one (three images, many
// layers, progress-bar updates for every layer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "node/output_stream.h"
#include "docker/output_filters.h"
#include "node/status.h"

namespace {

// A layer yields 75 lines: 2 before the download, 40 download steps, 2 after it, 30 extract steps
// and 1 at the end. With 40 layers and two lines around them an image has 3002, and the three
// images 9006.
std::vector<std::string> PullLogLines() {
  std::vector<std::string> lines;
  const char* images[] = {"nodekeeper", "system-agent", "watchtower"};
  for (const char* image : images) {
    lines.push_back(std::string(image) + " Pulling");
    for (int layer = 0; layer < 40; ++layer) {
      // Twelve hex digits and the terminating null.
      char id[13];
      // The unsigned arithmetic wraps at 32 bits, so with the zero padding an ID starts with four
      // zeros: layer 0 becomes 0000719db5a5. The ID depends on the layer alone, so the three
      // images repeat the same 40 IDs, which are distinct within an image.
      std::snprintf(id, sizeof id, "%012x", 0xa3ed95u * 977u + static_cast<unsigned>(layer) * 7919u);
      std::string l = id;
      lines.push_back(l + " Pulling fs layer");
      lines.push_back(l + " Waiting");
      for (int step = 1; step <= 40; ++step) {
        // The bar keeps a fixed width of 20 plus the arrow: step 1 has no '=' and 20 spaces, step
        // 40 has 20 '=' and none. Raising the step limit past 41 would make the space count
        // negative, which becomes an enormous string length.
        lines.push_back(l + " Downloading [" + std::string(step / 2, '=') + ">" + std::string(20 - step / 2, ' ') +
                        "]  " + std::to_string(step * 256) + "kB/10.24MB");
      }
      lines.push_back(l + " Verifying Checksum");
      lines.push_back(l + " Download complete");
      for (int step = 1; step <= 30; ++step) {
        // No padding follows the arrow here, so these lines grow with the step, up to 15 '=' and
        // 10200kB at step 30.
        lines.push_back(l + " Extracting [" + std::string(step / 2, '=') + ">]  " + std::to_string(step * 340) +
                        "kB/10.24MB");
      }
      lines.push_back(l + " Pull complete");
    }
    lines.push_back(std::string(image) + " Pulled");
  }
  return lines;
}

// The log is generated once, on the first call, and shared by reference, so the benchmarks work on
// identical input.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = PullLogLines();
  return lines;
}

// The last line gets a newline too, so the text has no unfinished line at its end.
std::string Joined() {
  std::string text;
  for (const auto& l : Lines()) text += l + "\n";
  return text;
}

void BM_FormatProgressMessage(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& l : Lines()) benchmark::DoNotOptimize(varo::formatProgressMessage(l));
  }
  // One item is one log line, so a pass over the log counts as 9006 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Lines().size()));
}
BENCHMARK(BM_FormatProgressMessage);

void BM_StripDockerProgressNoise(benchmark::State& state) {
  const std::string text = Joined();
  for (auto _ : state) benchmark::DoNotOptimize(varo::stripDockerProgressNoise(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StripDockerProgressNoise);

void BM_StreamImageProgress(benchmark::State& state) {
  const std::string text = Joined();
  char path[] = "/tmp/varo-bench-pull-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the log");
    return;
  }
  ::close(fd);
  double last = 0;
  const varo::Progress progress{{}, [&](const varo::InstallProgress& p) { last = p.Percent; }};
  for (auto _ : state) {
    int in = ::open(path, O_RDONLY);
    auto tail = varo::StreamImageProgress(varo::Context::Background(), in, "Downloading Docker images...", 0.25, 0.85,
                                          progress);
    ::close(in);
    benchmark::DoNotOptimize(tail);
  }
  benchmark::DoNotOptimize(last);
  ::unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(Lines().size());
}
BENCHMARK(BM_StreamImageProgress)->Unit(benchmark::kMillisecond);

// The input has 53 name|status rows: 50 other containers, then the three named in the pull log,
// one of them exited. It is built before the loop, so the timing covers the filter, the row
// parsing and the status derived from the rows.
void BM_ContainerStatusParsing(benchmark::State& state) {
  std::string ps;
  for (int i = 0; i < 50; ++i) ps += "other-" + std::to_string(i) + "|Up 3 days\n";
  ps += "nodekeeper|Up 2 hours (healthy)\nsystem-agent|Up 2 hours\nwatchtower|Exited (1) 3 minutes ago\n";
  for (auto _ : state) {
    auto rows = varo::containerRowsFromLines(varo::filterRequiredContainerLines(ps));
    benchmark::DoNotOptimize(varo::ServiceStatusFromContainers(rows));
  }
}
BENCHMARK(BM_ContainerStatusParsing);

// The document is already in memory, so parsing is timed without any file or container access.
void BM_ProvisionStateParsing(benchmark::State& state) {
  const std::string text = R"({
  "schema_version": "1.0",
  "last_updated": "2026-10-16T05:02:45Z",
  "device_info": {"device_id": "0242ac110002", "serial_number": "SN123", "hardware_model": "QRT-K4410"},
  "provision": {"state": "REG_OK", "state_code": 3, "last_transition": "2026-10-16T05:01:00Z",
                "error_message": "", "auth_info_loaded": true, "broker_url": "nats://core.example:4222",
                "group_id": "g-1", "asset_id": "a-1"},
  "nats_connection": {"connected": true, "connection_url": "nats://core.example:4222",
                      "last_state_change": "2026-10-16T05:01:05Z", "connection_id": "c1", "ref_count": 2,
                      "error_message": ""},
  "heartbeat": {"interval_seconds": 30, "last_heartbeat": "2026-10-16T05:02:30Z"}
})";
  for (auto _ : state) benchmark::DoNotOptimize(varo::ParseProvisionState(text));
}
BENCHMARK(BM_ProvisionStateParsing);

}  // namespace
