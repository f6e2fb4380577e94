// The one file a fuzz target writes each input to, for parsers that read
// files: it lives in a private temporary directory removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varo::fuzzing {

struct InputFile {
  std::string dir;
  std::string path;
};

inline InputFile& TheInputFile() {
  static InputFile file;
  return file;
}

// Makes /tmp/varo-fuzz-<target>-XXXXXX/<name>'s directory; aborts when it
// cannot. Returns the file's path.
inline const std::string& MakeInputFile(const std::string& target, const std::string& name) {
  std::string dir = "/tmp/varo-fuzz-" + target + "-XXXXXX";
  if (!::mkdtemp(dir.data())) std::abort();
  TheInputFile() = {dir, dir + "/" + name};
  std::atexit([] {
    ::unlink(TheInputFile().path.c_str());
    ::rmdir(TheInputFile().dir.c_str());
  });
  return TheInputFile().path;
}

// Replaces the file's content by `bytes`.
inline void WriteInputFile(std::string_view bytes) {
  FILE* f = std::fopen(TheInputFile().path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace varo::fuzzing
