// Verification of an offline install kit before anything on the host
// changes: the signature over the manifest against the build's trusted keys,
// the architecture, and every member's size and SHA-256. It only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kit/manifest.h"

namespace varo {

struct VerifiedKitMember {
  std::string name;
  std::uint64_t offset = 0;  // of its data in the kit file
  std::uint64_t size = 0;
  std::string sha256;
};

struct VerifiedKit {
  std::string path;
  KitManifest manifest;
  // Who signed it: the key id of a signature that checked out, empty for
  // an unsigned kit. `trustedSigner` says whether that key is one the build
  // trusts (a build that trusts none still checks a signature against the
  // key it carries, so a damaged one is refused, but cannot vouch for it).
  std::string signerKeyId;
  bool trustedSigner = false;
  std::vector<VerifiedKitMember> members;  // in kit order, manifest and signature left out

  const VerifiedKitMember* FindMember(std::string_view name) const;
};

// Verifies the kit at `path` (opened without following a link, refused
// unless a regular file). The layout: manifest.json first, then
// manifest.json.sig when signed, then every member the manifest lists, each
// exactly once, then the end of the archive. Coded errors, each naming what
// failed:
//   E3020 the kit cannot be read, or its tar or manifest is malformed;
//   E3021 the signature does not match the manifest;
//   E3022 signed by a key not in `trustedKeys`;
//   E3023 unsigned, while `trustedKeys` is non-empty and not `allowUnsigned`;
//   E3026 the manifest's architecture is not `hostArch`;
//   E3024 a member's size or SHA-256 differs from the manifest (a member
//         larger than listed is refused from its header, unread);
//   E3025 a listed member is missing, or a member is not listed.
// `trustedKeys` are raw 32-byte Ed25519 public keys.
Result<VerifiedKit> VerifyKit(const std::string& path, const std::vector<std::string>& trustedKeys, bool allowUnsigned,
                              std::string_view hostArch);

// Streams the verified member `name` out of the kit file again (for
// `docker load`), each piece of at most 4 MiB handed to `sink`, and hashes
// it on the way. The file may have changed since it was verified: a digest
// that differs at the end fails with E3024, and the sink has then seen
// changed bytes, so the caller undoes what it did with them. E3025 for a
// name the kit does not have, E3020 when the kit cannot be read.
Error StreamKitMember(const VerifiedKit& kit, std::string_view name,
                      const std::function<Error(std::string_view)>& sink);

// After `docker load`: every image of the manifest must have been loaded
// with the manifest's ID, and nothing else loaded. `loaded` pairs each
// loaded image's name with its ID. E3027 naming the first image that
// differs, is missing or is not in the manifest.
Error CheckLoadedImageIds(const KitManifest& manifest, const std::vector<KitImage>& loaded);

}  // namespace varo
