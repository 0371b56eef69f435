// The Windows platform's system notifications (under Wine in the cross
// build, which has no notification centre): the tags and documents, the
// identity's registration in the real registry, toasts replaced and taken
// away by id against a recording centre, clicks from other threads reaching
// the interface thread, and the real centre's "class not registered".

#include "veska/windows_backend/system_notifications.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/testing/busy_cores.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/log_records.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::NotificationActivation;
using quirn::ToastRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Covers system notifications from the pure functions up to the platform object: tags made from
// ids, the XML document and its field rules, then showing, replacing, dismissing and clicking. The
// platform tests pass in a centre that writes shown entries, click functions and hidden tags into
// a shared record. They play the system's part by calling the stored clicks from other threads,
// then pump messages until the activation callback has heard them. An app identity has to be set
// before a toast can be shown; since it is written to the registry, the fixture clears its key
// before and after its tests.
TEST(SystemNotificationTag, SixteenHexDigitsOfTheIdsSipHash) {
  // The expected tags come from OpenSSL's SipHash with one compression and
  // three finalisation rounds, keys 0, over the id and 0xFF.
  EXPECT_EQ(system_notification_tag(""), L"30406ea523c53def");
  EXPECT_EQ(system_notification_tag("abc"), L"ef09e0f4895a251d");
  const std::string prefix(64, 'x');
  // The first two ids differ only after 64 equal characters, so a tag cut from the start of the id
  // would collide. The explicit length 3 keeps the embedded zero; without it the string would end
  // there and equal the last id, "a".
  const std::vector<std::string> ids = {prefix + "a", prefix + "b", std::string(10240, 'z'), "чат-1", "чат-2",
                                        std::string("a\0b", 3), "a"};
  std::map<std::wstring, std::string> seen;
  for (const std::string& id : ids) {
    const std::wstring tag = system_notification_tag(id);
    EXPECT_EQ(tag.size(), 16U);
    EXPECT_EQ(tag.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << id;
    // emplace reports false when the tag is already a key, that is, when an earlier id produced
    // it.
    EXPECT_TRUE(seen.emplace(tag, id).second) << "two ids share a tag";
  }
}

TEST(SystemNotificationDocument, ButtonsInOrderEscapedAndAtMostFive) {
  ToastRequest plain{"id", "t", "b", {}};
  // The text elements are empty because title and body travel in their own fields of ToastEntry.
  // Without buttons the actions element is left out altogether.
  EXPECT_EQ(system_notification_document(plain),
            L"<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>"
            L"<audio silent=\"true\"/></toast>");

  // Covers the characters that matter inside an attribute. The line break has to become a
  // character reference, because an XML parser would turn a raw one into a space, and \x01 is
  // dropped since XML 1.0 cannot hold it.
  ToastRequest with_buttons{"id", "t", "b", {{"reply&<x>", "Ответить \"сейчас\""}, {"later\n'1'", "Позже\x01"}}};
  EXPECT_EQ(system_notification_document(with_buttons),
            L"<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual><actions>"
            L"<action content=\"Ответить &quot;сейчас&quot;\" arguments=\"reply&amp;&lt;x&gt;\"/>"
            L"<action content=\"Позже\" arguments=\"later&#10;&apos;1&apos;\"/>"
            L"</actions><audio silent=\"true\"/></toast>");

  ToastRequest crowded{"id", "t", "b", {}};
  // Seven buttons with arguments 0 to 6: the first five, 0 to 4, stay, and the rest are cut off.
  for (int i = 0; i < 7; ++i) crowded.actions.push_back({std::to_string(i), "b" + std::to_string(i)});
  const std::wstring document = system_notification_document(crowded);
  EXPECT_NE(document.find(L"arguments=\"4\""), std::wstring::npos);
  EXPECT_EQ(document.find(L"arguments=\"5\""), std::wstring::npos);
}

TEST(SystemNotificationDocument, FieldsLoseWhatXmlCannotHoldAndStopAtTheLimit) {
  // The literal is split after \x1f because the following b would otherwise be read as another hex
  // digit. Tab, line feed, carriage return and \x7f are allowed in XML 1.0 and stay.
  EXPECT_EQ(toast_field("a\x01\x1f" "b\tc\nd\re\x7f"), L"ab\tc\nd\re\x7f");
  // Nothing is escaped at this stage; escaping is done when a value goes into the document.
  EXPECT_EQ(toast_field("<&>"), L"<&>");
  // A character outside the first plane counts once and stays whole.
  EXPECT_EQ(toast_field("\xF0\x9F\x98\x80!"), L"\U0001F600!");
  std::string long_text;
  // Every seventh character is dropped: 1463 of 10240, which leaves 8777. The result still fills
  // the limit, so dropped characters do not count towards it.
  for (int i = 0; i < 10240; ++i) long_text += (i % 7 == 0) ? '\x02' : 'x';
  const std::wstring field = toast_field(long_text);
  EXPECT_EQ(field, std::wstring(k_toast_field_limit, L'x'));
  std::string emoji;
  for (int i = 0; i < 2000; ++i) emoji += "\xF0\x9F\x98\x80";
  // size() counts UTF-16 units on Windows and each of these characters takes two, so the limit is
  // in characters and the cut never splits a pair.
  EXPECT_EQ(toast_field(emoji).size(), 2 * k_toast_field_limit);
}

// --- The platform against a recording notification centre ---

struct CenterRecord {
  std::mutex mutex;
  std::vector<std::wstring> notifiers;
  std::vector<ToastEntry> shown;
  // clicks[i] belongs to shown[i], as show appends to both under one lock.
  std::vector<ToastClick> clicks;
  std::vector<std::wstring> hidden;
  // While this holds a step, show fails with it and records neither entry nor click.
  std::optional<ToastStep> refuse;
};

class RecordedToast final : public ShownToast {
 public:
  // The tag is all that hide needs to note which toast was taken away.
  explicit RecordedToast(std::wstring tag) : tag(std::move(tag)) {}
  std::wstring tag;
};

class RecordingCenter final : public ToastCenter {
 public:
  // The record is shared with the test and the notifiers, so it can still be read, and its clicks
  // called, after the platform has destroyed the centre.
  explicit RecordingCenter(std::shared_ptr<CenterRecord> record) : m_record(std::move(record)) {}

  std::expected<std::unique_ptr<ToastNotifierPort>, std::int32_t> notifier(std::wstring_view app_id) override {
    const std::lock_guard lock(m_record->mutex);
    // Notes each request for a notifier, which lets a test see that two toasts made do with one.
    m_record->notifiers.emplace_back(app_id);
    return std::make_unique<Notifier>(m_record);
  }
  std::expected<std::int32_t, std::int32_t> notification_mode() override { return 0; }
  void remove_group(std::wstring_view, std::wstring_view) override {}

 private:
  struct Notifier final : ToastNotifierPort {
    explicit Notifier(std::shared_ptr<CenterRecord> r) : record(std::move(r)) {}
    std::expected<std::int32_t, std::int32_t> setting() override { return 0; }
    std::expected<std::shared_ptr<ShownToast>, ToastStep> show(const ToastEntry& entry, ToastClick activated) override {
      const std::lock_guard lock(record->mutex);
      if (record->refuse) return std::unexpected(*record->refuse);
      record->shown.push_back(entry);
      // Kept beyond the call, so that a test can click at a moment and on a thread of its
      // choosing.
      record->clicks.push_back(std::move(activated));
      return std::make_shared<RecordedToast>(entry.tag);
    }
    std::expected<void, std::int32_t> hide(const ShownToast& toast) override {
      const std::lock_guard lock(record->mutex);
      // A reference cast throws std::bad_cast on a toast of another type, so hide accepts only
      // what show handed out.
      record->hidden.push_back(dynamic_cast<const RecordedToast&>(toast).tag);
      return {};
    }
    std::shared_ptr<CenterRecord> record;
  };
  std::shared_ptr<CenterRecord> m_record;
};

// A null centre makes the platform turn to the system's own one, as the Wine test does.
std::shared_ptr<WindowsPlatform> notifying_platform(std::shared_ptr<ToastCenter> center) {
  WindowsPlatformOptions options;
  options.headless = Headless::Yes;
  options.system.toast_center = std::move(center);
  auto created = WindowsPlatform::create(std::move(options));
  EXPECT_TRUE(created.has_value()) << created.error().message;
  // The expectation above does not leave the function, so a failed creation comes back as null and
  // the callers assert on it.
  return created ? std::move(*created) : nullptr;
}

/// Pumps this thread's messages until `done` holds; false after 10 s.
template <typename Done>
bool pump_notifications_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    // The null handle takes messages for any window of this thread, so the test need not know
    // which one the platform uses. The queue is drained before done is asked again.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// The identity's key, gone before and after each case.
class SystemNotifications : public ::testing::Test {
 protected:
  // Clears what a run that ended before TearDown may have left. With no such key the call merely
  // returns an error, which is ignored.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str()); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key().c_str()); }
  // The process id keeps test programs running side by side from sharing a registry key.
  [[nodiscard]] std::string id() const { return "Veska.Test." + std::to_string(GetCurrentProcessId()); }
  [[nodiscard]] std::wstring wide_id() const {
    const std::string text = id();
    // Widening char by char is right only because id() consists of ASCII characters.
    return std::wstring(text.begin(), text.end());
  }
  [[nodiscard]] std::wstring key() const { return L"Software\\Classes\\AppUserModelId\\" + wide_id(); }
  [[nodiscard]] std::optional<std::wstring> display_name() const {
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    DWORD type = 0;
    // Any value type is let through and then checked, so a missing key, a missing value and a
    // value that is no plain string all come back as nullopt.
    if (RegGetValueW(HKEY_CURRENT_USER, key().c_str(), L"DisplayName", RRF_RT_ANY, &type, value, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    return std::wstring(value);
  }
};

TEST_F(SystemNotifications, WithoutAnIdentityNothingShowsAndWithItTheRegisteredNotifierShowsEachToast) {
  Records records;
  auto record = std::make_shared<CenterRecord>();
  auto platform = notifying_platform(std::make_shared<RecordingCenter>(record));
  ASSERT_NE(platform, nullptr);

  platform->show_system_notification({"chat-1", "Анна", "привет", {}});
  EXPECT_THAT(records.at(log::Level::Warn),
              ElementsAre("cannot show a system notification without an app identity; call "
                          "`App::set_app_identity` during startup"));
  EXPECT_THAT(record->notifiers, IsEmpty());
  EXPECT_EQ(display_name(), std::nullopt);

  platform->set_app_identity(id(), "Veska");
  platform->show_system_notification({"chat-1", "Анна\x01", "привет <&>", {{"reply", "Ответить"}}});
  platform->show_system_notification({"chat-2", "Борис", "", {}});
  EXPECT_EQ(display_name(), L"Veska");
  // One notifier for the process, of its identity.
  EXPECT_THAT(record->notifiers, ElementsAre(wide_id()));
  ASSERT_EQ(record->shown.size(), 2U);
  const ToastEntry& first = record->shown[0];
  // The control character is gone from the title, while the body keeps "<&>" as it is: these
  // fields carry plain text, not XML.
  EXPECT_EQ(first.title, L"Анна");
  EXPECT_EQ(first.body, L"привет <&>");
  EXPECT_EQ(first.tag, system_notification_tag("chat-1"));
  EXPECT_THAT(first.document, HasSubstr(L"<action content=\"Ответить\" arguments=\"reply\"/>"));
  EXPECT_TRUE(first.group.empty());
  EXPECT_FALSE(first.suppress_popup);
  EXPECT_THAT(record->hidden, IsEmpty());
}

TEST_F(SystemNotifications, ASecondToastUnderAnIdReplacesTheFirstAndDismissingTakesItAway) {
  Records records;
  auto record = std::make_shared<CenterRecord>();
  auto platform = notifying_platform(std::make_shared<RecordingCenter>(record));
  ASSERT_NE(platform, nullptr);
  platform->set_app_identity(id(), "Veska");

  // Nothing was shown under this id, so nothing is hidden and no warning is logged.
  platform->dismiss_system_notification("never shown");
  platform->show_system_notification({"chat-1", "1", "", {}});
  platform->show_system_notification({"chat-1", "2", "", {}});
  // Showing "2" hid "1" under the shared id: two toasts shown, one hidden.
  EXPECT_THAT(record->hidden, ElementsAre(system_notification_tag("chat-1")));
  ASSERT_EQ(record->shown.size(), 2U);
  platform->dismiss_system_notification("chat-1");
  platform->dismiss_system_notification("chat-1");
  // One entry from the replacement and one from the first dismissal. The second dismissal finds
  // nothing left under the id.
  EXPECT_THAT(record->hidden, ElementsAre(system_notification_tag("chat-1"), system_notification_tag("chat-1")));

  // A toast the centre refuses is not kept: dismissing its id hides nothing.
  record->refuse = ToastStep::Show;
  platform->show_system_notification({"chat-3", "3", "", {}});
  EXPECT_THAT(records.at(log::Level::Error), ElementsAre("showing a system notification: showing it failed"));
  platform->dismiss_system_notification("chat-3");
  EXPECT_EQ(record->hidden.size(), 2U);
  EXPECT_THAT(records.at(log::Level::Warn), IsEmpty());
}

TEST_F(SystemNotifications, ClicksFromTheSystemsThreadsReachTheCallbackOnTheInterfaceThreadInOrder) {
  auto record = std::make_shared<CenterRecord>();
  auto platform = notifying_platform(std::make_shared<RecordingCenter>(record));
  ASSERT_NE(platform, nullptr);
  platform->set_app_identity(id(), "Veska");
  platform->show_system_notification({"chat-1", "1", "", {{"reply", "Ответить"}}});
  platform->show_system_notification({"chat-2", "2", "", {}});
  ASSERT_EQ(record->clicks.size(), 2U);

  // Before any callback: the clicks wait.
  std::thread([&] {
    record->clicks[0](std::nullopt);
    record->clicks[1](std::wstring(L"reply"));
  }).join();
  struct Heard {
    NotificationActivation activation;
    DWORD thread;
    // Which of the two callbacks heard the click.
    std::string by;
  };
  std::vector<Heard> heard;
  platform->on_system_notification_activated([&](NotificationActivation activation) {
    heard.push_back({std::move(activation), GetCurrentThreadId(), "first"});
    // A callback that stores another while it runs: the new one takes the next click.
    platform->on_system_notification_activated([&](NotificationActivation next) {
      heard.push_back({std::move(next), GetCurrentThreadId(), "second"});
    });
  });
  // The waiting clicks are handed over one at a time: the first goes to the callback stored here,
  // which puts its successor in place, and the successor already takes the second.
  ASSERT_TRUE(pump_notifications_until([&] { return heard.size() == 2; })) << heard.size();
  std::thread([&] { record->clicks[0](std::wstring(L"reply")); }).join();
  ASSERT_TRUE(pump_notifications_until([&] { return heard.size() == 3; }));

  EXPECT_EQ(heard[0].activation.identifier, "chat-1");
  EXPECT_EQ(heard[0].activation.arguments, std::nullopt);
  EXPECT_EQ(heard[1].activation.identifier, "chat-2");
  EXPECT_EQ(heard[1].activation.arguments, std::optional<std::string>("reply"));
  EXPECT_EQ(heard[2].activation.arguments, std::optional<std::string>("reply"));
  EXPECT_EQ(heard[0].by, "first");
  EXPECT_EQ(heard[1].by, "second");
  // Unlike the message window's quit and display slots, a callback stored while the old one runs
  // stays in place here.
  EXPECT_EQ(heard[2].by, "second");
  for (const Heard& h : heard) EXPECT_EQ(h.thread, GetCurrentThreadId());
}

TEST_F(SystemNotifications, WinesMissingNotificationCentreIsLoggedAndNothingIsKept) {
  Records records;
  auto platform = notifying_platform(nullptr);
  ASSERT_NE(platform, nullptr);
  platform->set_app_identity(id(), "Veska");
  platform->show_system_notification({"chat-1", "1", "", {}});
  platform->show_system_notification({"chat-1", "2", "", {}});
  platform->dismiss_system_notification("chat-1");
  const std::vector<std::string> errors = records.at(log::Level::Error);
  // Each show logs the failure anew. The dismissal adds neither an error nor a warning, since no
  // toast was kept under the id.
  ASSERT_EQ(errors.size(), 2U);
  for (const std::string& error : errors) EXPECT_THAT(error, HasSubstr("creating the toast notifier: 0x80040154"));
  EXPECT_THAT(records.at(log::Level::Warn), IsEmpty());
  // The display name is registered before the notifier is asked for.
  EXPECT_EQ(display_name(), L"Veska");
}

TEST(SystemNotificationsStress, ClicksFromFourThreadsOnBusyCoresEachArriveOnceInTheirOrderAndNoneAfterThePlatformGoes) {
  const testing::BusyCores busy;
  auto record = std::make_shared<CenterRecord>();
  auto platform = notifying_platform(std::make_shared<RecordingCenter>(record));
  ASSERT_NE(platform, nullptr);
  platform->set_app_identity("Veska.Test.Stress", "Veska");
  constexpr int k_threads = 4;
  constexpr int k_clicks = 125;
  // One toast per sending thread with the thread's number as its id, so the order within an
  // identifier is the order in which one thread clicked.
  for (int t = 0; t < k_threads; ++t) platform->show_system_notification({std::to_string(t), "t", "b", {}});
  ASSERT_EQ(record->clicks.size(), static_cast<std::size_t>(k_threads));

  std::map<std::string, std::vector<int>> heard;
  const DWORD interface_thread = GetCurrentThreadId();
  bool off_thread = false;
  platform->on_system_notification_activated([&](NotificationActivation activation) {
    // Once true it stays true, so a single call on a wrong thread among the 500 is still seen at
    // the end.
    off_thread = off_thread || GetCurrentThreadId() != interface_thread;
    // A click that lost its arguments would turn up as -1, which no sender uses.
    heard[activation.identifier].push_back(std::stoi(activation.arguments.value_or("-1")));
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < k_threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < k_clicks; ++i) record->clicks[static_cast<std::size_t>(t)](std::to_wstring(i));
    });
  }
  const auto all_heard = [&] {
    std::size_t total = 0;
    for (const auto& [id, clicks] : heard) total += clicks.size();
    return total == static_cast<std::size_t>(k_threads * k_clicks);
  };
  // Pumping runs while the senders are still clicking, so posting and delivery overlap.
  const bool arrived = pump_notifications_until(all_heard);
  // Joined before the assertion can leave the test: destroying a thread that is still joinable
  // ends the program.
  for (std::thread& sender : senders) sender.join();
  // If the first wait ran out, all clicks have at least been made by now, and pumping gets a
  // second chance.
  ASSERT_TRUE(arrived || pump_notifications_until(all_heard));
  for (int t = 0; t < k_threads; ++t) {
    const std::vector<int>& clicks = heard[std::to_string(t)];
    ASSERT_EQ(clicks.size(), static_cast<std::size_t>(k_clicks));
    // Value equals position, so no click was lost, doubled or overtaken by another from its
    // thread. The order between threads is left open.
    for (int i = 0; i < k_clicks; ++i) EXPECT_EQ(clicks[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(off_thread);

  // Clicks racing the platform's end: none reaches anything after it.
  std::atomic<bool> stop = false;
  std::thread late([&] {
    while (!stop) record->clicks[0](std::wstring(L"late"));
  });
  // Gives the late thread time to be clicking when the platform goes.
  std::this_thread::sleep_for(5ms);
  // Nothing is pumped between the first late click and this reset, so clicks still queued have to
  // be dropped with the platform, not delivered.
  platform.reset();
  stop = true;
  late.join();
  record->clicks[0](std::wstring(L"after"));
  // Still the 125 clicks from before: neither the racing ones nor the one made after the
  // platform's end got through.
  EXPECT_EQ(heard["0"].size(), static_cast<std::size_t>(k_clicks));
}

}  // namespace
}  // namespace veska::windows_backend
