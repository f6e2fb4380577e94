#include "device/crypto_library.h"

#include <initializer_list>

#include "core/shared_library.h"

namespace varo {

namespace {

// Says plainly what is missing and what to do: without the library no
// credential file can be read, whatever the file holds.
Error Unavailable(const Error& cause) {
  return Error(
      "OpenSSL's libcrypto (libcrypto.so.3 or libcrypto.so.1.1) is not available, so the credential "
      "file could not be checked: " +
      cause.message() + ". Install OpenSSL's library (Debian package libssl3), then try again");
}

Result<CryptoLibrary> Load(std::initializer_list<const char*> sonames) {
  auto so = SharedLibrary::Open("libcrypto", sonames);
  if (!so) return Unavailable(so.error());
  CryptoLibrary lib{};
  so->Bind("EVP_CIPHER_CTX_new", lib.cipher_ctx_new);
  so->Bind("EVP_CIPHER_CTX_free", lib.cipher_ctx_free);
  so->Bind("EVP_CipherInit_ex", lib.cipher_init);
  so->Bind("EVP_CIPHER_CTX_set_padding", lib.cipher_set_padding);
  so->Bind("EVP_CipherUpdate", lib.cipher_update);
  so->Bind("EVP_CipherFinal_ex", lib.cipher_final);
  so->Bind("EVP_aes_256_cbc", lib.aes_256_cbc);
  so->Bind("SHA1", lib.sha1);
  so->Bind("SHA256", lib.sha256);
  so->Bind("RAND_bytes", lib.rand_bytes);
  so->Bind("ERR_get_error", lib.err_get_error);
  so->Bind("ERR_error_string_n", lib.err_error_string_n);
  so->Bind("ERR_clear_error", lib.err_clear_error);
  so->Bind("EVP_MD_CTX_new", lib.md_ctx_new);
  so->Bind("EVP_MD_CTX_free", lib.md_ctx_free);
  so->Bind("EVP_DigestInit_ex", lib.digest_init);
  so->Bind("EVP_DigestUpdate", lib.digest_update);
  so->Bind("EVP_DigestFinal_ex", lib.digest_final);
  so->Bind("EVP_sha256", lib.evp_sha256);
  so->Bind("EVP_PKEY_new_raw_public_key", lib.pkey_new_raw_public_key);
  so->Bind("EVP_PKEY_get_raw_public_key", lib.pkey_get_raw_public_key);
  so->Bind("EVP_PKEY_free", lib.pkey_free);
  so->Bind("EVP_DigestSignInit", lib.digest_sign_init);
  so->Bind("EVP_DigestSign", lib.digest_sign);
  so->Bind("EVP_DigestVerifyInit", lib.digest_verify_init);
  so->Bind("EVP_DigestVerify", lib.digest_verify);
  so->Bind("BIO_new_mem_buf", lib.bio_new_mem_buf);
  so->Bind("BIO_free", lib.bio_free);
  so->Bind("PEM_read_bio_PrivateKey", lib.pem_read_bio_private_key);
  if (Error e = so->BindError()) return Unavailable(e);
  return lib;
}

}  // namespace

Result<CryptoLibrary> LoadCryptoLibraryFrom(const char* soname) { return Load({soname}); }

Result<const CryptoLibrary*> LoadCryptoLibrary() {
  // Opened once per process; the library stays loaded, so the functions
  // bound stay valid.
  static const Result<CryptoLibrary> lib = Load({"libcrypto.so.3", "libcrypto.so.1.1"});
  if (!lib) return lib.error();
  return &*lib;
}

}  // namespace varo
