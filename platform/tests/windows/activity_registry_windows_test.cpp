/*
 * Checks the registry reader against values and keys written straight through the Win32 API.
 * Before each test the fixture creates a key with a random name under HKEY_CURRENT_USER, and
 * afterwards it closes the handle and deletes the tree. Tests write through the open handle but
 * read through `system_registry()` by path, so both sides must agree on the same `m_path`.
 */
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/platform/activity/registry.hpp"

namespace veska::platform::activity {
namespace {

// Values written into Wine's real registry under a key of this test's own.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = "Software\\VeskaActivityTest\\" + std::to_string(std::random_device{}());
    // Widening char by char is right only because the path is pure ASCII.
    const std::wstring wide(m_path.begin(), m_path.end());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(m_key);
    const std::wstring wide(m_path.begin(), m_path.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
  }
  // `size` counts bytes and is stored as given, so a string is terminated in the registry only if
  // the caller counts its terminator.
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) const {
    ASSERT_EQ(RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }

  std::string m_path;
  HKEY m_key = nullptr;
};

TEST_F(RegistryFixture, ReadsOnlyValuesOfTheRightType) {
  // Eight characters, two written NULs and the literal's own make eleven units; all three NULs
  // must be gone from the result.
  const wchar_t with_nuls[] = L"C:/Steam\0\0";
  set(L"Sz", REG_SZ, with_nuls, sizeof(with_nuls));
  const wchar_t no_nul[] = {L'D', L':', L'\\', L'ы'};
  set(L"NoNul", REG_SZ, no_nul, sizeof(no_nul));
  set(L"Expand", REG_EXPAND_SZ, L"%ProgramFiles%", sizeof(L"%ProgramFiles%"));
  // A lone high surrogate has no UTF-8 form, so the whole value must read as absent.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  set(L"Lone", REG_SZ, lone, sizeof(lone));
  const DWORD dword = 42;
  set(L"Dword", REG_DWORD, &dword, sizeof(dword));
  const ULONGLONG small = 7;
  // This is 2^32, one past the largest 32-bit value; cutting it down would give 0, so it must be
  // refused.
  const ULONGLONG big = 0x1'0000'0000ull;
  set(L"SmallQ", REG_QWORD, &small, sizeof(small));
  set(L"BigQ", REG_QWORD, &big, sizeof(big));
  set(L"Binary", REG_BINARY, "ab", 2);

  const Registry& registry = system_registry();
  const auto text = [&](std::string_view name) { return registry.read_string(RegistryRoot::CurrentUser, m_path, name); };
  const auto number = [&](std::string_view name) { return registry.read_u32(RegistryRoot::CurrentUser, m_path, name); };
  EXPECT_EQ(text("Sz"), "C:/Steam");
  EXPECT_EQ(text("NoNul"), "D:\\ы");
  EXPECT_EQ(text("Expand"), "%ProgramFiles%");
  EXPECT_EQ(text("Lone"), std::nullopt);
  EXPECT_EQ(text("Dword"), std::nullopt);
  EXPECT_EQ(text("Missing"), std::nullopt);
  EXPECT_EQ(number("Dword"), 42u);
  EXPECT_EQ(number("SmallQ"), 7u);
  EXPECT_EQ(number("BigQ"), std::nullopt);
  EXPECT_EQ(number("Binary"), std::nullopt);
  EXPECT_EQ(number("Sz"), std::nullopt);
  EXPECT_EQ(registry.read_string(RegistryRoot::CurrentUser, m_path + "\\Nothing", "Sz"), std::nullopt);
}

TEST_F(RegistryFixture, ListsSubkeysInOrder) {
  for (const wchar_t* name : {L"1207658924_is1", L"Игра", L"b"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(m_key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  const Registry& registry = system_registry();
  auto names = registry.subkeys(RegistryRoot::CurrentUser, m_path);
  // Enumeration order is not part of the check. Strings compare as unsigned bytes, so the Cyrillic
  // name, starting with 0xD0, sorts after "b" (0x62).
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"1207658924_is1", "b", "Игра"}));
  EXPECT_TRUE(registry.subkeys(RegistryRoot::CurrentUser, m_path + "\\Nothing").empty());
}

}  // namespace
}  // namespace veska::platform::activity
