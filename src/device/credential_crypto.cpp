/*
 * Derives 32-byte keys and runs AES over credential bytes with them. PassphraseKey and DeviceKey
 * hash their inputs into a key; SealCredential draws an IV, pads if asked and encrypts. Both
 * directions end in the shared AesCbc, told apart by a flag. Each path that needs OpenSSL gets it
 * from LoadCryptoLibrary itself, so callers have nothing to set up first.
 */
#include "device/credential_crypto.h"

#include <algorithm>
#include <memory>

#include "device/crypto_library.h"

namespace varo {

namespace {

// ERR_get_error takes the oldest entry off OpenSSL's error queue; clearing the rest keeps
// leftovers of this failure out of the text of a later one.
std::string OpenSslErrorText(const CryptoLibrary& ssl) {
  unsigned long code = ssl.err_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ssl.err_error_string_n(code, buf, sizeof buf);
  ssl.err_clear_error();
  return buf;
}

Result<std::string> AesCbc(const CredentialKey& key, std::string_view iv, std::string_view data, bool encrypt) {
  if (iv.size() != kCredentialBlockSize) return Error("initialisation vector must be 16 bytes");
  if (data.size() % kCredentialBlockSize != 0) return Error("ciphertext is not a multiple of the block size");
  auto loaded = LoadCryptoLibrary();
  if (!loaded) return loaded.error();
  const CryptoLibrary& ssl = **loaded;
  auto freeCtx = [&ssl](EVP_CIPHER_CTX* ctx) { ssl.cipher_ctx_free(ctx); };
  std::unique_ptr<EVP_CIPHER_CTX, decltype(freeCtx)> ctx(ssl.cipher_ctx_new(), freeCtx);
  if (!ctx) return Error(OpenSslErrorText(ssl));
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  // Padding must be off before the first update: with it on, encryption would add a block in
  // cipher_final, past the end of `out`, which holds exactly data.size() bytes.
  if (ssl.cipher_init(ctx.get(), ssl.aes_256_cbc(), nullptr, key.data(), ivBytes, encrypt ? 1 : 0) != 1 ||
      ssl.cipher_set_padding(ctx.get(), 0) != 1) {
    return Error(OpenSslErrorText(ssl));
  }
  std::string out(data.size(), '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  const auto* inBytes = reinterpret_cast<const unsigned char*>(data.data());
  // EVP lengths are int: feed large inputs in slices.
  constexpr std::size_t kSlice = std::size_t(1) << 30;
  std::size_t done = 0;
  while (done < data.size()) {
    // A slice of 2^30 bytes is a whole number of 16-byte blocks, so each update returns as many
    // bytes as it took and `done` can index both buffers.
    const std::size_t n = std::min(kSlice, data.size() - done);
    int written = 0;
    if (ssl.cipher_update(ctx.get(), outBytes + done, &written, inBytes + done, static_cast<int>(n)) != 1) {
      return Error(OpenSslErrorText(ssl));
    }
    done += static_cast<std::size_t>(written);
    if (static_cast<std::size_t>(written) != n) return Error("short cipher output");
  }
  int tail = 0;
  // Whole blocks without padding leave nothing to flush, so a non-empty tail counts as a failure.
  if (ssl.cipher_final(ctx.get(), outBytes + done, &tail) != 1 || tail != 0) {
    return Error(OpenSslErrorText(ssl));
  }
  return out;
}

}  // namespace

Result<CredentialKey> PassphraseKey(std::string_view passphrase) {
  auto loaded = LoadCryptoLibrary();
  if (!loaded) return loaded.error();
  std::string reversed;
  reversed.reserve(passphrase.size() * 2);
  // The reversal goes by bytes, not characters: the two-byte character C3 A9 is visited as A9, C3
  // and becomes C2 A9 C3 83.
  for (auto it = passphrase.rbegin(); it != passphrase.rend(); ++it) {
    const auto b = static_cast<unsigned char>(*it);
    if (b < 0x80) {
      reversed.push_back(static_cast<char>(b));
    } else {  // U+0080..U+00FF in UTF-8
      reversed.push_back(static_cast<char>(0xC0 | (b >> 6)));
      reversed.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  unsigned char sha1[SHA_DIGEST_LENGTH];
  (*loaded)->sha1(reinterpret_cast<const unsigned char*>(reversed.data()), reversed.size(), sha1);
  CredentialKey key;
  (*loaded)->sha256(sha1, sizeof sha1, key.data());
  return key;
}

Result<CredentialKey> DeviceKey(std::string_view deviceId, std::string_view secret, std::string_view model) {
  auto loaded = LoadCryptoLibrary();
  if (!loaded) return loaded.error();
  std::string material;
  material.reserve(deviceId.size() + secret.size() + model.size() + 2);
  material.append(deviceId).append(":").append(secret).append(":").append(model);
  CredentialKey key;
  (*loaded)->sha256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key.data());
  return key;
}

Result<std::string> AesCbcDecrypt(const CredentialKey& key, std::string_view iv, std::string_view data) {
  return AesCbc(key, iv, data, false);
}

Result<std::string> AesCbcEncrypt(const CredentialKey& key, std::string_view iv, std::string_view data) {
  return AesCbc(key, iv, data, true);
}

std::string Pkcs7Pad(std::string_view plain) {
  // 20 bytes give 16 - 4 = 12 bytes of value 12; 16 bytes, or none, give a full block of 16, so
  // the last byte always tells the padding's length.
  const std::size_t n = kCredentialBlockSize - plain.size() % kCredentialBlockSize;
  std::string out(plain);
  out.append(n, static_cast<char>(n));
  return out;
}

Result<std::string> SealCredential(const CredentialKey& key, std::string_view plain, bool pad) {
  auto loaded = LoadCryptoLibrary();
  if (!loaded) return loaded.error();
  std::string iv(kCredentialBlockSize, '\0');
  if ((*loaded)->rand_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1) {
    return Error("random initialisation vector: " + OpenSslErrorText(**loaded));
  }
  const std::string body = pad ? Pkcs7Pad(plain) : std::string(plain);
  auto cipher = AesCbcEncrypt(key, iv, body);
  if (!cipher) return cipher.error();
  // ReadCipherFile splits the first 16 bytes off again as the IV. An empty `plain` with `pad`
  // false yields the IV alone, which that reader rejects as too short.
  return iv + *cipher;
}

}  // namespace varo
