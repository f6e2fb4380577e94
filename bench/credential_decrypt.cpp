// Cost of opening credential files: decryption of master key and auth-info
// files and the whole validation, on a small and a largest-allowed file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "varo/build_config.h"

namespace {

using varo::AuthMethod;

// Files of roughly `size` bytes in a temporary directory, made once per size.
class Fixture {
 public:
  explicit Fixture(std::size_t size) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varo-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("DEVICE_ID", "bench-device", 1);
    // A master key whose JSON is padded with white space up to the size.
    std::string dto = R"({"deviceCert":"QUJDRA==","serviceEndPoint":"https://core.example"})";
    const std::size_t plainSize = size - 16 - 16;
    if (plainSize > dto.size()) dto.insert(1, std::string(plainSize - dto.size(), ' '));
    Write(masterKey(), *varo::SealCredential(varo::PassphraseKey(varo::build::kDefaultDeviceSS).value(), dto));
    const auto key =
        varo::DeviceKey(varo::GetDeviceUID(), varo::build::kDefaultDeviceSN, varo::ReadDeviceModel()).value();
    Write(authInfo(), *varo::SealCredential(key, std::string(plainSize, 'a')));
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  std::string masterKey() const { return dir_ + "/masterkey.bin"; }
  std::string authInfo() const { return dir_ + "/authinfo.bin"; }

 private:
  static void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
  std::string dir_;
};

// The first call builds both fixtures, whichever size it asks for, because both declarations run
// before the return. The benchmarks call this ahead of their loops, which keeps the sealing and
// writing out of the timings. A size other than 1024 selects the large one.
const Fixture& For(std::size_t size) {
  static const Fixture small(1024);
  static const Fixture large(varo::kMaxCredentialFileSize);
  return size == 1024 ? small : large;
}

void BM_DecryptAndReadDataStr(benchmark::State& state) {
  const auto& f = For(static_cast<std::size_t>(state.range(0)));
  const std::string pass(varo::build::kDefaultDeviceSS);
  for (auto _ : state) {
    auto plain = varo::DecryptAndReadDataStr(f.masterKey(), pass);
    if (!plain) state.SkipWithError(plain.error().message().c_str());
    benchmark::DoNotOptimize(plain);
  }
  // The rate counts the nominal file size, not the plaintext: 1024 bytes a pass for the small
  // file, though 992 were sealed into it.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecryptAndReadDataSN(benchmark::State& state) {
  const auto& f = For(static_cast<std::size_t>(state.range(0)));
  const std::string secret(varo::build::kDefaultDeviceSN);
  for (auto _ : state) {
    auto plain = varo::DecryptAndReadDataSN(f.authInfo(), secret);
    if (!plain) state.SkipWithError(plain.error().message().c_str());
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The method passed must match the kind of file: kAutoProvision goes with the master key,
// kAuthInfoFile with the auth-info file below. No secret is handed over here, unlike in the two
// decrypt benchmarks.
void BM_ValidateMasterKey(benchmark::State& state) {
  const auto& f = For(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    varo::Error err = varo::ValidateAuthFile(f.masterKey(), AuthMethod(AuthMethod::kAutoProvision));
    if (err) state.SkipWithError(err.message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ValidateAuthInfo(benchmark::State& state) {
  const auto& f = For(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    varo::Error err = varo::ValidateAuthFile(f.authInfo(), AuthMethod(AuthMethod::kAuthInfoFile));
    if (err) state.SkipWithError(err.message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// For() does not compare against this value, it just sees that it is not 1024. The large file is
// sized by kMaxCredentialFileSize, so the two must stay equal for the reported bytes per second to
// hold.
constexpr int64_t kLarge = 10 * 1024 * 1024;
BENCHMARK(BM_DecryptAndReadDataStr)->Arg(1024)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptAndReadDataSN)->Arg(1024)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateMasterKey)->Arg(1024)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateAuthInfo)->Arg(1024)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace
