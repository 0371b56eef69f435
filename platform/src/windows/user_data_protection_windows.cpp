// The per-user data protection over the system's data protection API. The
// unprotected copy the system hands back is wiped before it is freed, so
// the only plain copy left is the caller's.

#include <windows.h>

#include <dpapi.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "veska/platform/user_data_protection.hpp"

namespace veska::platform {
namespace {

std::unexpected<PrivateDataError> last_failure() {
  const DWORD code = GetLastError();
  const HRESULT failure = HRESULT_FROM_WIN32(code != 0 ? code : ERROR_GEN_FAILURE);
  return std::unexpected(PrivateDataError{static_cast<std::int32_t>(failure)});
}

class UserDataProtection final : public PrivateDataProtection {
 public:
  PrivateDataResult protect(std::span<const std::uint8_t> data) override { return run(data, true); }
  PrivateDataResult unprotect(std::span<const std::uint8_t> data) override { return run(data, false); }

 private:
  static PrivateDataResult run(std::span<const std::uint8_t> data, bool protect) {
    if (data.size() > std::numeric_limits<DWORD>::max()) {
      return std::unexpected(PrivateDataError{static_cast<std::int32_t>(E_INVALIDARG)});
    }
    // The system reads the input only; its declaration just lacks the const.
    DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
    DATA_BLOB out{};
    constexpr DWORD k_flags = CRYPTPROTECT_UI_FORBIDDEN;
    const BOOL done = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, k_flags, &out)
                              : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, k_flags, &out);
    if (done == 0) return last_failure();
    std::vector<std::uint8_t> result(out.pbData, out.pbData + out.cbData);
    if (!protect && out.pbData != nullptr) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
  }
};

}  // namespace

std::unique_ptr<PrivateDataProtection> user_data_protection() { return std::make_unique<UserDataProtection>(); }

}  // namespace veska::platform
