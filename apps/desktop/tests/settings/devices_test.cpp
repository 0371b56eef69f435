// Page 10 signed in against the kit's stateful sessions routes: the list
// page by page in display order (the own session first, whatever the
// service marks), the sign-in times in the local zone, ending another
// device's session after its confirmation, the service's refusals and
// answers too large or too long, and the goldens of the page.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {
namespace devices_test {

using client_core::session::SessionEntry;
using client_core::session::SessionPage;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;
using veska::desktop::testing::find_centre;

// The id the kit's sign-in uses, so the page must recognise this session as its own by comparing
// ids; the service's mark is not needed for that.
const std::string k_own = std::string(testing::k_session_id);
// The three other ids differ only in their last digit, so they sort as laptop, phone, tablet.
const std::string k_laptop = "b0000000-0000-4000-8000-000000000001";
const std::string k_phone = "b0000000-0000-4000-8000-000000000002";
const std::string k_tablet = "b0000000-0000-4000-8000-000000000003";

// The parse result is unwrapped without a check, so callers must pass a well-formed id.
protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }

/// The n-th made-up session id.
std::string nth_id(std::size_t n) {
  // 36 characters and the closing zero. The last group is n in hexadecimal, padded to 12 digits,
  // so ids sort as their numbers do: 255 ends in 0000000000ff.
  char text[37];
  std::snprintf(text, sizeof text, "c0000000-0000-4000-8000-%012zx", n);
  return text;
}

/// Signed in against the kit holding `sessions`, the settings open on the
/// index, the labels in `zone`.
struct Screen : testing::ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  // Empty until the constructor body opens it, because the routes, the sessions and the page size
  // must be in place before the view can ask for anything.
  std::optional<quirn::TestWindow> window;

  // The order of the body matters: the service is filled, the window opened, the sign-in saved,
  // the start run, and the settings opened once a session is held. The default page size of 50
  // puts a short list on one page; tests of paging pass 2.
  explicit Screen(std::vector<FakeChatService::SessionRecord> sessions, std::size_t page_size = 50,
                  std::string zone = "UTC")
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey", .display_name = "Алексей"});
    // The long poll for chat updates is left hanging, so no answer from it disturbs the state
    // while a test looks at page 10.
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    service.set_sessions(std::move(sessions));
    service.set_session_page_size(page_size);
    window.emplace(open_online_window([&](NewViewArgs& args) {
      // A fixed time and a named zone keep the labels, and so the goldens, the same on every
      // machine.
      args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), zone);
    }));
    // Stored under the key derived from this installation and connection. It has to be there
    // before begin(), so that the start has a saved sign-in to take up.
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    // Both conditions are needed: a session is held, and no sign-in is still in flight that could
    // change the state under the test.
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    update([&](ChatPreview& v, ViewContext& cx) {
      // Without animations one draw gives the final frame, so positions found in the dump are
      // those the click lands on.
      v.animations_enabled = false;
      open_settings(v, window->window(), cx);
      // Starts on the index, not on page 10, so that open_devices() can enter by a click and see
      // the first load begin.
      select_settings_page(v, k_index_page, window->window(), cx);
    });
  }
  // Queued work runs before the frame is drawn, so the returned dump reflects what earlier clicks
  // and answers changed.
  std::string draw() {
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  /// Clicks the middle of `#id`; false when it is not drawn.
  bool click(const std::string& id) {
    // The space after the id ends the match: "#settings-section-1 " does not find
    // "#settings-section-10 ".
    const auto at = find_centre(draw(), "#" + id + " ");
    if (!at) return false;
    window->click(*at);
    // Draws again so that rows or buttons the click brought up can be found by the next call. True
    // says that the click was made, not that it had an effect.
    draw();
    return true;
  }
  // Requires that the page's state exists; after a sign-out it is gone, and a test then has to ask
  // has_value() instead.
  [[nodiscard]] const DevicesState& page() const { return *read().settings->devices; }
  void settled(std::string_view what) {
    // Waits for the busy flag to fall, not for success, so a failed request settles too. A click
    // that starts a request raises the flag at once, which is why calling this straight after a
    // click does not return early.
    wait_view([](const ChatPreview& v) { return v.settings->devices && !v.settings->devices->device_sessions_busy; }, what);
    draw();
  }
  /// Page 10 entered from the index by a click, its first page loaded.
  void open_devices() {
    // A failed ASSERT leaves this helper, not the calling test, so the dump is added to the
    // message to show what was on the screen.
    ASSERT_TRUE(click("settings-section-" + std::to_string(k_devices_page))) << window->dump();
    settled("the first page of devices");
  }
  // Taken from the state's entries in their stored order, which the tests hold to be the display
  // order.
  [[nodiscard]] std::vector<std::string> shown_ids() const {
    std::vector<std::string> ids;
    for (const SessionEntry& entry : page().entries) ids.push_back(entry.session_id.to_string());
    return ids;
  }
};

