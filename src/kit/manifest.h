// The manifest of an offline install kit: which node and activator it
// carries, for which architecture, the images inside its images archive and
// the size and SHA-256 of every other member of the kit. Its bytes are what
// the kit's signature covers, so it is parsed strictly (anything unexpected
// is refused, never skipped) and serialised with a fixed key order, so the
// same record always gives the same signed bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varo {

inline constexpr int kKitFormatVersion = 1;
// Larger manifests are refused before they are parsed.
inline constexpr std::size_t kMaxKitManifestSize = std::size_t(1) << 20;

// The members of a kit, in the order the writer puts them.
inline constexpr std::string_view kKitManifestName = "manifest.json";
inline constexpr std::string_view kKitSignatureName = "manifest.json.sig";
inline constexpr std::string_view kKitImagesName = "images.tar.gz";
inline constexpr std::string_view kKitDebName = "varo-node-activator.deb";

struct KitImage {
  std::string name;  // as the install names it, "registry/repo:tag"
  std::string id;    // Docker's image ID, "sha256:" and 64 hex digits
};

struct KitMember {
  std::string name;  // a plain file name
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

struct KitManifest {
  int formatVersion = kKitFormatVersion;
  std::string nodeVersion;
  std::string activatorVersion;
  std::string architecture;  // as Docker names it: "amd64", "arm64"
  std::string created;       // RFC 3339 in UTC, "2027-01-03T12:00:00Z"
  std::vector<KitImage> images;
  std::vector<KitMember> members;  // every member but the manifest and its signature

  const KitMember* FindMember(std::string_view name) const;
};

// Parses manifest bytes. Refused, with a text naming the field: more than
// kMaxKitManifestSize bytes, anything but one JSON object, a duplicate key at
// any level, an unknown key, a missing or ill-typed field, a format version
// other than kKitFormatVersion, a creation time that is not RFC 3339 UTC, an
// image ID or SHA-256 of the wrong form, a member name that is not a plain
// file name (or names the manifest or its signature), duplicate image or
// member names, and a kit without an images archive member.
Result<KitManifest> ParseKitManifest(std::string_view bytes);

// The manifest as JSON, keys in a fixed order, indented by two spaces and
// ending in a line break. ParseKitManifest of the result gives the record
// back.
std::string SerializeKitManifest(const KitManifest& manifest);

// Whether `name` can name a kit member: 1 to 100 bytes of letters, digits,
// '.', '_', '-' and '+', not starting with '.' or '-' (so never "..", a
// hidden file, an option or a path).
bool IsPlainKitMemberName(std::string_view name);

// The architecture as Docker names it for a kernel's machine name (uname -m):
// "x86_64" is "amd64", "aarch64" "arm64", "armv7l" "arm"; others unchanged.
std::string DockerArchitecture(std::string_view machine);
// DockerArchitecture of this host.
std::string HostDockerArchitecture();

}  // namespace varo
