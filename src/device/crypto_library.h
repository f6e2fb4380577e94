// OpenSSL's libcrypto, loaded on first use. Linked statically, its algorithm
// tables alone would add some 340 KiB of relocated data to every start of the
// program; the credential files are read only by a few operations, so the
// library is opened the first time one of them runs.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/error.h"

namespace varo {

// The functions of libcrypto that the credential format and the install
// kit use. Their
// signatures are the same in OpenSSL 1.1 and 3.
struct CryptoLibrary {
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&EVP_CipherInit_ex) cipher_init;
  decltype(&EVP_CIPHER_CTX_set_padding) cipher_set_padding;
  decltype(&EVP_CipherUpdate) cipher_update;
  decltype(&EVP_CipherFinal_ex) cipher_final;
  decltype(&EVP_aes_256_cbc) aes_256_cbc;
  decltype(&SHA1) sha1;
  decltype(&SHA256) sha256;
  decltype(&RAND_bytes) rand_bytes;
  decltype(&ERR_get_error) err_get_error;
  decltype(&ERR_error_string_n) err_error_string_n;
  decltype(&ERR_clear_error) err_clear_error;
  // Streaming digests and Ed25519 signatures (the offline install kit).
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_DigestInit_ex) digest_init;
  decltype(&EVP_DigestUpdate) digest_update;
  decltype(&EVP_DigestFinal_ex) digest_final;
  decltype(&EVP_sha256) evp_sha256;
  decltype(&EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key;
  decltype(&EVP_PKEY_get_raw_public_key) pkey_get_raw_public_key;
  decltype(&EVP_PKEY_free) pkey_free;
  decltype(&EVP_DigestSignInit) digest_sign_init;
  decltype(&EVP_DigestSign) digest_sign;
  decltype(&EVP_DigestVerifyInit) digest_verify_init;
  decltype(&EVP_DigestVerify) digest_verify;
  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_PrivateKey) pem_read_bio_private_key;
};

// The loaded library ("libcrypto.so.3", else "libcrypto.so.1.1"); loaded
// once per process. When neither is installed or a function is missing it
// fails with a text that names the library and says to install it.
Result<const CryptoLibrary*> LoadCryptoLibrary();

// Loads libcrypto from `soname` alone, apart from the process's library
// above, which it neither reads nor sets: how the program fares with another
// library, or none, is checked with it. Fails like LoadCryptoLibrary.
Result<CryptoLibrary> LoadCryptoLibraryFrom(const char* soname);

// How a credential check reaches libcrypto: LoadCryptoLibrary unless the
// caller hands another way.
using CryptoLibraryLoader = Result<const CryptoLibrary*> (*)();

}  // namespace varo
