// The keyboard layout as Wine's US keyboard presents it.

#include "veska/windows_backend/windows_keyboard.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace veska::windows_backend {
namespace {

TEST(WindowsKeyboard, TheUsLayoutIsNamedAndTypesTheUsCharacters) {
  const wchar_t* key = L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\00000409";
  HKEY opened = nullptr;
  const bool listed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) == ERROR_SUCCESS;
  if (listed) RegCloseKey(opened);
  if (!listed) {
    // Wine's prefix has no table of layout names: without its name the
    // layout is unknown altogether. The test lists it for the rest.
    EXPECT_EQ(keyboard_layout(), (quirn::KeyboardLayout{"unknown", "unknown"}));
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"Layout Text", REG_SZ, L"US", sizeof(L"US")), ERROR_SUCCESS);
  }
  const quirn::KeyboardLayout layout = keyboard_layout();
  EXPECT_EQ(layout.id, "00000409");
  if (listed) {
    EXPECT_NE(layout.name, "unknown");
  } else {
    EXPECT_EQ(layout.name, "US");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  }
  const auto keys = layout_keys();
  const auto us = quirn::us_layout_keys();
  // The punctuation and the digits; the three keys the US keyboard lacks are
  // whatever the system says.
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    EXPECT_EQ(keys[i].unshifted, us[i].unshifted) << i;
    EXPECT_EQ(keys[i].shifted, us[i].shifted) << i;
  }
  // A binding for "!" is Shift and the 1 key, shown as such.
  const quirn::MappedKeystroke mapped =
      keyboard_mapper()->map_key_equivalent(quirn::KeyPress{{.control = true}, "!", std::nullopt}, quirn::KeyTable::Us);
  EXPECT_EQ(mapped.inner.key, "!");
  EXPECT_TRUE(mapped.display_modifiers.shift);
  EXPECT_EQ(mapped.display_key, "1");
}

}  // namespace
}  // namespace veska::windows_backend
