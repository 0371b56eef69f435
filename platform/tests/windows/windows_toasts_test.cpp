// The Windows notification list around a fake notification centre (Wine has
// none): the sender's registration in the real registry and a private
// LOCALAPPDATA, the toast's lines, tag and group, the Russian errors per
// step, the permission, and clicks reaching their listener.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "veska/platform/desktop_integration.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"
#include "windows/windows_toasts.hpp"

namespace veska::platform {
namespace {

// The literals exceed a signed 32-bit integer, so the cast wraps them to the negative values by
// which an HRESULT reports failure: 0x80070490 becomes -2147023728.
constexpr std::int32_t k_not_found = static_cast<std::int32_t>(0x80070490U);
constexpr std::int32_t k_class_not_registered = static_cast<std::int32_t>(0x80040154U);
// This is the key in the current user's real registry, not a private copy, so the fixture deletes
// the whole tree before and after each case.
constexpr wchar_t k_key[] = L"Software\\Classes\\AppUserModelId\\Veska.Desktop";

// Stands in for the system's notification centre. A test fills in the answers first, runs the
// code, then reads what was recorded in opened, shown and removed.
struct FakeCenter final : ToastCenter {
  struct Shown {
    ToastEntry entry;
    std::function<void()> activated;
  };
  std::optional<std::int32_t> notifier_error;
  std::expected<std::int32_t, std::int32_t> setting_answer = 0;
  std::expected<std::int32_t, std::int32_t> mode_answer = 0;
  // When set, every show fails with this step; when empty, each toast is recorded.
  std::optional<ToastStep> refuse;
  // Guards opened, shown and removed. The answers above are read without it, so set them before
  // other threads use the centre.
  std::mutex mutex;
  std::vector<std::wstring> opened;
  std::vector<Shown> shown;
  std::vector<std::pair<std::wstring, std::wstring>> removed;

