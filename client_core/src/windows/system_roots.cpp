// Windows keeps the roots it trusts in its certificate store "ROOT", not in
// files OpenSSL could read: they are copied into the TLS context's store.

// winsock2.h before windows.h (Asio's rule), and wincrypt.h before OpenSSL's
// headers, which then take back the names the two share (X509_NAME and
// others).
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "connection/connector.hpp"

namespace veska::client_core::detail {

bool add_system_roots(SSL_CTX* context) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return false;
  X509_STORE* roots = SSL_CTX_get_cert_store(context);
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    const unsigned char* der = certificate->pbCertEncoded;
    // A certificate OpenSSL cannot read is left out; the others still count.
    X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (parsed == nullptr) continue;
    X509_STORE_add_cert(roots, parsed);  // a duplicate is refused, harmlessly
    X509_free(parsed);
  }
  ::CertCloseStore(store, 0);
  return true;
}

}  // namespace veska::client_core::detail
