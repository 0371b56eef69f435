#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "veska/platform/activity/registry.hpp"

namespace veska::platform::activity {

namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Strict: an unpaired surrogate makes the value unreadable.
std::optional<std::string> narrow_strict(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

class OpenKey {
 public:
  OpenKey(RegistryRoot root, std::string_view path) {
    const HKEY base = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    if (RegOpenKeyExW(base, widen(path).c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~OpenKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  // The raw value of at most 64 KiB, with its type.
  std::optional<std::pair<DWORD, std::vector<BYTE>>> read(std::string_view name) const {
    if (m_key == nullptr) return std::nullopt;
    const std::wstring wide = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(m_key, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (size > 65'536) return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(m_key, wide.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    data.resize(size);
    return std::pair{type, std::move(data)};
  }

  // The subkey names, up to the first failing or ill-formed one.
  std::vector<std::string> subkeys() const {
    std::vector<std::string> names;
    if (m_key == nullptr) return names;
    DWORD count = 0;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
      return names;
    }
    std::wstring buffer(static_cast<std::size_t>(longest) + 1, L'\0');
    for (DWORD index = 0; index < count; ++index) {
      DWORD length = longest + 1;
      if (RegEnumKeyExW(m_key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        break;
      }
      auto name = narrow_strict(std::wstring_view(buffer.data(), length));
      if (!name) break;
      names.push_back(std::move(*name));
    }
    return names;
  }

 private:
  HKEY m_key = nullptr;
};

class WindowsRegistry final : public Registry {
 public:
  std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                         std::string_view value) const override {
    const auto raw = OpenKey(root, key).read(value);
    if (!raw || (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ)) return std::nullopt;
    std::wstring units(raw->second.size() / 2, L'\0');
    std::memcpy(units.data(), raw->second.data(), units.size() * 2);
    while (!units.empty() && units.back() == L'\0') units.pop_back();
    return narrow_strict(units);
  }

  std::optional<std::uint32_t> read_u32(RegistryRoot root, std::string_view key,
                                        std::string_view value) const override {
    const auto raw = OpenKey(root, key).read(value);
    if (!raw) return std::nullopt;
    if (raw->first == REG_DWORD && raw->second.size() == 4) {
      std::uint32_t number = 0;
      std::memcpy(&number, raw->second.data(), 4);
      return number;
    }
    if (raw->first == REG_QWORD && raw->second.size() == 8) {
      std::uint64_t number = 0;
      std::memcpy(&number, raw->second.data(), 8);
      if (number <= 0xFFFF'FFFFull) return static_cast<std::uint32_t>(number);
    }
    return std::nullopt;
  }

  std::vector<std::string> subkeys(RegistryRoot root, std::string_view key) const override {
    return OpenKey(root, key).subkeys();
  }
};

}  // namespace

const Registry& system_registry() {
  static const WindowsRegistry registry;
  return registry;
}

}  // namespace veska::platform::activity
