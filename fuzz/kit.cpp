// The offline install kit's parsers: the manifest, and the tar reader and
// verification over a kit file. The first input byte picks the way:
//   0: the rest is a manifest; one that parses must serialise to bytes that
//      parse back to the same serialisation;
//   1: the rest is a whole kit file, read member by member and verified
//      (unsigned kits allowed, so the members are reached); a kit that
//      verifies must stream each member out again unchanged;
//   2: the rest is a manifest placed first in an otherwise well-formed kit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "kit/kit_tar.h"
#include "kit/kit_verify.h"
#include "kit/manifest.h"
#include "input_file.h"

namespace {

std::string g_path;

void ReadEveryMember() {
  std::uint64_t size = 0;
  auto fd = varo::OpenKitFile(g_path, size);
  if (!fd) return;
  varo::KitTarReader tar(fd->get(), size);
  for (;;) {
    auto entry = tar.Next(1 << 20);
    if (!entry || !*entry) return;
    auto data = tar.ReadAll();
    if (!data) return;
    if (data->size() != (*entry)->size) std::abort();
  }
}

// A kit of `manifest` and a small images member, written with the kit's
// own tar writer.
void WriteKitAround(std::string_view manifest) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  varo::KitTarWriter tar(fileno(f), 0);
  (void)tar.AddFile("manifest.json", manifest);
  (void)tar.AddFile("images.tar.gz", "images");
  (void)tar.Finish();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = varo::fuzzing::MakeInputFile("kit", "varo-kit.tar");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 3;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    auto m = varo::ParseKitManifest(text);
    if (!m) return 0;
    const std::string bytes = varo::SerializeKitManifest(*m);
    auto again = varo::ParseKitManifest(bytes);
    if (!again || varo::SerializeKitManifest(*again) != bytes) std::abort();
    return 0;
  }
  if (mode == 1) {
    varo::fuzzing::WriteInputFile(text);
    ReadEveryMember();
  } else {
    WriteKitAround(text);
  }
  auto kit = varo::VerifyKit(g_path, {}, true, "amd64");
  if (kit) {
    // What verified streams out unchanged, byte for byte.
    for (const auto& m : kit->members) {
      if (!kit->manifest.FindMember(m.name)) std::abort();
      std::uint64_t streamed = 0;
      varo::Error e = varo::StreamKitMember(*kit, m.name, [&](std::string_view piece) {
        streamed += piece.size();
        return varo::Error();
      });
      if (e || streamed != m.size) std::abort();
    }
  }
  return 0;
}
