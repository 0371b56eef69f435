#pragma once

/// The failure texts of the process-loopback capture that records a shared
/// window's or screen's sound (Windows): a fixed prefix and the system's
/// own message for the error code.

#include <cstdint>
#include <string>

namespace veska::screen_capture {

#if defined(_WIN32)
/// "GetService(IAudioCaptureClient) failed: " and the message of `hresult`.
[[nodiscard]] std::string loopback_capture_client_error(std::int32_t hresult);
/// "IAudioClient::Start failed: " and the message of `hresult`.
[[nodiscard]] std::string loopback_start_error(std::int32_t hresult);
/// The system's message for `hresult` in UTF-8 without its line break; the
/// code in hexadecimal ("0x80004005") when the system has none.
[[nodiscard]] std::string system_error_message(std::int32_t hresult);
#endif

}  // namespace veska::screen_capture
