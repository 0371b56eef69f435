// Power requests: a system-required request held by a guard, which may be
// released on any thread.

#include <windows.h>

#include <memory>
#include <string>

#include "logs.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/platform/platform_members.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

std::uint32_t last_error_code() {
  const DWORD error = GetLastError();
  // A failure must read as one even if the system left no code.
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

class SystemPowerRequests final : public PowerRequests {
 public:
  std::expected<Handle, std::uint32_t> create(const wchar_t* reason) override {
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    // The system only reads the string.
    context.Reason.SimpleReasonString = const_cast<wchar_t*>(reason);
    HANDLE request = PowerCreateRequest(&context);
    if (request == nullptr || request == INVALID_HANDLE_VALUE) return std::unexpected(last_error_code());
    return request;
  }
  std::expected<void, std::uint32_t> set(Handle request) override {
    if (!PowerSetRequest(request, PowerRequestSystemRequired)) return std::unexpected(last_error_code());
    return {};
  }
  std::expected<void, std::uint32_t> clear(Handle request) override {
    if (!PowerClearRequest(request, PowerRequestSystemRequired)) return std::unexpected(last_error_code());
    return {};
  }
  std::expected<void, std::uint32_t> close(Handle request) override {
    if (!CloseHandle(request)) return std::unexpected(last_error_code());
    return {};
  }
};

std::string over(std::string_view context, std::uint32_t code) {
  return std::string(context) + ": " + describe_error(HRESULT_FROM_WIN32(code));
}

// What the guard owns while the request exists: the request and its reason,
// which the system may read for as long as the request lives.
struct HeldPowerRequest {
  std::shared_ptr<PowerRequests> requests;
  PowerRequests::Handle handle = nullptr;
  std::wstring reason;
};

void end_power_request(HeldPowerRequest& held) {
  if (auto cleared = held.requests->clear(held.handle); !cleared) {
    k_platform_log.error(over(k_power_request_clear_failed, cleared.error()));
  }
  if (auto closed = held.requests->close(held.handle); !closed) {
    k_platform_log.error(over(k_power_request_close_failed, closed.error()));
  }
  held.reason.clear();
  held.reason.shrink_to_fit();
}

}  // namespace

std::shared_ptr<PowerRequests> system_power_requests() { return std::make_shared<SystemPowerRequests>(); }

std::expected<quirn::Guard, quirn::Error> WindowsPlatform::begin_power_request(quirn::PowerRequestKind,
                                                                               std::string_view reason) {
  auto held = std::make_unique<HeldPowerRequest>();
  held->requests = m->system.power_requests;
  held->reason = to_wide(reason);  // c_str() carries the NUL unit
  auto created = held->requests->create(held->reason.c_str());
  if (!created) return std::unexpected(quirn::Error(over(k_power_request_create_failed, created.error())));
  held->handle = *created;
  if (auto set = held->requests->set(held->handle); !set) {
    if (auto closed = held->requests->close(held->handle); !closed) {
      k_platform_log.error(over(k_power_request_close_failed, closed.error()));
    }
    return std::unexpected(quirn::Error(over(k_power_request_set_failed, set.error())));
  }
  return quirn::Guard([held = std::move(held)] { end_power_request(*held); });
}

}  // namespace veska::windows_backend