// In the order the service lists them. With a page size of 2 the first page is the laptop and the
// own session, and the phone, the newest, comes with the second.
std::vector<FakeChatService::SessionRecord> three_sessions() {
  // The own session is the oldest and the service does not mark it.
  return {{.id = k_laptop, .device = "Ноутбук", .created_at = 1769580900},
          {.id = k_own, .device = "Veska для Linux", .created_at = 1000},
          {.id = k_phone, .device = "Телефон", .created_at = 1770131049}};
}

TEST(DevicesOrder, CurrentFirstThenNewestThenIdAndEachIdOnce) {
  const protocol::Uuid own = uuid(k_own);
  // The device name is the id's last character, at index 35. `current` is the service's mark,
  // given apart from the own id so that the two ways of being first can be told apart.
  const auto entry = [](const std::string& id, std::int64_t at, bool current = false) {
    return SessionEntry{.session_id = uuid(id), .device = id.substr(35), .created_at = at, .is_current = current};
  };
  DevicesState state;
  // The tablet repeated within the page keeps its first entry.
  merge_sessions_page(state,
                      {.sessions = {entry(k_tablet, 5), entry(k_laptop, 9), entry(k_own, 1), entry(k_tablet, 90)},
                       .next = uuid(k_laptop)},
                      false, own);
  EXPECT_EQ(state.entries[0].session_id, own) << "the own session first, though the service did not mark it";
  // A further page repeating the laptop (newer there) keeps the first one; equal times go by id.
  merge_sessions_page(state, {.sessions = {entry(k_laptop, 50), entry(k_phone, 5, true)}, .next = std::nullopt}, true, own);
  std::vector<std::string> order;
  for (const SessionEntry& e : state.entries) order.push_back(e.session_id.to_string());
  // Both the phone, which the service marks, and the own session, known by its id, come before the
  // rest. Between those two the newer leads, 5 before 1; then follow the laptop at 9 and the
  // tablet at 5.
  EXPECT_EQ(order, (std::vector<std::string>{k_phone, k_own, k_laptop, k_tablet}));
  // The laptop still has the 9 of the first page, not the 50 of its repetition.
  EXPECT_EQ(state.entries[2].created_at, 9);
  // The first page had set a cursor; the last page carries none and must clear it, or the list
  // would go on offering more.
  EXPECT_FALSE(state.device_sessions_next.has_value());
  // A first page replaces the list.
  merge_sessions_page(state, {.sessions = {entry(k_tablet, 5)}, .next = std::nullopt}, false, own);
  ASSERT_EQ(state.entries.size(), 1U);

  // Sixty pages of 200 keep 10,000 and offer no further page.
  DevicesState many;
  for (std::size_t p = 0; p < 60; ++p) {
    SessionPage page;
    // Every id is different, so nothing is dropped as a repetition and the count can be cut by the
    // limit alone: 60 times 200 is 12,000.
    for (std::size_t n = 0; n < 200; ++n) page.sessions.push_back(entry(nth_id(p * 200 + n), 7));
    // The last page names a further one too, so the empty cursor checked below comes from the full
    // list and not from the service.
    page.next = uuid(nth_id(p * 200 + 199));
    merge_sessions_page(many, std::move(page), p > 0, own);
  }
  EXPECT_EQ(many.entries.size(), k_max_kept_sessions);
  EXPECT_FALSE(many.device_sessions_next.has_value());
}

