/*
 * Builds a throwaway certificate authority and a server certificate signed by it, and returns them
 * as PEM text together with the server's private key. Key pairs come first, then the self-signed
 * authority, then the server certificate, which needs the authority's name, key identifier and
 * private key. OpenSSL objects are held by owning pointers, so an early error return frees what
 * was already made. The authority's private key is not returned, so nothing more can be signed
 * with it after the call.
 */
#include "veska/testing/test_certificates.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace veska::testing {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Long enough that nothing made during a run can expire; the keys live only in memory.
constexpr long k_validity_seconds = 20L * 365 * 24 * 60 * 60;

// Takes the earliest error off OpenSSL's queue for this thread; with an empty queue the text is
// just `what`.
std::string openssl_error(const char* what) {
  std::string text = what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  return text;
}

// The context lets OpenSSL compute values from the certificates: "hash" reads the subject's public
// key and "keyid:always" the issuer's key identifier, so both must be set before the call.
// X509_add_ext stores a copy, so `ext` is still freed here.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A null `issuer` makes the certificate self-signed; `issuer_key` must then be the private half of
// `key`.
[[nodiscard]] std::expected<Owned<X509>, std::string> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer,
                                                  EVP_PKEY* issuer_key, bool is_ca,
                                                  const std::vector<std::string>& extra_names = {}) {
  std::string alt_names = "DNS:localhost,IP:127.0.0.1";
  for (const std::string& extra : extra_names) alt_names += ",DNS:" + extra;
  Owned<X509> cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("X509_new"));
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    return std::unexpected(openssl_error("RAND_bytes"));
  }
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The shift clears the top bit, so the serial encodes in at most eight bytes.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 60 * 60);
  // 20 * 365 days is 630,720,000 seconds, which fits even a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), k_validity_seconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
  }
  if (!ok) return std::unexpected(openssl_error("X509 extension"));
  // Signed last, because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return std::unexpected(openssl_error("X509_sign"));
  return cert;
}

std::string to_pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer and has no terminator, so the text is copied by size
  // before `bio` frees it.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so it loads without a passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<TestCertificates, std::string> make_test_certificates(const std::vector<std::string>& extra_names) {
  Owned<EVP_PKEY> ca_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Owned<EVP_PKEY> server_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!ca_key || !server_key) return std::unexpected(openssl_error("EVP_PKEY_Q_keygen"));
  auto ca = make_cert(ca_key.get(), "Veska loopback test CA", nullptr, ca_key.get(), true);
  if (!ca) return std::unexpected(ca.error());
  auto server = make_cert(server_key.get(), "localhost", ca->get(), ca_key.get(), false, extra_names);
  if (!server) return std::unexpected(server.error());
  return TestCertificates{to_pem(ca->get()), to_pem(server->get()), to_pem(server_key.get())};
}

}  // namespace veska::testing
