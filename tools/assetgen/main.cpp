// varo-assetgen: compiles the information document into C++ for the
// program. Build tool, not installed.
//
//   varo-assetgen --info varo-info.yml --compose docker-compose.yml --out F.cpp
//
// The output is rewritten only when its content changes.
#include <cstdio>
#include <string>

#include "core/file_util.h"
#include "cpp_writer.h"
#include "varo_info_source.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "varo-assetgen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string info_path, compose_path, out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--info") {
      info_path = argv[i + 1];
    } else if (opt == "--compose") {
      compose_path = argv[i + 1];
    } else if (opt == "--out") {
      out_path = argv[i + 1];
    } else {
      return Fail("unknown option " + opt);
    }
  }
  if (info_path.empty() || compose_path.empty() || out_path.empty() || argc % 2 == 0) {
    return Fail("usage: varo-assetgen --info FILE --compose FILE --out FILE");
  }
  auto info_yaml = varo::ReadFile(info_path);
  if (!info_yaml) return Fail(info_yaml.error().message());
  auto compose = varo::ReadFile(compose_path);
  if (!compose) return Fail(compose.error().message());
  // The licence is embedded on its own and joined at run time.
  auto info = varo::LoadVaroInfoFrom(*info_yaml, "", *compose);
  if (!info) return Fail(info_path + ": " + info.error().message());

  const std::string source = varo::CompiledVaroInfoSource(*info, varo::BaseName(info_path) + " and " +
                                                                     varo::BaseName(compose_path));
  if (auto old = varo::ReadFile(out_path); old && *old == source) return 0;
  if (varo::Error err = varo::WriteFileWithSync(out_path, source, 0644)) return Fail(err.message());
  return 0;
}
