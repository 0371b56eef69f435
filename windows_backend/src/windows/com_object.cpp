#include "windows/com_object.hpp"

#include <exception>
#include <new>
#include <string>

#include "logs.hpp"

namespace veska::windows_backend {

bool is_missing(const void* address) noexcept { return address == nullptr; }

bool ComWeakCounts::try_add_strong() noexcept {
  ULONG count = strong.load(std::memory_order_acquire);
  while (count != 0) {
    if (strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

HRESULT answer_failure(ComFailure failure) noexcept {
  if (failure.info != nullptr) {
    SetErrorInfo(0, failure.info);  // the thread's error information takes its own reference
    failure.info->Release();
  }
  // A failure that claims success would tell Windows the call worked.
  return FAILED(failure.code) ? failure.code : E_FAIL;
}

HRESULT answer_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    k_platform_log.error("a COM method ran out of memory");
    return E_OUTOFMEMORY;
  } catch (const std::exception& failure) {
    k_platform_log.error("a COM method failed: ", failure.what());
  } catch (...) {
    k_platform_log.error("a COM method failed with an unknown exception");
  }
  return E_UNEXPECTED;
}

}  // namespace veska::windows_backend
