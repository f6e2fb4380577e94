// Ed25519 signatures over a kit's manifest, through libcrypto's EVP
// functions (loaded at run time).
//
// The signature member (manifest.json.sig) is 96 raw bytes: the signer's
// raw 32-byte public key, then the 64-byte signature of the exact manifest
// bytes. Carrying the key tells "signed by a key this build does not trust"
// apart from "changed after it was signed"; trust comes only from the build's
// list of keys, never from the key in the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varo {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kKitSignatureSize = kEd25519PublicKeySize + kEd25519SignatureSize;

// A key's short name in messages and -check: the first 8 bytes of the
// SHA-256 of the raw public key, in hex (16 digits).
Result<std::string> KitKeyId(std::string_view rawPublicKey);

// The trusted keys of this build (the kit trust build setting), raw.
Result<std::vector<std::string>> BuiltInTrustedKitKeys();
// Raw keys from hex texts separated by ';' (empty: none); each must be 64
// hex digits.
Result<std::vector<std::string>> ParseTrustedKitKeys(std::string_view hexList);

// Signs `message` with the Ed25519 private key in the PEM file `pemPath`
// (at most 64 KiB, a regular file) and returns the 96-byte signature
// member. A file that is not an Ed25519 private key is refused.
Result<std::string> SignKitManifest(const std::string& pemPath, std::string_view message);

// Whether `signature` (96 bytes) is `message` signed by the key it names.
// The key in the signature is not compared with any list here.
enum class KitSignatureCheck { kValid, kInvalid };
Result<KitSignatureCheck> CheckKitSignature(std::string_view message, std::string_view signature);

// The public key carried by a signature member (its first 32 bytes).
std::string_view KitSignaturePublicKey(std::string_view signature);

}  // namespace varo
