#include "device/credential_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace varo {

namespace {

std::string OpenSslErrorText() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

Result<std::string> AesCbc(const CredentialKey& key, std::string_view iv, std::string_view data, bool encrypt) {
  if (iv.size() != kCredentialBlockSize) return Error("initialisation vector must be 16 bytes");
  if (data.size() % kCredentialBlockSize != 0) return Error("ciphertext is not a multiple of the block size");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error(OpenSslErrorText());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), ivBytes, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return Error(OpenSslErrorText());
  }
  std::string out(data.size(), '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  const auto* inBytes = reinterpret_cast<const unsigned char*>(data.data());
  // EVP lengths are int: feed large inputs in slices.
  constexpr std::size_t kSlice = std::size_t(1) << 30;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t n = std::min(kSlice, data.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), outBytes + done, &written, inBytes + done, static_cast<int>(n)) != 1) {
      return Error(OpenSslErrorText());
    }
    done += static_cast<std::size_t>(written);
    if (static_cast<std::size_t>(written) != n) return Error("short cipher output");
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), outBytes + done, &tail) != 1 || tail != 0) {
    return Error(OpenSslErrorText());
  }
  return out;
}

}  // namespace

CredentialKey PassphraseKey(std::string_view passphrase) {
  std::string reversed;
  reversed.reserve(passphrase.size() * 2);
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
  SHA1(reinterpret_cast<const unsigned char*>(reversed.data()), reversed.size(), sha1);
  CredentialKey key;
  SHA256(sha1, sizeof sha1, key.data());
  return key;
}

CredentialKey DeviceKey(std::string_view deviceId, std::string_view secret, std::string_view model) {
  std::string material;
  material.reserve(deviceId.size() + secret.size() + model.size() + 2);
  material.append(deviceId).append(":").append(secret).append(":").append(model);
  CredentialKey key;
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key.data());
  return key;
}

Result<std::string> AesCbcDecrypt(const CredentialKey& key, std::string_view iv, std::string_view data) {
  return AesCbc(key, iv, data, false);
}

Result<std::string> AesCbcEncrypt(const CredentialKey& key, std::string_view iv, std::string_view data) {
  return AesCbc(key, iv, data, true);
}

std::string Pkcs7Pad(std::string_view plain) {
  const std::size_t n = kCredentialBlockSize - plain.size() % kCredentialBlockSize;
  std::string out(plain);
  out.append(n, static_cast<char>(n));
  return out;
}

Result<std::string> SealCredential(const CredentialKey& key, std::string_view plain, bool pad) {
  std::string iv(kCredentialBlockSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1) {
    return Error("random initialisation vector: " + OpenSslErrorText());
  }
  const std::string body = pad ? Pkcs7Pad(plain) : std::string(plain);
  auto cipher = AesCbcEncrypt(key, iv, body);
  if (!cipher) return cipher.error();
  return iv + *cipher;
}

}  // namespace varo
