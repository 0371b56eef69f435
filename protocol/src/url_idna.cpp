#include "url_idna.hpp"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

namespace veska::protocol::detail {
namespace {

// Errors that the browsers' settings leave out: hyphen placement
// (CheckHyphens off) and label and name lengths (VerifyDnsLength off, so
// "a..b" and a trailing dot stay valid).
constexpr std::uint32_t k_ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The mapper is immutable once opened and safe to share between threads.
const UIDNA* mapper() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = mapper();
  if (idna == nullptr || domain.size() > 0x7FFF'FFFF) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~k_ignored_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace veska::protocol::detail