TEST(DevicesTimes, SignInTimeInTheLocalZoneOrNone) {
  struct Case {
    const char* zone;
    std::int64_t at;
    std::optional<std::string> text;
  };
  // The second before the epoch must fall in the day before, not round to zero. 1770131049 is
  // 15:04:09 in UTC and 18:04:09 in Moscow, three hours ahead. The years 1 and 9999 are the outer
  // bounds: one second after the last of them gives no text, and neither do the two extremes of
  // the integer, where adding an offset could overflow.
  const Case cases[] = {
      {"UTC", 0, "Вход 01.01.1970 00:00:00"},
      {"UTC", -1, "Вход 31.12.1969 23:59:59"},
      {"Europe/Moscow", 1770131049, "Вход 03.02.2026 18:04:09"},
      {"Europe/Moscow", 1769580900, "Вход 28.01.2026 09:15:00"},
      {"UTC", -62135596800, "Вход 01.01.0001 00:00:00"},
      {"UTC", 253402300799, "Вход 31.12.9999 23:59:59"},
      {"UTC", 253402300800, std::nullopt},
      {"UTC", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"UTC", std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at));
    // The clock's own time is the epoch in each case; what the label takes from the clock is the
    // zone.
    const auto clock = LocalClock::fixed(LocalClock::TimePoint{}, c.zone);
    EXPECT_EQ(sign_in_time_text(c.at, *clock), c.text);
  }
  const auto utc = LocalClock::fixed(LocalClock::TimePoint{}, "UTC");
  SessionEntry off;
  off.created_at = std::numeric_limits<std::int64_t>::max();
  // The subtitle joins the parts it has. Without a printable time the own session keeps its first
  // part with no separator after it, and another device gets an empty text.
  EXPECT_EQ(session_subtitle(off, true, *utc), "Текущий сеанс");
  EXPECT_EQ(session_subtitle(off, false, *utc), "");
  off.created_at = 0;
  EXPECT_EQ(session_subtitle(off, true, *utc), "Текущий сеанс · Вход 01.01.1970 00:00:00");
}