  struct Notifier final : ToastNotifierPort {
    // A plain pointer with no ownership: the centre must outlive each notifier it hands out.
    FakeCenter* center;
    explicit Notifier(FakeCenter* c) : center(c) {}
    std::expected<std::int32_t, std::int32_t> setting() override { return center->setting_answer; }
    std::expected<std::shared_ptr<ShownToast>, ToastStep> show(const ToastEntry& entry, ToastClick activated) override {
      // Refuses before anything is recorded, so a refused toast leaves shown empty, which the
      // failing-step cases count on.
      if (center->refuse) return std::unexpected(*center->refuse);
      const std::lock_guard lock(center->mutex);
      // Wraps the click so that a test can fire it with no argument, from whatever thread it
      // likes; the callback then gets nullopt.
      center->shown.push_back({entry, [activated = std::move(activated)] { activated(std::nullopt); }});
      return std::make_shared<ShownToast>();
    }
    std::expected<void, std::int32_t> hide(const ShownToast&) override { return {}; }
  };
  std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(std::wstring_view app_id) override {
    const std::lock_guard lock(mutex);
    // Recorded before the error is looked at, so a failed attempt to open a notifier is listed
    // here too.
    opened.emplace_back(app_id);
    if (notifier_error) return std::unexpected(*notifier_error);
    return std::make_unique<Notifier>(this);
  }
  std::expected<std::int32_t, std::int32_t> notification_mode() override { return mode_answer; }
  void remove_group(std::wstring_view group, std::wstring_view app_id) override {
    const std::lock_guard lock(mutex);
    removed.emplace_back(group, app_id);
  }
};

// Reads one value of the sender's key. A missing value, one of another type and one too long for
// the buffer (1023 characters and the terminator) all give nullopt.
std::optional<std::wstring> read_string(const wchar_t* name) {
  wchar_t value[1024] = {};
  // RegGetValueW counts in bytes, not characters, so this starts at 2048.
  DWORD size = sizeof(value);
  DWORD type = 0;
  // RRF_RT_ANY lets every type through, so the type must be checked here: a REG_DWORD left under
  // the name would otherwise be read as text.
  if (RegGetValueW(HKEY_CURRENT_USER, k_key, name, RRF_RT_ANY, &type, value, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::wstring(value);
}

/// A private LOCALAPPDATA and no registration left from an earlier case.
class WindowsToasts : public ::testing::Test {
 public:
  void SetUp() override {
    m_folder = veska::testing::make_temp_folder("veska-toasts-");
    RegDeleteTreeW(HKEY_CURRENT_USER, k_key);
    // With no buffer the call returns the size including the terminator, and 0 if the variable is
    // not set, in which case m_saved stays empty.
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size > 0) {
      std::wstring value(size, L'\0');
      // The second call returns the length without the terminator, so the resize trims it: a value
      // of 8 characters gives 9 above and 8 here.
      value.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size));
      m_saved = value;
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", m_folder.wstring().c_str()));
  }
  void TearDown() override {
    // A null value deletes the variable, which restores the state of a process that started
    // without it.
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_saved ? m_saved->c_str() : nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, k_key);
    // Cleaning up is best effort: with an error code given, a file that cannot be removed does not
    // throw out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  [[nodiscard]] std::filesystem::path icon() const {
    return m_folder / "Veska" / "notifications" / "notification-app-icon.png";
  }
  std::filesystem::path m_folder;
  std::optional<std::wstring> m_saved;
};

TEST_F(WindowsToasts, AToastIsSilentWithCleanLinesItsTagAndGroupAfterTheSenderIsRegistered) {
  FakeCenter center;
  // A name the user cannot have, a wrong icon and a value of another type are put right.
  ASSERT_TRUE(std::filesystem::create_directories(icon().parent_path()));
  // The temporary stream closes at the end of this statement, so the wrong icon is fully written
  // and no longer open when the toast code replaces it.
  std::ofstream(icon(), std::ios::binary) << "not the icon";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, L"DisplayName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);

  std::string body;
  while (body.size() < 10 * 1024) body += "строка\n\t\x01";
  // Sequence 255 must come out as tag "ff". The title ends in two control characters, 0x7F and
  // U+0085 (two bytes in UTF-8), so only the space before them remains.
  const auto listed = show_windows_toast(center, "account-1", 255, "Анна <a href=\"x\"> & \x7f\xc2\x85", body, {});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(*listed);

  ASSERT_EQ(center.opened, (std::vector<std::wstring>{L"Veska.Desktop"}));
  ASSERT_EQ(center.shown.size(), 1U);
  const ToastEntry& entry = center.shown[0].entry;
  // The text elements stay empty in the document; title and body travel beside it in the entry, so
  // typed markup never becomes part of the XML.
  EXPECT_EQ(entry.document,
            L"<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>"
            L"<audio silent=\"true\"/></toast>");
  // The document escapes: the line keeps "<", "&" and quotes as typed, and
  // loses every control character (line breaks too), cut at 160 characters.
  EXPECT_EQ(entry.title, L"Анна <a href=\"x\"> & ");
  std::wstring expected;
  while (expected.size() < 160) expected += L"строка";
  // 27 rounds give 162 letters, cut to 160, so the line ends in "стро". The limit counts
  // characters left after the control characters are dropped, not the 15 bytes each round of the
  // body takes.
  expected.resize(160);
  EXPECT_EQ(entry.body, expected);
  EXPECT_EQ(entry.tag, L"ff");
  EXPECT_EQ(entry.group, L"account-1");
  EXPECT_TRUE(entry.suppress_popup);

  // The sender: the built-in icon (a 96 × 96 PNG) and three string values.
  std::ifstream in(icon(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must come before the substr calls, which throw when they start past the end.
  ASSERT_GT(bytes.size(), 24U);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Bytes 16 to 23 of a PNG hold width and height, high byte first; 0x60 is 96. The explicit
  // length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x60\0\0\0\x60", 8));
  EXPECT_EQ(read_string(L"DisplayName"), L"Veska");
  EXPECT_EQ(read_string(L"IconUri"), icon().wstring());
  EXPECT_EQ(read_string(L"CustomActivator"), L"{126001f6-8366-459a-a40b-812d1bae03a2}");
  std::size_t left = 0;
  for (const auto& item : std::filesystem::directory_iterator(icon().parent_path())) left += item.exists() ? 1 : 0;
  EXPECT_EQ(left, 1U) << "no temporary file stays behind";
}

TEST_F(WindowsToasts, TagsAreLowerCaseHexadecimalWithoutLeadingZeros) {
  // Zero must still give one digit, zeros at the end stay, and the largest number fills all 16
  // digits.
  const std::vector<std::pair<std::uint64_t, std::wstring>> cases{
      {0, L"0"}, {255, L"ff"}, {0x1000, L"1000"}, {UINT64_MAX, L"ffffffffffffffff"}};
  for (const auto& [sequence, tag] : cases) EXPECT_EQ(toast_tag(sequence), tag) << sequence;
}

TEST_F(WindowsToasts, EachFailingStepGivesItsOwnText) {
  struct Case {
    const char* name;
    std::function<void(FakeCenter&, WindowsToasts&)> arrange;
    // Three outcomes: true for a listed toast, false when the user's setting forbids it, which is
    // no error, and otherwise the text of the step that failed.
    std::expected<bool, std::string_view> expected;
  };
  const std::vector<Case> cases{
      {"no LOCALAPPDATA", [](FakeCenter&, WindowsToasts&) { SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr); },
       std::unexpected("Недоступна папка пользователя Windows")},
      {"the icon folder is a file",
       [](FakeCenter&, WindowsToasts& test) {
         // Creates only the folder above the icon's, so the next line can put a file where the
         // icon folder has to go.
         std::filesystem::create_directories(test.icon().parent_path().parent_path());
         std::ofstream(test.icon().parent_path()) << "x";
       },
       std::unexpected("Не удалось сохранить значок Veska для уведомлений Windows")},
      {"no notifier", [](FakeCenter& c, WindowsToasts&) { c.notifier_error = k_class_not_registered; },
       std::unexpected("Служба уведомлений Windows недоступна")},
      {"the setting unreadable", [](FakeCenter& c, WindowsToasts&) { c.setting_answer = std::unexpected(E_FAIL); },
       std::unexpected("Не удалось прочитать разрешение Windows")},
      {"no setting yet", [](FakeCenter& c, WindowsToasts&) { c.setting_answer = std::unexpected(k_not_found); },
       true},
      {"toasts off for the program", [](FakeCenter& c, WindowsToasts&) { c.setting_answer = 1; }, false},
      {"the toast not built", [](FakeCenter& c, WindowsToasts&) { c.refuse = ToastStep::Build; },
       std::unexpected("Не удалось создать запись уведомления Windows")},
      {"the banner stays on", [](FakeCenter& c, WindowsToasts&) { c.refuse = ToastStep::SilencePopup; },
       std::unexpected("Не удалось отключить системный баннер")},
      {"the toast refused", [](FakeCenter& c, WindowsToasts&) { c.refuse = ToastStep::Show; },
       std::unexpected("Windows не приняла запись уведомления")},
  };
  for (const Case& c : cases) {
    // The framework runs these once per test, not per row. Without them the variable cleared by
    // the first row, or the file in the second, would spoil the rows after it. The framework's own
    // TearDown matches the last SetUp.
    TearDown();
    SetUp();
    FakeCenter center;
    c.arrange(center, *this);
    EXPECT_EQ(show_windows_toast(center, "g", 1, "t", "b", {}), c.expected) << c.name;
    // An error and a plain false both mean that nothing reached the centre.
    EXPECT_EQ(center.shown.size(), c.expected.value_or(false) ? 1U : 0U) << c.name;
  }
}

TEST_F(WindowsToasts, ThePermissionNeedsTheSettingAndAnUnrestrictedMode) {
  // The two answers are separate: setting 0 with mode 1 is not enabled, yet the reported setting
  // is still 0. A setting not found counts as enabled but is reported as NotRegistered.
  struct Case {
    std::expected<std::int32_t, std::int32_t> setting;
    std::expected<std::int32_t, std::int32_t> mode;
    bool enabled;
    std::expected<std::uint8_t, NotificationSettingError> reported;
  };
  const std::vector<Case> cases{
      {0, 0, true, 0},
      {std::unexpected(k_not_found), 0, true, std::unexpected(NotificationSettingError::NotRegistered)},
      {2, 0, false, 2},
      {0, 1, false, 0},
      {0, std::unexpected(E_NOINTERFACE), false, 0},
      {std::unexpected(E_FAIL), 0, false, std::unexpected(NotificationSettingError::Unavailable)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto center = std::make_shared<FakeCenter>();
    center->setting_answer = cases[i].setting;
    center->mode_answer = cases[i].mode;
    const auto desktop = windows_toasts(center);
    EXPECT_EQ(desktop->toasts_enabled(), cases[i].enabled) << i;
    EXPECT_EQ(desktop->notification_setting(), cases[i].reported) << i;
  }
  auto missing = std::make_shared<FakeCenter>();
  // A notifier that cannot be opened is reported as Unavailable, unlike a setting that is merely
  // not found.
  missing->notifier_error = k_class_not_registered;
  EXPECT_FALSE(windows_toasts(missing)->toasts_enabled());
  EXPECT_EQ(windows_toasts(missing)->notification_setting(), std::unexpected(NotificationSettingError::Unavailable));
}

TEST_F(WindowsToasts, ClicksFromTheSystemsThreadReachTheListenerInOrderAndWaitForIt) {
  auto center = std::make_shared<FakeCenter>();
  const auto desktop = windows_toasts(center);
  ASSERT_TRUE(desktop->show_toast("a", 10, "t", "1"));
  ASSERT_TRUE(desktop->show_toast("b", 11, "t", "2"));
  ASSERT_EQ(center->shown.size(), 2U);
  // A click before anyone listens waits for the listener.
  std::thread([&] { center->shown[1].activated(); }).join();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::uint64_t>> clicks;
  desktop->on_toast_activated([&](std::string group, std::uint64_t tag) {
    const std::lock_guard lock(mutex);
    clicks.emplace_back(std::move(group), tag);
    changed.notify_all();
  });
  std::thread([&] { center->shown[0].activated(); }).join();
  std::unique_lock lock(mutex);
  // The predicate is tested before the first wait, so clicks that arrived earlier are not missed.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return clicks.size() == 2; }))
      << clicks.size() << " clicks arrived";
  // The second toast was clicked first, before the listener existed, so it must come first.
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 11}, {"a", 10}}));
  lock.unlock();

  desktop->remove_toast_group("a");
  EXPECT_EQ(center->removed, (std::vector<std::pair<std::wstring, std::wstring>>{{L"a", L"Veska.Desktop"}}));
}

