// Writes an offline install kit: the manifest (with the size and SHA-256 of
// each member filled in), its signature when a key is given, the images
// archive and, optionally, the program's .deb package.
#pragma once

#include <ctime>
#include <string>

#include "core/error.h"
#include "kit/manifest.h"

namespace varo {

struct KitContents {
  // Everything but `members`, which the writer fills in.
  KitManifest manifest;
  std::string imagesArchive;  // path of the `docker save | gzip` output
  std::string debPackage;     // optional
  std::string signingKey;     // PEM Ed25519 private key file; empty: unsigned
  std::time_t mtime = 0;      // stamps every tar entry
};

// Writes the kit to `path` atomically: a temporary file in the same
// directory, flushed and renamed over the path, so a failure leaves no
// partial kit and an older file at the path untouched. Each input is hashed
// first and hashed again while it is copied: one that changes in between
// fails the write. Returns the manifest as written. Coded errors: E3029 for
// a signing key that cannot be read or is not Ed25519, E3028 otherwise.
Result<KitManifest> WriteKit(const std::string& path, const KitContents& contents);

}  // namespace varo