TEST(DevicesPage, ListsPageByPageCurrentFirstAndEndsAnotherDeviceByClicks) {
  // A page size of 2 splits the three sessions, so the list has a cursor to follow.
  Screen screen(three_sessions(), 2);
  screen.open_devices();
  // The first page holds the laptop and the own session; "Ещё устройства" brings the phone.
  EXPECT_EQ(screen.shown_ids(), (std::vector<std::string>{k_own, k_laptop}));
  ASSERT_TRUE(screen.click("more-devices"));
  screen.settled("the next page");
  // The phone arrives last but is newer than the laptop, so the merge puts it between the two rows
  // already shown instead of at the end.
  EXPECT_EQ(screen.shown_ids(), (std::vector<std::string>{k_own, k_phone, k_laptop}));
  std::string dump = screen.draw();
  EXPECT_EQ(dump.find("#end-" + k_own + " "), std::string::npos) << "the own session cannot be ended";
  EXPECT_EQ(dump.find("#more-devices "), std::string::npos) << "the last page offers no more";

  ASSERT_TRUE(screen.click("end-" + k_phone));
  // Only one id can await confirmation, so asking about the laptop replaces the phone, and the
  // confirm button below ends the laptop's session.
  ASSERT_TRUE(screen.click("end-" + k_laptop)) << "a second row moves the confirmation";
  EXPECT_EQ(screen.page().device_session_to_end, uuid(k_laptop));
  quirn::GoldenLog log;
  log.add("page 10 with a confirmation open", screen.draw());
  // Recorded while the confirmation is open, before the laptop's row goes. Both the drawn tree and
  // the accessibility tree belong to the golden.
  log.add("page 10 with a confirmation open, accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("devices_page", log.text());

  // The answer is held back for 300 ms so that the checks right after the click see the request in
  // flight, with its notice and the busy flag.
  screen.service.fail_community(Route::SessionRevoke,
                                 {.kind = veska::testing::ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  ASSERT_TRUE(screen.click("confirm-end-session"));
  EXPECT_EQ(screen.page().device_sessions_notice, std::optional<std::string>(std::string(k_ending_device_session_text)));
  EXPECT_TRUE(screen.page().device_sessions_busy);
  screen.settled("the end of the laptop's session");
  // Comparing the whole list also shows that the phone, asked about first, was not ended and that
  // the request went out once.
  EXPECT_EQ(screen.service.revoked_sessions(), std::vector<std::string>{k_laptop});
  EXPECT_EQ(screen.service.sessions().size(), 2U);
  EXPECT_EQ(screen.shown_ids(), (std::vector<std::string>{k_own, k_phone}));
  EXPECT_EQ(screen.page().device_sessions_notice, std::optional<std::string>(std::string(k_device_session_ended_text)));
  EXPECT_FALSE(screen.page().device_session_to_end.has_value());
  // Entering the page again asks for the first page once, however quickly.
  const std::size_t asked = screen.service.community_requests(Route::Sessions);
  // Both calls run in one update, before any answer can be handled, so the second has to see the
  // first one's load in progress. The count is compared with the one taken just before, since
  // opening the page and loading more have already asked.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    ensure_sessions_list(v, cx);
    ensure_sessions_list(v, cx);
  });
  screen.settled("the reload");
  EXPECT_EQ(screen.service.community_requests(Route::Sessions), asked + 1);
}

TEST(DevicesPage, OnlyAnotherListedDevicesConfirmedEndGoesOut) {
  // `current` is the service's mark on the laptop's entry, `confirmed` puts the clicked id in
  // place as the one to end, and `sent` says whether a request is expected.
  struct Case {
    const char* name;
    std::string clicked;
    bool confirmed;
    bool busy;
    bool current;
    bool sent;
  };
  // Each refused case differs from the first one in a single condition, so a failure points at the
  // check that let it through.
  const Case cases[] = {
      {"another device, confirmed", k_laptop, true, false, false, true},
      {"not confirmed", k_laptop, false, false, false, false},
      {"while the page is busy", k_laptop, true, true, false, false},
      {"the entry marked current", k_laptop, true, false, true, false},
      {"this client's own session", k_own, true, false, false, false},
      {"a device not listed", k_tablet, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen({{.id = k_laptop, .device = "Ноутбук", .is_current = c.current}, {.id = k_own, .device = "Этот"}});
    screen.open_devices();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      DevicesState& page = *v.settings->devices;
      // Set once the list has loaded, so the flag stands for some other request under way.
      page.device_sessions_busy = c.busy;
      if (c.confirmed) page.device_session_to_end = uuid(c.clicked);
      // Called directly, because the own session has no end button: the function must refuse by
      // itself and not rely on what is drawn.
      end_device_session(v, uuid(c.clicked), cx);
    });
    if (!c.sent) {
      // With nothing sent there is no end to wait for, and in the busy case settled() would wait
      // for a flag that nobody lowers.
      screen.platform->run_until_idle();
      EXPECT_TRUE(screen.service.revoked_sessions().empty());
      EXPECT_EQ(screen.page().device_sessions_busy, c.busy);
      continue;
    }
    screen.settled("the end of the session");
    EXPECT_EQ(screen.service.revoked_sessions(), std::vector<std::string>{k_laptop});
    EXPECT_EQ(screen.shown_ids(), std::vector<std::string>{k_own});
  }
}

