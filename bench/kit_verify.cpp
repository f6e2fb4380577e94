// Verifying an offline install kit of about 200 MB (random bytes as its
// images archive, signed with the development key) against `sha256sum` of
// the same kit file, in the same run and with the file in the page cache
// for both (each is run once before timing). The goal is a verification
// within 1.2 times sha256sum's wall time: counters verify_s, sha256sum_s and
// ratio (verify_s / sha256sum_s), averaged over the iterations; the two run
// in turn, in alternating order.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>

#include "core/file_util.h"
#include "kit/kit_signature.h"
#include "kit/kit_verify.h"
#include "kit/kit_writer.h"

namespace {

constexpr std::size_t kImagesSize = 200u << 20;

// The committed development signing key (tests/kit/keys).
constexpr const char* kDevelopmentKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJE3O7zSpDH82SGJeYRHx45i+D9TxFGgrLyoo91URKrT\n"
    "-----END PRIVATE KEY-----\n";

class Fixture {
 public:
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varo-bench-kit-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::string images(kImagesSize, '\0');
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= images.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(images.data() + i, &v, 8);
    }
    Check(varo::WriteFileWithSync(dir_ + "/images.tar.gz", images, 0644));
    Check(varo::WriteFileWithSync(dir_ + "/key.pem", kDevelopmentKey, 0600));
    varo::KitContents c;
    c.manifest.nodeVersion = "3.4.1";
    c.manifest.activatorVersion = "v1.2.0";
    c.manifest.architecture = "amd64";
    c.manifest.created = "2027-01-03T12:00:00Z";
    c.manifest.images = {{"registry.varo.example/nodekeeper:3.4.1", "sha256:" + std::string(64, 'a')}};
    c.imagesArchive = dir_ + "/images.tar.gz";
    c.signingKey = dir_ + "/key.pem";
    auto written = varo::WriteKit(kit(), c);
    if (!written) Fail(written.error().message());
    std::filesystem::remove(dir_ + "/images.tar.gz");
    auto sig = varo::SignKitManifest(dir_ + "/key.pem", "x");
    if (!sig) Fail(sig.error().message());
    trusted_ = {std::string(varo::KitSignaturePublicKey(*sig))};
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  std::string kit() const { return dir_ + "/varo-kit.tar"; }
  const std::vector<std::string>& trusted() const { return trusted_; }

 private:
  static void Check(const varo::Error& e) {
    if (e) Fail(e.message());
  }
  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "kit fixture: %s\n", why.c_str());
    std::abort();
  }
  std::string dir_;
  std::vector<std::string> trusted_;
};

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_VerifyKitAgainstSha256sum(benchmark::State& state) {
  static const Fixture f;
  const std::string sha256sum = "sha256sum " + f.kit() + " > /dev/null";
  bool failed = false;
  auto verify = [&] {
    auto kit = varo::VerifyKit(f.kit(), f.trusted(), false, "amd64");
    if (!kit) {
      state.SkipWithError(kit.error().message().c_str());
      failed = true;
    }
  };
  auto external = [&] {
    if (std::system(sha256sum.c_str()) != 0) {
      state.SkipWithError("sha256sum failed");
      failed = true;
    }
  };
  verify();
  external();
  double verifyTotal = 0, externalTotal = 0;
  int round = 0;
  for (auto _ : state) {
    if (failed) break;
    if (round++ % 2 == 0) {
      verifyTotal += Seconds(verify);
      externalTotal += Seconds(external);
    } else {
      externalTotal += Seconds(external);
      verifyTotal += Seconds(verify);
    }
    state.SetIterationTime(verifyTotal / round);
  }
  if (round == 0 || failed) return;
  state.counters["verify_s"] = verifyTotal / round;
  state.counters["sha256sum_s"] = externalTotal / round;
  state.counters["ratio"] = verifyTotal / externalTotal;
  state.SetBytesProcessed(static_cast<int64_t>(round) * static_cast<int64_t>(kImagesSize));
}

BENCHMARK(BM_VerifyKitAgainstSha256sum)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
