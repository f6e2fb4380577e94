/*
 * Makes throwaway TLS material in memory: a CA, a server certificate signed by it, and a
 * self-signed server certificate. GenerateTestCertificates creates the keys, has MakeCert build
 * and sign each certificate, and returns them as PEM text. The CA must be made first, since the
 * server certificate takes its issuer name and signature from it.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace varo::testserver {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("prime256v1"), &EVP_PKEY_free); }

// Returns false if OpenSSL cannot parse the value or add the extension. X509_add_ext stores a
// copy, so the extension is freed here either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `subject` with `key`, signed by `issuerKey` (issuer
// `issuer`, or itself when null).
CertPtr MakeCert(const char* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
  CertPtr cert(X509_new(), &X509_free);
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a clock that runs slightly behind; the certificate ends
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // Points into the certificate, so the entry added below changes it directly and the name must
  // not be freed. It has to be filled before a self-signed certificate copies it as issuer.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* issuerCert = issuer ? issuer : cert.get();
  bool ok = ca ? AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
                     AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                     AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash")
               : AddExtension(cert.get(), issuerCert, NID_basic_constraints, "CA:FALSE") &&
                     AddExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                     AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
  // Signing comes last, as it covers the fields and extensions set above.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return CertPtr(nullptr, &X509_free);
  return cert;
}

std::string CertPem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO, so it is copied before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher is given, so the key is written unencrypted and can be read back without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Result<TestCertificates> GenerateTestCertificates() {
  KeyPtr caKey = NewKey(), serverKey = NewKey(), selfKey = NewKey();
  if (!caKey || !serverKey || !selfKey) return Error("cannot generate test keys");
  CertPtr ca = MakeCert("VARO Test CA", caKey.get(), nullptr, caKey.get(), true, 1);
  if (!ca) return Error("cannot make the test CA certificate");
  CertPtr server = MakeCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false, 2);
  CertPtr self = MakeCert("127.0.0.1", selfKey.get(), nullptr, selfKey.get(), false, 3);
  if (!server || !self) return Error("cannot make the test server certificates");
  // The CA's private key is not returned, so nothing more can be signed with it later.
  return TestCertificates{CertPem(ca.get()), CertPem(server.get()), KeyPem(serverKey.get()), CertPem(self.get()),
                          KeyPem(selfKey.get())};
}

}  // namespace varo::testserver
