// Starting at logon through Wine's real registry: what the switch reads from
// the Run value and the user's mark in Windows' startup list, and what turning
// it on and off leaves there.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "veska/platform/autostart.hpp"

namespace veska::platform {
namespace {

// Checks the autostart object against live keys under HKEY_CURRENT_USER, going around it with
// direct registry calls to plant values and to read back what it wrote. The fixture clears the Run
// value and the mark around each test. One test plants pairs of value and mark and compares the
// on/off answer; the other switches autostart on and off and compares the exact bytes and types
// left behind. Both work on the current user's own registry, so the tests share state with
// whatever else uses those values.
constexpr wchar_t k_run[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t k_approved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// An ASSERT here leaves only this helper, not the calling test, which goes on with the value
// unwritten. Empty data still creates the value, with zero length, which is different from having
// no value.
void put(const wchar_t* key, DWORD type, const std::vector<std::uint8_t>& data) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(opened, L"Veska", 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  RegCloseKey(opened);
}

// The result is ignored because the value is often absent already. Only the named value goes; the
// key stays.
void remove(const wchar_t* key) { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Veska"); }

// Asks for the size first, then for the bytes. An absent value gives nullopt, and `type` is set as
// a side effect for the caller to check.
std::optional<std::vector<std::uint8_t>> stored(const wchar_t* key, const wchar_t* name, DWORD& type) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  // Without RRF_NOEXPAND a REG_EXPAND_SZ would come back with its variables replaced instead of as
  // stored.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call updates `size` to the bytes it really delivered, so an unused tail is dropped.
  data.resize(size);
  return data;
}

/// A text's UTF-16 bytes, with its NUL unless told otherwise.
std::vector<std::uint8_t> utf16(std::wstring_view text, bool nul = true) {
  std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(text.data()),
                                reinterpret_cast<const std::uint8_t*>(text.data() + text.size()));
  // Two zero bytes make one UTF-16 NUL.
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

struct AutostartRegistry : ::testing::Test {
  void SetUp() override {
    remove(k_run);
    remove(k_approved);
  }
  void TearDown() override { SetUp(); }
  std::shared_ptr<Autostart> autostart = desktop_entry_autostart();
};

TEST_F(AutostartRegistry, TheSwitchReadsTheRunValueUnderTheUsersMark) {
  const std::wstring command = L"\"C:\\Program Files\\Veska\\Veska.exe\" --autostart";
  struct Case {
    const char* what;
    // Registry type and raw bytes; nullopt leaves the value absent.
    std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> run;
    std::optional<std::vector<std::uint8_t>> mark;
    bool on;
  };
  // With the same command in Run, a mark starting with 3 reads as off, while 2 or an empty mark
  // reads as on.
  const Case cases[] = {
      {"no value", std::nullopt, std::nullopt, false},
      {"a command", std::pair(REG_SZ, utf16(command)), std::nullopt, true},
      {"a command without its NUL", std::pair(REG_SZ, utf16(command, false)), std::nullopt, true},
      {"only blanks", std::pair(REG_SZ, utf16(L" \t ")), std::nullopt, false},
      {"an unexpanded text", std::pair(REG_EXPAND_SZ, utf16(L"%LOCALAPPDATA%\\Veska.exe")), std::nullopt, true},
      {"bytes", std::pair(REG_BINARY, utf16(command)), std::nullopt, false},
      {"a number", std::pair(REG_DWORD, std::vector<std::uint8_t>{1, 0, 0, 0}), std::nullopt, false},
      {"an unpaired surrogate", std::pair(REG_SZ, utf16(L"a\xD800z")), std::nullopt, false},
      {"an odd byte count", std::pair(REG_SZ, std::vector<std::uint8_t>{'a', 0, 'b'}), std::nullopt, true},
      {"turned off in Windows", std::pair(REG_SZ, utf16(command)), std::vector<std::uint8_t>{3, 0, 0, 0}, false},
      {"turned on in Windows", std::pair(REG_SZ, utf16(command)), std::vector<std::uint8_t>{2, 0, 0, 0}, true},
      {"an empty mark", std::pair(REG_SZ, utf16(command)), std::vector<std::uint8_t>{}, true},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp once per test, not per row; without this, a row with no mark would
    // inherit the previous one.
    SetUp();
    if (c.run) put(k_run, c.run->first, c.run->second);
    if (c.mark) put(k_approved, REG_BINARY, *c.mark);
    EXPECT_EQ(autostart->is_enabled(), c.on) << c.what;
  }
}

TEST_F(AutostartRegistry, TurningOnWritesTheQuotedLauncherAndClearsTheUsersMark) {
  // Starting from an "off" mark makes the later is_enabled() check prove that turning on removed
  // it.
  put(k_approved, REG_BINARY, {3, 0, 0, 0});
  const std::filesystem::path launcher = L"C:\\Program Files\\Veska\\Veska.exe";
  // nullopt means success; a failure carries its message.
  EXPECT_EQ(autostart->set(launcher, true), std::nullopt);
  EXPECT_TRUE(autostart->is_enabled());
  DWORD type = 0;
  EXPECT_EQ(stored(k_run, L"Veska", type), utf16(L"\"C:\\Program Files\\Veska\\Veska.exe\" --autostart"));
  // Must come before the next stored() call, which reuses `type`.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_FALSE(stored(k_approved, L"Veska", type).has_value());
  // The bytes are a little-endian DWORD of 1.
  EXPECT_EQ(stored(L"Software\\Veska\\Desktop", L"AutostartConfigured", type), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // Off, twice: the second finds nothing to delete and still succeeds.
  put(k_approved, REG_BINARY, {2, 0, 0, 0});
  // The mark planted just above reads as "on", yet turning off has to remove it along with the
  // command.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(autostart->set(launcher, false), std::nullopt);
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_FALSE(stored(k_run, L"Veska", type).has_value());
  EXPECT_FALSE(stored(k_approved, L"Veska", type).has_value());

  // A path Windows would search for as a program, or one whose quote would
  // end the quoted path, is never written.
  for (const std::filesystem::path& refused :
       {std::filesystem::path(L"Veska.exe"), std::filesystem::path(L"C:\\a\" --evil \"b\\Veska.exe")}) {
    // Quoted as is, the second path would end at C:\a and turn --evil into an argument.
    EXPECT_EQ(autostart->set(refused, true), std::optional<std::string_view>("Не удалось записать автозапуск Windows"));
    // Run was already empty after turning off, so a value here could only come from the refused
    // call.
    EXPECT_FALSE(stored(k_run, L"Veska", type).has_value());
    EXPECT_FALSE(autostart->is_enabled());
  }
  // An unpaired surrogate becomes U+FFFD.
  EXPECT_EQ(autostart->set(std::filesystem::path(L"C:\\Ve\xDC00ska.exe"), true), std::nullopt);
  // Writing replaces the lone surrogate, whereas a stored command containing one reads as off.
  EXPECT_EQ(stored(k_run, L"Veska", type), utf16(L"\"C:\\Ve\xFFFDska.exe\" --autostart"));
}

}  // namespace
}  // namespace veska::platform