// A session's 500 toasts listed one after another while the system reports
// clicks on those already shown from threads of its own, the listener
// arriving midway and leaving at the sign-out: every click made while it
// listens arrives once, none after it left.
TEST_F(WindowsToasts, FiveHundredToastsAndTheirClicksAcrossASignOut) {
  veska::testing::BusyCores busy;
  auto center = std::make_shared<FakeCenter>();
  const auto desktop = windows_toasts(center);
  std::atomic<bool> listing = true;
  std::atomic<bool> listening = false;
  std::atomic<int> heard = 0;
  std::atomic<int> heard_late = 0;
  std::vector<std::thread> clickers;
  for (int t = 0; t < 3; ++t) {
    clickers.emplace_back([&, t] {
      // Each thread takes every third toast: 0, 3, 6 and so on, then 1, 4, 7, then 2, 5, 8. No
      // toast is clicked twice, so a total above 500 can only mean a repeated delivery.
      std::size_t at = static_cast<std::size_t>(t);
      while (listing.load()) {
        std::function<void()> click;
        {
          const std::lock_guard lock(center->mutex);
          // Copied under the lock and called after it is released: the list may reallocate while
          // toasts are added, and show needs the same mutex.
          if (at < center->shown.size()) click = center->shown[at].activated;
        }
        if (click) {
          click();
          at += 3;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (std::uint64_t tag = 1; tag <= 500; ++tag) {
    EXPECT_TRUE(desktop->show_toast("account", tag, "t", std::to_string(tag)));
    if (tag == 250) {
      // Set before the listener is installed, because clicks that waited for it may arrive at once
      // and would otherwise count as late.
      listening = true;
      desktop->on_toast_activated([&](std::string group, std::uint64_t clicked) {
        EXPECT_EQ(group, "account");
        EXPECT_GE(clicked, 1U);
        EXPECT_LE(clicked, 500U);
        (listening.load() ? heard : heard_late).fetch_add(1);
      });
    }
  }
  desktop->remove_toast_group("account");
  // Cleared before the listener is taken away, so a click running between these two lines lands in
  // heard_late.
  listening = false;
  desktop->on_toast_activated({});
  const int settled = heard.load();
  listing = false;
  // After the join no other thread touches the centre, so its lists are read below without the
  // mutex.
  for (auto& clicker : clickers) clicker.join();
  EXPECT_EQ(center->shown.size(), 500U);
  EXPECT_EQ(center->removed.size(), 1U);
  // How many clicks fall into the listening time depends on scheduling, so the checks are bounds,
  // not an exact count.
  EXPECT_GT(settled, 0);
  EXPECT_LE(heard.load() + heard_late.load(), 500) << "a click was heard twice";
}

// What Wine gives: no notification centre, so nothing is listed and the
// permission reads off, after the sender was registered all the same.
TEST_F(WindowsToasts, WithoutTheSystemsNotificationCentreNothingIsListed) {
  const auto center = system_toast_center();
  const auto notifier = center->notifier(k_toast_app_id);
  ASSERT_FALSE(notifier.has_value());
  EXPECT_EQ(notifier.error(), k_class_not_registered);
  EXPECT_EQ(show_windows_toast(*center, "g", 1, "t", "b", {}),
            std::unexpected("Служба уведомлений Windows недоступна"));
  // The name is there although the notifier failed, so registration has to come before the
  // notifier is opened.
  EXPECT_EQ(read_string(L"DisplayName"), L"Veska");
  EXPECT_FALSE(center->notification_mode().has_value());
  // This gives no result to check; the call only has to return without a notification centre.
  center->remove_group(L"g", k_toast_app_id);
}

}  // namespace
}  // namespace veska::platform