TEST(DevicesPage, FailuresKeepTheListAndARefusedSessionSignsOut) {
  struct Case {
    const char* name;
    Route route;
    int status;
    std::string_view status_text;
    bool confirmation_kept;
  };
  // A 404 on an end counts as done, since the session is gone either way: the text is that of a
  // success and the row leaves. A 500 leaves the session's fate open, so the row and the
  // confirmation stay for another try.
  const Case cases[] = {
      {"a failed further page", Route::Sessions, 500, k_devices_failed_text, false},
      {"a failed end", Route::SessionRevoke, 500, k_end_session_failed_text, true},
      {"an end the service no longer knows", Route::SessionRevoke, 404, k_device_session_ended_text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(three_sessions(), 2);
    screen.open_devices();
    // The fault is set after the first page has loaded. It meets one request, which is why the
    // retry further down gets its answer.
    screen.service.fail_community(c.route, {.status = c.status});
    if (c.route == Route::Sessions) {
      ASSERT_TRUE(screen.click("more-devices"));
    } else {
      ASSERT_TRUE(screen.click("end-" + k_laptop));
      ASSERT_TRUE(screen.click("confirm-end-session"));
    }
    screen.settled(c.name);
    EXPECT_EQ(screen.page().device_sessions_notice, std::optional<std::string>(std::string(c.status_text)));
    EXPECT_EQ(screen.page().device_session_to_end.has_value(), c.confirmation_kept);
    if (c.status == 404) {
      // The laptop is removed and the phone was not loaded yet, so the own session is left alone.
      EXPECT_EQ(screen.shown_ids(), std::vector<std::string>{k_own});
    } else {
      EXPECT_EQ(screen.shown_ids(), (std::vector<std::string>{k_own, k_laptop})) << "the list stays";
    }
    if (c.route == Route::Sessions) {
      EXPECT_TRUE(screen.page().device_sessions_next.has_value()) << "the cursor stays for another try";
      ASSERT_TRUE(screen.click("more-devices"));
      screen.settled("the retried page");
      // The retry goes on from the kept cursor and adds the phone to the two rows.
      EXPECT_EQ(screen.shown_ids().size(), 3U);
    }
  }

  // A 401, on the list or on the end, signs out with the connection's text.
  for (const Route route : {Route::Sessions, Route::SessionRevoke}) {
    // With the default page size all three sessions are on one page, so the end button of the
    // laptop is there at once.
    Screen screen(three_sessions());
    screen.open_devices();
    screen.service.fail_community(route, {.status = 401});
    if (route == Route::Sessions) {
      ASSERT_TRUE(screen.click("refresh-devices"));
    } else {
      ASSERT_TRUE(screen.click("end-" + k_laptop));
      ASSERT_TRUE(screen.click("confirm-end-session"));
    }
    // settled() does not fit here: it waits for the page's state, which goes away together with
    // the session.
    screen.wait_view([](const ChatPreview& v) { return v.online->session == nullptr; }, "the sign-in screen");
    EXPECT_EQ(screen.online().sign_in_message, std::optional<std::string>(std::string(k_connection_lost_text)));
    EXPECT_FALSE(screen.read().settings->devices.has_value()) << "the page goes with its session";
  }
}

TEST(DevicesPage, AnOversizedPageFailsWithTheListText) {
  std::vector<FakeChatService::SessionRecord> many;
  // The ids alone make 3.6 million characters in a single answer.
  for (std::size_t n = 0; n < 100'000; ++n) many.push_back({.id = nth_id(n), .device = "Устройство"});
  Screen screen(std::move(many), 100'000);
  // The failed load still lowers the busy flag, so opening the page returns as it does after a
  // success.
  screen.open_devices();
  EXPECT_EQ(screen.page().device_sessions_notice, std::optional<std::string>(std::string(k_devices_failed_text)));
  // Nothing of the refused answer is kept, not even the entries that came first.
  EXPECT_TRUE(screen.page().entries.empty());
}

}  // namespace devices_test
}  // namespace
}  // namespace veska::desktop::chat_preview::settings
