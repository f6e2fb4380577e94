// Shared pieces of the kit tests: the committed development keys, a manifest
// base, files in a temporary directory, and raw ustar headers for archives
// the writer would never make.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "kit/kit_writer.h"
#include "kit/manifest.h"
#include "support/temp_dir.h"

namespace varo::kittest {

inline std::string KeyPath(const std::string& name) { return std::string(VARO_SOURCE_DIR) + "/tests/kit/keys/" + name; }
inline std::string DevelopmentKey() { return KeyPath("development_kit_signing_key.pem"); }
inline std::string UntrustedKey() { return KeyPath("untrusted_kit_signing_key.pem"); }

// The development key's raw public key, as the build's default trusts it.
inline std::string DevelopmentPublicKey() {
  const char* hex = "501e39096f8850ae69f412d1d78626f3837c9a9597450539a5bfff7884fa4e60";
  std::string raw;
  for (int i = 0; i < 64; i += 2) raw.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return raw;
}

inline KitManifest BaseManifest(const std::string& arch = "amd64") {
  KitManifest m;
  m.nodeVersion = "3.4.1";
  m.activatorVersion = "v1.2.0";
  m.architecture = arch;
  m.created = "2027-01-03T12:00:00Z";
  m.images = {{"registry.varo.example/nodekeeper:3.4.1", "sha256:" + std::string(64, 'a')},
              {"registry.varo.example/system-agent:3.4.1", "sha256:" + std::string(64, 'b')},
              {"containrrr/watchtower:1.7.1", "sha256:" + std::string(64, 'c')}};
  m.members = {{"images.tar.gz", 0, std::string(64, '0')}};
  return m;
}

inline void WriteBytes(const std::string& path, std::string_view data) {
  ASSERT_FALSE(WriteFileWithSync(path, data, 0644)) << path;
}

inline std::string ReadBytes(const std::string& path) {
  auto data = ReadFile(path);
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.ok() ? *data : std::string();
}

// Replaces the byte at `offset` of a file by its complement.
inline void FlipByte(const std::string& path, std::uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  unsigned char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, static_cast<off_t>(offset)), 1);
  c = static_cast<unsigned char>(~c);
  ASSERT_EQ(::pwrite(fd, &c, 1, static_cast<off_t>(offset)), 1);
  ::close(fd);
}

// A kit of an images archive (and, when `withDeb`, a .deb) in `dir`, signed
// with `key` unless empty.
inline std::string MakeKit(const testsupport::TempDir& dir, const std::string& key, bool withDeb = true,
                           const std::string& arch = "amd64") {
  WriteBytes(dir / "images.tar.gz", std::string(3000, 'i') + "end of images");
  if (withDeb) WriteBytes(dir / "activator.deb", std::string(700, 'd'));
  KitContents c;
  c.manifest = BaseManifest(arch);
  c.imagesArchive = dir / "images.tar.gz";
  if (withDeb) c.debPackage = dir / "activator.deb";
  c.signingKey = key;
  c.mtime = 1800000000;
  const std::string path = dir / "varo-kit.tar";
  auto written = WriteKit(path, c);
  EXPECT_TRUE(written.ok()) << written.error().message();
  return path;
}

// A header block with its checksum computed afresh.
inline std::string WithChecksum(std::string h) {
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

// One ustar header block with a valid checksum, for archives the writer
// refuses to make: any type, a prefix, a size beyond the data that follows.
inline std::string RawHeader(const std::string& name, char type, std::uint64_t size, const std::string& prefix = "",
                             const std::string& link = "") {
  char h[512] = {};
  std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(h + 100, 8, "%07o", 0644);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h + 136, 12, "%011o", 0);
  h[156] = type;
  std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 100));
  std::memcpy(h + 257,
              "ustar\0"
              "00",
              8);
  std::memcpy(h + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
  return WithChecksum(std::string(h, 512));
}

// Data padded to whole blocks, and the end-of-archive marker.
inline std::string Padded(std::string data) {
  data.append((512 - data.size() % 512) % 512, '\0');
  return data;
}
inline std::string EndMarker() { return std::string(1024, '\0'); }

}  // namespace varo::kittest
