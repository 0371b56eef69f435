// The Windows build's desktop services: starting at logon through the
// user's Run key, the system's animation setting from Windows' UISettings,
// and the notification list in the notification centre (windows_toasts.cpp).

#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/platform/autostart.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/system_animations.hpp"
#include "windows/windows_toasts.hpp"

namespace veska::platform {

namespace {

constexpr wchar_t k_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t k_approved_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t k_settings_key[] = L"Software\\Veska\\Desktop";
constexpr wchar_t k_entry_name[] = L"Veska";
constexpr std::string_view k_run_key_failed = "Не удалось включить автозапуск Windows";
constexpr std::string_view k_run_value_failed = "Не удалось записать автозапуск Windows";
constexpr std::string_view k_run_update_failed = "Не удалось обновить параметры автозапуска Windows";

/// A key of the current user's hive, closed when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  [[nodiscard]] bool open(const wchar_t* path, REGSAM access) {
    return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &m_key) == ERROR_SUCCESS;
  }
  [[nodiscard]] bool create(const wchar_t* path) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) ==
           ERROR_SUCCESS;
  }
  [[nodiscard]] HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

/// A value's type and bytes; none when it is missing or unreadable. The
/// size is asked first and the read bounded by it, so a value that grows
/// in between is not read past its buffer.
std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> read_value(HKEY key, const wchar_t* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // Nothing this program reads is larger; a bigger value is not ours.
    if (size > 64 * 1024) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    const LONG read = RegQueryValueExW(key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (read == ERROR_MORE_DATA) continue;
    if (read != ERROR_SUCCESS) return std::nullopt;
    data.resize(std::min<std::size_t>(size, data.size()));
    return std::pair(type, std::move(data));
  }
  return std::nullopt;
}

/// The Run entry's text counts when it is a string (expanded or not) of
/// valid UTF-16 with something but blanks in it; its command is not checked.
bool run_entry_counts(DWORD type, const std::vector<std::uint8_t>& data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::wstring text(data.size() / 2, L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty()) return false;
  // Valid UTF-16 only: an unpaired surrogate makes the text unreadable.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                          nullptr, nullptr) <= 0) {
    return false;
  }
  return std::ranges::any_of(text, [](wchar_t c) { return !iswspace(c); });
}

/// The command Windows runs at logon: the launcher in quotes and
/// "--autostart". None for a launcher that is relative (Windows would look
/// it up as a program) or holds a quote, which would end the quoted path.
std::optional<std::wstring> autostart_command(const std::filesystem::path& launcher) {
  const std::wstring& path = launcher.native();
  if (!launcher.is_absolute() || path.find(L'"') != std::wstring::npos || path.find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  // Unpaired surrogates become U+FFFD.
  std::wstring cleaned;
  cleaned.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
      cleaned += c;
      cleaned += path[++i];
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cleaned += L'\uFFFD';
    } else {
      cleaned += c;
    }
  }
  return L"\"" + cleaned + L"\" --autostart";
}

/// The Run value "Veska" of the current user, with the user's own switch in
/// Windows' startup list (StartupApproved) over it.
class RunKeyAutostart final : public Autostart {
 public:
  [[nodiscard]] bool is_enabled() const override {
    Key run;
    if (!run.open(k_run_key, KEY_READ)) return false;
    const auto entry = read_value(run.get(), k_entry_name);
    if (!entry || !run_entry_counts(entry->first, entry->second)) return false;
    Key approved;
    if (!approved.open(k_approved_key, KEY_READ)) return true;
    const auto mark = read_value(approved.get(), k_entry_name);
    // An odd first byte: the user turned the entry off in Windows.
    return !mark || mark->second.empty() || (mark->second[0] & 1U) == 0;
  }

  [[nodiscard]] std::optional<std::string_view> set(const std::filesystem::path& launcher, bool on) override {
    {
      Key settings;
      const DWORD configured = 1;
      if (!settings.create(k_settings_key) ||
          RegSetValueExW(settings.get(), L"AutostartConfigured", 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&configured), sizeof configured) != ERROR_SUCCESS) {
        return k_autostart_save_failed;
      }
    }
    if (on) {
      Key run;
      if (!run.create(k_run_key)) return k_run_key_failed;
      const auto command = autostart_command(launcher);
      if (!command || command->size() + 1 > 0x7FFFFFFFU / 2) return k_run_value_failed;
      if (RegSetValueExW(run.get(), k_entry_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()),
                         static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
        return k_run_value_failed;
      }
    } else {
      Key run;
      if (run.open(k_run_key, KEY_READ | KEY_WRITE)) {
        const LONG deleted = RegDeleteValueW(run.get(), k_entry_name);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return k_run_update_failed;
      }
    }
    // A mark the user left in Windows' startup list goes with the change.
    Key approved;
    if (approved.open(k_approved_key, KEY_READ | KEY_WRITE)) (void)RegDeleteValueW(approved.get(), k_entry_name);
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Autostart> desktop_entry_autostart() { return std::make_shared<RunKeyAutostart>(); }

std::shared_ptr<DesktopIntegration> desktop_notifications(std::optional<std::filesystem::path>, ProgramStarter) {
  return windows_toasts(system_toast_center());
}

namespace {

// Windows.UI.ViewManagement.IUISettings, as far as AnimationsEnabled: the
// getters before it are declared only to keep the table's order.
struct UISettingsInterface : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_HandPreference(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CursorSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarArrowSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScrollBarThumbBoxSize(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MessageDuration(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AnimationsEnabled(boolean* value) = 0;
};
constexpr GUID k_ui_settings_id{0x85361600, 0x1C63, 0x4627, {0xBC, 0xB1, 0x3A, 0x89, 0xE0, 0xBC, 0x9C, 0x55}};
constexpr wchar_t k_ui_settings_class[] = L"Windows.UI.ViewManagement.UISettings";

/// Asks Windows afresh on every call.
class WindowsSystemAnimations final : public SystemAnimations {
 public:
  [[nodiscard]] bool enabled() const override { return ui_animations_enabled(); }
};

}  // namespace

bool ui_animations_enabled() {
  // Any thread may ask: one whose apartment is not set up gets one for the call.
  const HRESULT initialised = RoInitialize(RO_INIT_MULTITHREADED);
  bool enabled = false;
  HSTRING_HEADER header{};
  HSTRING name = nullptr;
  if (SUCCEEDED(WindowsCreateStringReference(k_ui_settings_class, static_cast<UINT32>(std::size(k_ui_settings_class) - 1),
                                             &header, &name))) {
    IInspectable* instance = nullptr;
    if (SUCCEEDED(RoActivateInstance(name, &instance)) && instance != nullptr) {
      UISettingsInterface* settings = nullptr;
      if (SUCCEEDED(instance->QueryInterface(k_ui_settings_id, reinterpret_cast<void**>(&settings))) &&
          settings != nullptr) {
        boolean value = 0;
        enabled = SUCCEEDED(settings->get_AnimationsEnabled(&value)) && value != 0;
        settings->Release();
      }
      instance->Release();
    }
  }
  if (SUCCEEDED(initialised)) RoUninitialize();
  return enabled;
}

// A setting that cannot be read (Wine registers no UISettings) answers
// "off", as the seam promises.
std::shared_ptr<const SystemAnimations> desktop_system_animations(std::optional<std::filesystem::path>) {
  return std::make_shared<WindowsSystemAnimations>();
}

}  // namespace veska::platform
