// Cost of the monitor's parts that a metrics run or a changing operation
// adds: rendering and atomically writing the metrics text, appending a
// journal entry, reading the last entries of a full journal, and the
// credential fingerprint of a small and a largest-allowed file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/credential_file.h"
#include "monitor/credential_fingerprint.h"
#include "monitor/metrics_text.h"
#include "monitor/operations_journal.h"

namespace {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varo-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A node as -metrics would see it: three containers, every -check id, an
// entry for each operation.
varo::NodeMetrics Snapshot() {
  varo::NodeMetrics m;
  m.installed = m.dockerAnswered = m.cloudConnected = true;
  m.containers = {{"nodekeeper", true, 0}, {"system-agent", true, 2}, {"watchtower", true, 0}};
  for (const char* id : {"device.id", "device.model", "disk.free", "docker.cli", "docker.compose", "docker.daemon",
                         "docker.log_rotation", "docker.proxy", "docker.version", "network.dns", "node.containers",
                         "node.credential", "node.images", "node.installation_record", "node.recovery"}) {
    m.checks.push_back({id, true, false});
  }
  for (const char* op :
       {"install", "converge", "credential_update", "credential_rollback", "restart", "unlink", "remove", "recover"}) {
    m.lastOperations.push_back({op, "ok", std::chrono::system_clock::now() - 1h});
  }
  m.activatorVersion = "v1.4.0_20270101.1";
  m.nodeVersion = "2.3.1";
  m.timestamp = std::chrono::system_clock::now();
  return m;
}

varo::OperationEntry Entry() {
  varo::OperationEntry e;
  e.time = std::chrono::system_clock::now();
  e.operation = varo::JournalOperation::kRestart;
  e.actor = "alice";
  e.actorLabel = "ansible bob, play rollout";
  e.result = "ok";
  e.credentialFingerprintBefore = e.credentialFingerprintAfter = "0123456789abcdef";
  e.duration = 2500ms;
  return e;
}

void BM_RenderMetricsText(benchmark::State& state) {
  const varo::NodeMetrics m = Snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(varo::RenderMetricsText(m));
}
BENCHMARK(BM_RenderMetricsText);

// With its fsync: what the timer's run pays once a minute.
void BM_WriteMetricsFile(benchmark::State& state) {
  TempDir dir;
  const std::string text = varo::RenderMetricsText(Snapshot());
  for (auto _ : state) {
    if (varo::Error e = varo::WriteMetricsFile(dir / "varo_node.prom", text)) state.SkipWithError(e.message().c_str());
  }
}
BENCHMARK(BM_WriteMetricsFile)->Unit(benchmark::kMicrosecond);

void BM_AppendOperation(benchmark::State& state) {
  TempDir dir;
  const varo::JournalFile file{dir / "operations.jsonl"};
  const varo::OperationEntry e = Entry();
  for (auto _ : state) {
    if (varo::Error err = varo::AppendOperation(e, file)) state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_AppendOperation)->Unit(benchmark::kMicrosecond);

// The last 10 entries of a journal at its bound, with a full rotated file.
void BM_ReadLastOperations(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir / "operations.jsonl";
  const std::string line = varo::OperationEntryLine(Entry());
  for (const std::string& p : {path, path + ".1"}) {
    std::ofstream out(p, std::ios::binary);
    for (std::size_t n = 0; n + line.size() <= varo::kOperationsJournalLimit; n += line.size()) out << line;
  }
  for (auto _ : state) {
    auto last = varo::ReadLastOperations(static_cast<std::size_t>(state.range(0)), path);
    if (!last || last->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("short read");
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_ReadLastOperations)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_CredentialFingerprint(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir / "masterkey.bin";
  std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(state.range(0)), 'k');
  for (auto _ : state) {
    auto f = varo::CredentialFingerprint(path);
    if (!f) state.SkipWithError(f.error().message().c_str());
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_CredentialFingerprint)->Arg(2048)->Arg(varo::kMaxCredentialFileSize)->Unit(benchmark::kMicrosecond);

}  // namespace
