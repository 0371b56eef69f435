/*
 * Reads the calling thread's keyboard layout: its id and display name, and the text the mapped
 * keys type with and without Shift. The name comes from the registry under the layout's id, the
 * key texts from asking the system about one key at a time. Nothing is cached, so each call sees
 * the layout active at that moment.
 */
#include "veska/windows_backend/windows_keyboard.hpp"

#include <windows.h>

#include <string>

#include "veska/base/log.hpp"
#include "wide_text.hpp"

namespace veska::windows_backend {
namespace {

constexpr log::Logger k_keyboard_log{"windows_backend::keyboard"};

/// The virtual keys of the mapper's 24 keys, in its order: the US
/// punctuation, VK_OEM_102, VK_OEM_8, VK_ABNT_C1, then the digits.
constexpr std::array<UINT, quirn::k_mapped_key_count> k_virtual_keys{
    0xC0, 0xBD, 0xBB, 0xDB, 0xDC, 0xDD, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF, 0xE2,
    0xDF, 0xC1, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};

/// What the key types with the given keyboard state, without touching the
/// thread's dead-key state; none for a dead key or no text.
std::optional<std::string> typed(UINT virtual_key, const BYTE (&state)[256], HKL layout) {
  // Zero means the layout has no physical key for this virtual key, so its entry stays empty.
  const UINT scan = MapVirtualKeyExW(virtual_key, MAPVK_VK_TO_VSC, layout);
  if (scan == 0) return std::nullopt;
  wchar_t buffer[8] = {};
  // Flag 4: leave the keyboard's dead-key state as it is.
  const int n = ToUnicodeEx(virtual_key, scan, state, buffer, 8, 4, layout);
  if (n <= 0) return std::nullopt;
  auto text = from_wide(std::wstring_view(buffer, static_cast<std::size_t>(n)));
  // Control characters are not text. Without the unsigned cast, bytes from 0x80 up would be
  // negative where char is signed and be rejected too.
  if (!text || text->empty() || static_cast<unsigned char>((*text)[0]) < 0x20) return std::nullopt;
  return std::move(*text);
}

}  // namespace

quirn::KeyboardLayout keyboard_layout() {
  wchar_t name[KL_NAMELENGTH] = {};
  if (!GetKeyboardLayoutNameW(name)) {
    k_keyboard_log.error("reading the keyboard layout's name: ", describe_last_error());
    return {};
  }
  auto id = from_wide(std::wstring_view(name, wcsnlen(name, KL_NAMELENGTH - 1)));
  if (!id) return {};
  const std::wstring key = L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\" + std::wstring(name);
  wchar_t text[256] = {};
  // In bytes, not characters: 512 - 2 = 510, so the last wchar_t stays zero. A longer name makes
  // the call fail instead of being cut.
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Layout Text",
                                      RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, text, &size);
  if (status != ERROR_SUCCESS) {
    k_keyboard_log.error("reading the name of keyboard layout ", *id, ": ", describe_error(HRESULT_FROM_WIN32(status)));
    return {};
  }
  // The returned size counts the terminator: "US" comes back as 6 bytes, 3 characters, of which
  // the loop drops one.
  std::wstring_view value(text, size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.remove_suffix(1);
  auto display = from_wide(value);
  if (!display || display->empty()) {
    k_keyboard_log.error("keyboard layout ", *id, " has no readable name");
    return {};
  }
  return {std::move(*id), std::move(*display)};
}

std::array<quirn::LayoutKey, quirn::k_mapped_key_count> layout_keys() {
  HKL layout = GetKeyboardLayout(0);
  BYTE plain[256] = {};
  BYTE shifted[256] = {};
  // The high bit marks a key as held down.
  shifted[VK_SHIFT] = 0x80;
  std::array<quirn::LayoutKey, quirn::k_mapped_key_count> keys;
  for (std::size_t i = 0; i < k_virtual_keys.size(); ++i) {
    keys[i].unshifted = typed(k_virtual_keys[i], plain, layout);
    keys[i].shifted = typed(k_virtual_keys[i], shifted, layout);
  }
  return keys;
}

std::shared_ptr<const quirn::KeyboardMapper> keyboard_mapper() {
  return std::make_shared<const quirn::KeyboardMapper>(layout_keys());
}

}  // namespace veska::windows_backend
