#pragma once

// UTF-8 and UTF-16 conversions at the system's API boundary.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "veska/quirn/error.hpp"
#include "veska/windows_backend/dispatch_rules.hpp"

namespace veska::windows_backend {

/// Text for the system. Our texts are valid UTF-8; a byte that is not is
/// replaced, never dropped silently into a different name.
inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

/// Text from the system with a lone surrogate replaced, for names that are
/// only shown or compared.
inline std::string from_wide_lossy(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

/// Text from the system; a lone surrogate is an error, not a guess.
inline std::expected<std::string, quirn::Error> from_wide(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return std::unexpected(quirn::Error("text that is not valid UTF-16"));
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

/// "0x80070002" and the system's own words for it, when it has any.
inline std::string describe_error(HRESULT result) {
  std::string text = to_string(Hresult{static_cast<std::uint32_t>(result)});
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n > 0 && buffer != nullptr) {
    std::wstring_view words(buffer, n);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
      words.remove_suffix(1);
    }
    if (auto utf8 = from_wide(words); utf8 && !utf8->empty()) text += " (" + *utf8 + ")";
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

inline std::string describe_last_error() { return describe_error(HRESULT_FROM_WIN32(GetLastError())); }

}  // namespace veska::windows_backend
