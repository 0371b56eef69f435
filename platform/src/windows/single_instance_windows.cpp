// The single-instance lock of the Windows build: not there yet (it comes
// with the Windows platform's services). Every request answers
// "unsupported", so a start goes on without a lock, as the start-up does
// wherever the lock cannot be set up.

#include <system_error>

#include "veska/platform/single_instance.hpp"

namespace veska::platform {

struct SingleInstanceGuard::Impl {};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard SingleInstanceGuard::holding_nothing() { return SingleInstanceGuard(nullptr); }

void SingleInstanceGuard::set_show_handler(std::function<void()>) {}

std::expected<std::filesystem::path, std::error_code> instance_runtime_folder() {
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

std::expected<std::optional<SingleInstanceGuard>, std::error_code> acquire_single_instance(std::string_view,
                                                                                          SignalRunning) {
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

}  // namespace veska::platform
