#include "veska/base/system_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace veska::tls {

bool for_each_system_root(const std::function<bool(std::span<const std::uint8_t> der)>& take) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return false;
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    if (!take(std::span<const std::uint8_t>(certificate->pbCertEncoded, certificate->cbCertEncoded))) {
      // The enumeration's last context is freed here, as the end of the
      // store would have done.
      ::CertFreeCertificateContext(certificate);
      break;
    }
  }
  ::CertCloseStore(store, 0);
  return true;
}

}  // namespace veska::tls
