// The loopback capture's failure texts with the system's message for the
// error code, from FormatMessageW and converted to UTF-8.

#include "veska/screen_capture/loopback_errors.hpp"

#include <windows.h>

#include <array>
#include <cstdio>

namespace veska::screen_capture {

namespace {

DWORD system_text(DWORD code, std::array<wchar_t, 1024>& wide) {
  return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide.data(),
                        static_cast<DWORD>(wide.size()), nullptr);
}

}  // namespace

std::string system_error_message(std::int32_t hresult) {
  std::array<wchar_t, 1024> wide{};
  const auto code = static_cast<DWORD>(hresult);
  DWORD length = system_text(code, wide);
  // A Win32 error wrapped in an HRESULT (0x8007xxxx): the system's table may
  // know only the error itself.
  if (length == 0 && (code & 0xFFFF0000U) == 0x80070000U) length = system_text(code & 0xFFFFU, wide);
  DWORD end = length;
  while (end > 0 && (wide[end - 1] == L'\r' || wide[end - 1] == L'\n' || wide[end - 1] == L' ' || wide[end - 1] == L'.')) {
    --end;
  }
  std::string text;
  if (end > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(end), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(end), text.data(), bytes, nullptr, nullptr);
    }
  }
  if (text.empty()) {
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hresult)));
    text = code.data();
  }
  return text;
}

std::string loopback_capture_client_error(std::int32_t hresult) {
  return "GetService(IAudioCaptureClient) failed: " + system_error_message(hresult);
}

std::string loopback_start_error(std::int32_t hresult) { return "IAudioClient::Start failed: " + system_error_message(hresult); }

}  // namespace veska::screen_capture
