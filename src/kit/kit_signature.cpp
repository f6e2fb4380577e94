/*
 * Signs and checks kit manifests with Ed25519 and handles the public keys involved.
 * SignKitManifest builds one 96-byte block, key first and signature after it, and
 * CheckKitSignature takes the same block apart by the same offsets. A valid result proves only
 * that the block's own key signed the message; comparing that key, from KitSignaturePublicKey,
 * with the parsed key list is left to the caller. The libcrypto objects of each operation belong
 * to a local PkeyOp, so every early return frees them.
 */
#include "kit/kit_signature.h"

#include <memory>

#include "core/file_util.h"
#include "device/crypto_library.h"
#include "kit/kit_hash.h"
#include "varo/build_config.h"

namespace varo {

namespace {

constexpr std::size_t kMaxKeyFile = 64 * 1024;

// Owns an EVP_PKEY and an EVP_MD_CTX of one operation.
struct PkeyOp {
  const CryptoLibrary* lib;
  EVP_PKEY* key = nullptr;
  EVP_MD_CTX* md = nullptr;
  explicit PkeyOp(const CryptoLibrary* l) : lib(l) {}
  ~PkeyOp() {
    if (md) lib->md_ctx_free(md);
    if (key) lib->pkey_free(key);
  }
};

// libcrypto's first queued error, for details; the queue is emptied.
std::string CryptoErrorText(const CryptoLibrary* lib) {
  // The code is taken before the queue is cleared, since clearing would lose it. Emptying the
  // queue keeps old errors out of the text of a later failure.
  unsigned long code = lib->err_get_error();
  lib->err_clear_error();
  if (code == 0) return "no detail from libcrypto";
  char buf[256];
  lib->err_error_string_n(code, buf, sizeof buf);
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> KitKeyId(std::string_view rawPublicKey) {
  auto sha = Sha256Stream::Start();
  if (!sha) return sha.error();
  if (Error e = sha->Update(rawPublicKey)) return e;
  auto hex = sha->FinishHex();
  if (!hex) return hex.error();
  return hex->substr(0, 16);
}

Result<std::vector<std::string>> ParseTrustedKitKeys(std::string_view hexList) {
  std::vector<std::string> keys;
  if (hexList.empty()) return keys;
  for (;;) {
    const std::size_t end = hexList.find(';');
    std::string_view hex = hexList.substr(0, end);
    const Error bad("trusted kit key " + QuoteText(hex) + " is not 64 hex digits");
    // The length is checked first because the loop below reads digits in pairs, hex[i] and hex[i +
    // 1].
    if (hex.size() != 2 * kEd25519PublicKeySize) return bad;
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) return bad;
      // "4f" gives 4 * 16 + 15 = 79, one raw byte.
      raw.push_back(static_cast<char>(hi * 16 + lo));
    }
    keys.push_back(std::move(raw));
    // Leaving the loop only when no ';' was found means a list ending in ';' yields one more,
    // empty item, which the length check refuses.
    if (end == std::string_view::npos) break;
    hexList.remove_prefix(end + 1);
  }
  return keys;
}

Result<std::vector<std::string>> BuiltInTrustedKitKeys() { return ParseTrustedKitKeys(build::kKitTrustedKeys); }

Result<std::string> SignKitManifest(const std::string& pemPath, std::string_view message) {
  auto pem = ReadRegularFile(pemPath, kMaxKeyFile);
  if (!pem) return pem.error();
  auto lib = LoadCryptoLibrary();
  if (!lib) return lib.error();
  PkeyOp op(*lib);
  const std::string notEd25519 = QuoteText(pemPath) + " is not a PEM Ed25519 private key";
  // The BIO reads straight from pem's memory, so pem must outlive it. The size limit on the file
  // keeps the cast to int in range.
  BIO* bio = op.lib->bio_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return Error("libcrypto: " + CryptoErrorText(op.lib));
  op.key = op.lib->pem_read_bio_private_key(bio, nullptr, nullptr, nullptr);
  op.lib->bio_free(bio);
  if (!op.key) return Error(notEd25519 + " (" + CryptoErrorText(op.lib) + ")");
  // Ed25519 is the one key type with a 32-byte raw public key that
  // signs with no digest and gives 64-byte signatures.
  std::string signature(kKitSignatureSize, '\0');
  // Holds the room available on the way in and the key's length on the way out. The key lands in
  // bytes 0 to 31 of the result.
  std::size_t pubLen = kEd25519PublicKeySize;
  if (op.lib->pkey_get_raw_public_key(op.key, reinterpret_cast<unsigned char*>(signature.data()), &pubLen) != 1 ||
      pubLen != kEd25519PublicKeySize) {
    op.lib->err_clear_error();
    return Error(notEd25519);
  }
  op.md = op.lib->md_ctx_new();
  if (!op.md || op.lib->digest_sign_init(op.md, nullptr, nullptr, nullptr, op.key) != 1) {
    op.lib->err_clear_error();
    return Error(notEd25519);
  }
  std::size_t sigLen = 0;
  auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // With no output buffer this call only reports the signature's length. It must be 64 before the
  // real call, because just 96 - 32 = 64 bytes are left behind the key.
  if (op.lib->digest_sign(op.md, nullptr, &sigLen, data, message.size()) != 1 || sigLen != kEd25519SignatureSize) {
    op.lib->err_clear_error();
    return Error(notEd25519);
  }
  auto* out = reinterpret_cast<unsigned char*>(signature.data()) + kEd25519PublicKeySize;
  if (op.lib->digest_sign(op.md, out, &sigLen, data, message.size()) != 1) {
    return Error("signing failed: " + CryptoErrorText(op.lib));
  }
  return signature;
}

// The result points into `signature`, which must stay alive; a shorter input gives a shorter view.
std::string_view KitSignaturePublicKey(std::string_view signature) {
  return signature.substr(0, kEd25519PublicKeySize);
}

Result<KitSignatureCheck> CheckKitSignature(std::string_view message, std::string_view signature) {
  // Everything below reads at fixed offsets up to byte 95, so a wrong length is an error here and
  // not merely an invalid signature.
  if (signature.size() != kKitSignatureSize) {
    return Error("the signature is " + std::to_string(signature.size()) + " bytes, not " +
                 std::to_string(kKitSignatureSize));
  }
  auto lib = LoadCryptoLibrary();
  if (!lib) return lib.error();
  PkeyOp op(*lib);
  auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  op.key = op.lib->pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, kEd25519PublicKeySize);
  op.md = op.key ? op.lib->md_ctx_new() : nullptr;
  if (!op.md || op.lib->digest_verify_init(op.md, nullptr, nullptr, nullptr, op.key) != 1) {
    op.lib->err_clear_error();
    return KitSignatureCheck::kInvalid;  // not a usable Ed25519 point
  }
  int ok = op.lib->digest_verify(op.md, raw + kEd25519PublicKeySize, kEd25519SignatureSize,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A failed verification can leave errors queued, and they would otherwise show up in a later,
  // unrelated message.
  op.lib->err_clear_error();
  return ok == 1 ? KitSignatureCheck::kValid : KitSignatureCheck::kInvalid;
}

}  // namespace varo
