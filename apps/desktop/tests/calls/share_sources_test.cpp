// The share dialog's sources when signed in: the listing and the pictures
// come from a fake capture layer on the pool threads, the cards as goldens,
// and a card's click.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"
#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::share_sources_test {  // Named: unity batches.
namespace {

using desktop::testing::click_element;
using screen_capture::CaptureError;
using screen_capture::CaptureSource;
using screen_capture::PreviewFrame;

/// Three windows and two screens; the window "Почта" has closed by the time
/// its picture is asked for.
class FakeSources final : public screen_capture::CaptureSources {
 public:
  std::expected<std::vector<CaptureSource>, CaptureError> list() const override {
    if (fail) return std::unexpected(CaptureError("Не удалось получить список окон"));
    if (listed) return *listed;
    return std::vector<CaptureSource>{
        {"Браузер", 41, 0x401, CaptureSource::Kind::Window},
        {"Почта", 42, 0x402, CaptureSource::Kind::Window},
        {"", std::nullopt, 0x403, CaptureSource::Kind::Window},
        {"Экран 1 · 1920 × 1080", std::nullopt, 1, CaptureSource::Kind::Screen},
        {"Экран 2 · 1280 × 1024", std::nullopt, 2, CaptureSource::Kind::Screen},
    };
  }
  std::expected<PreviewFrame, CaptureError> preview(const CaptureSource& source) const override {
    previews.fetch_add(1);
    if (source.handle == 0x402) return std::unexpected(CaptureError("Источник не предоставил кадр"));
    return PreviewFrame{std::vector<std::uint8_t>(32 * 18 * 4, 0x60), 32, 18};
  }
  bool fail = false;
  /// Listed instead of the five above when set.
  std::optional<std::vector<CaptureSource>> listed;
  mutable std::atomic<int> previews{0};
};

/// The signed-in window against the loopback service (the own conversation
/// listed), a 1:1 call shown in it and the fake capture layer.
struct SharePicker : testing::ChainFixture {
  veska::testing::FakeChatService chats{*server, std::string(testing::k_account)};
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  std::optional<quirn::TestWindow> window;

  SharePicker() : ChainFixture(testing::DirectRoutes::FromTest) {
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    window.emplace(open_online_window({}, [&](ChatPreview& preview) { preview.capture_service = sources; }));
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_view([](const ChatPreview& v) { return !v.chats.empty() && v.call_surface_state.has_value(); }, "the chat list",
              &*window);
    update([](ChatPreview& view, ViewContext& cx) {
      testing::show_call(view, 0);
      cx.notify();
    });
    window->run_until_idle();
  }
  void open_dialog() {
    update([](ChatPreview& view, ViewContext& cx) { calls::toggle_screen_share(view, cx); });
    // Drawn, then past its 150 ms entrance.
    window->run_until_idle();
    platform->advance_clock(std::chrono::milliseconds(150));
    window->run_until_idle();
  }
  /// Waits until the listed kind's sources all have their pictures.
  void wait_pictures(std::size_t count) {
    wait_view([&](const ChatPreview& v) { return v.call_surface_state->thumbnails.size() >= count; }, "the pictures",
              &*window);
  }
  [[nodiscard]] std::string dialog() const { return testing::dump_subtree(window->dump(), "div#preview-call-dialog "); }
  /// Clicks the card `card`: a refusal stays in the open dialog as its
  /// status line; none means the share started and the dialog closed.
  void expect_start(std::string_view card, const std::optional<std::string>& status) {
    ASSERT_TRUE(click_element(*window, card));
    window->run_until_idle();
    const auto& state = *read().call_surface_state;
    EXPECT_EQ(state.picker_status, status);
    EXPECT_EQ(state.call_menu, status ? calls::k_call_menu_share_picker : calls::k_call_menu_none)
        << "a refusal keeps the dialog open";
    if (status) {
      EXPECT_NE(dialog().find("\"" + *status + "\""), std::string::npos) << dialog();
    }
  }
};

TEST(ShareSources, TheListedKindsCardsShowTheirPicturesTwoARow) {
  SharePicker fx;
  fx.open_dialog();
  fx.wait_pictures(3);
  std::string dump = "# windows: a picture, a closed window's marker, an unnamed window\n" + fx.dialog();
  const std::string a11y = fx.window->dump_accessibility();
  EXPECT_NE(a11y.find("\"Демонстрировать Браузер\""), std::string::npos) << a11y;
  EXPECT_NE(a11y.find("\"Демонстрировать \""), std::string::npos) << "an empty name keeps the word and its space";
  EXPECT_NE(a11y.find("\"Доступные источники\""), std::string::npos);

  ASSERT_TRUE(click_element(*fx.window, "share-tab-1"));
  fx.wait_pictures(5);
  dump += "# screens, with the viewers' hint\n" + fx.dialog();
  quirn::TestWindow::expect_golden("call_share_sources", dump);
  EXPECT_EQ(fx.sources->previews.load(), 5) << "each source is captured once";
  const auto& thumbnails = fx.read().call_surface_state->thumbnails;
  EXPECT_EQ(std::get<std::string>(thumbnails.at(1)), "Источник не предоставил кадр");
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const quirn::ImageSource>>(thumbnails.at(3)));
}

// One window or twelve, on every tab: the dialog keeps one size, and the
// twelve windows' rows scroll inside the source area.
TEST(ShareSources, TheDialogKeepsOneSizeWhateverTheTabAndTheNumberOfWindows) {
  SharePicker fx;
  // "div#ID X,Y WxH ...": the position and the size.
  const auto bounds = [&](std::string_view id) {
    const std::string line = testing::element_dump(fx.window->dump(), id);
    const std::size_t from = line.find(' ') + 1;
    const std::size_t size_end = line.find(' ', line.find(' ', from) + 1);
    return line.substr(from, size_end - from);
  };
  const auto height = [&](std::string_view id) {
    float x = 0, y = 0, w = 0, h = 0;
    const std::string shown = bounds(id);
    return std::sscanf(shown.c_str(), "%f,%f %fx%f", &x, &y, &w, &h) == 4 ? h : -1.0F;
  };
  std::optional<std::string> first;
  for (const std::uint64_t windows : {1U, 12U}) {
    std::vector<CaptureSource> listed{{"Экран 1 · 1920 × 1080", std::nullopt, 1, CaptureSource::Kind::Screen}};
    for (std::uint64_t n = 0; n < windows; ++n) {
      listed.push_back({"Окно " + std::to_string(n), 100 + n, 0x1000 + n, CaptureSource::Kind::Window});
    }
    fx.sources->listed = std::move(listed);
    fx.open_dialog();
    fx.wait_pictures(windows);
    fx.platform->run_until_idle();
    if (!first) first = bounds("div#preview-call-dialog ");
    ASSERT_FALSE(first->empty());
    for (const char* tab : {"share-tab-0", "share-tab-2", "share-tab-1", "share-tab-0"}) {
      SCOPED_TRACE(std::to_string(windows) + " windows, " + tab);
      ASSERT_TRUE(click_element(*fx.window, tab));
      fx.platform->advance_clock(std::chrono::milliseconds(150));
      fx.window->run_until_idle();
      EXPECT_EQ(bounds("div#preview-call-dialog "), *first);
      EXPECT_FLOAT_EQ(height("div#share-dialog-scroll "), 280) << bounds("div#share-dialog-scroll ");
    }
    if (windows == 12) {
      // The last row lies below the area: the wheel brings it into view.
      const quirn::Point area = desktop::testing::centre_of(*fx.window, "share-dialog-scroll");
      EXPECT_EQ(fx.read().call_surface_state->share_scroll.offset().y, 0);
      fx.window->scroll(area, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -4000}});
      fx.window->run_until_idle();
      EXPECT_LT(fx.read().call_surface_state->share_scroll.offset().y, -1000) << "the rows scroll inside the area";
      EXPECT_NE(fx.dialog().find("div#capture-source-12 "), std::string::npos) << fx.dialog();
      EXPECT_EQ(bounds("div#preview-call-dialog "), *first);
    }
    fx.update([](ChatPreview& view, ViewContext& cx) { (void)calls::close_call_menu(view, cx); });
    fx.window->run_until_idle();
  }
}

TEST(ShareSources, FortySourcesAreEachCapturedOnceBatchAfterBatch) {
  SharePicker fx;
  std::vector<CaptureSource> many;
  for (std::uint64_t n = 0; n < 40; ++n) many.push_back({"Окно " + std::to_string(n), 100 + n, 0x1000 + n, CaptureSource::Kind::Window});
  fx.sources->listed = std::move(many);
  fx.open_dialog();
  fx.wait_pictures(40);
  fx.platform->run_until_idle();
  EXPECT_EQ(fx.sources->previews.load(), 40) << "no source is captured twice across the batches";
  EXPECT_EQ(fx.read().call_surface_state->thumbnails.size(), 40U);
}

// A hostile desktop lists 500 windows: the dialog draws only the rows near
// what is in view, a picture for a card out of view draws no frame, and the
// last cards still come, pictures and all, when scrolled to.
TEST(ShareSources, FiveHundredWindowsDrawOnlyTheCardsInViewAndAPictureOutOfViewDrawsNothing) {
  SharePicker fx;
  std::vector<CaptureSource> many;
  for (std::uint64_t n = 0; n < 500; ++n) many.push_back({"Окно " + std::to_string(n), 100 + n, 0x1000 + n, CaptureSource::Kind::Window});
  fx.sources->listed = std::move(many);
  fx.open_dialog();
  const std::uint64_t frames_before = fx.window->frame_count();
  fx.wait_pictures(500);
  fx.platform->run_until_idle();
  const std::uint64_t frames = fx.window->frame_count() - frames_before;
  const auto cards = [&] {
    const std::string dump = fx.dialog();
    std::size_t count = 0;
    for (std::size_t at = dump.find("div#capture-source-"); at != std::string::npos; at = dump.find("div#capture-source-", at + 1)) ++count;
    return std::pair(count, dump);
  };
  const auto [drawn, dump] = cards();
  EXPECT_LE(drawn, 16U) << "only the rows near the viewport are drawn";
  EXPECT_NE(dump.find("div#capture-source-0 "), std::string::npos);
  EXPECT_EQ(dump.find("div#capture-source-499 "), std::string::npos);
  // A frame per picture in view, at most: the 480-odd out of view draw none.
  EXPECT_LE(frames, 40U) << "frames drawn while 500 pictures arrived";
  EXPECT_EQ(fx.sources->previews.load(), 500);
  // One picture arriving again, out of view, then in view: only the second draws.
  const auto arrive = [&](std::uint64_t index) {
    const std::uint64_t before = fx.window->frame_count();
    fx.update([index](ChatPreview& view, ViewContext& cx) {
      calls::CallSurfaceState& state = *view.call_surface_state;
      state.thumbnails.erase(index);
      calls::store_share_thumbnail(view, state.picker_generation, index, std::string("Кадр недоступен"), cx);
    });
    fx.window->run_until_idle();
    return fx.window->frame_count() - before;
  };
  EXPECT_EQ(arrive(300), 0U) << "a picture for a card out of view draws no frame";
  EXPECT_EQ(arrive(1), 1U) << "a picture for a card in view draws one";

  // The rows below stand as boxes of their height: the wheel reaches the end,
  // where the last card is drawn with its picture.
  const quirn::Point scroll = desktop::testing::centre_of(*fx.window, "share-dialog-scroll");
  for (int turn = 0; turn < 400 && fx.dialog().find("div#capture-source-499 ") == std::string::npos; ++turn) {
    fx.window->scroll(scroll, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -2000}});
  }
  const auto [drawn_at_end, end] = cards();
  EXPECT_LE(drawn_at_end, 16U);
  const std::string last = testing::dump_subtree(end, "div#capture-source-499 ");
  EXPECT_NE(last.find("\n    img "), std::string::npos) << last;
}

TEST(ShareSources, AFourKibTitleWithBidiControlsStaysOneCutLineOfItsCard) {
  SharePicker fx;
  // Right-to-left overrides and isolates, 4 KiB in all.
  std::string title;
  while (title.size() < 4096) title += "\u202EОкно\u2067 ltr \u2069\u202C ";
  fx.sources->listed = std::vector<CaptureSource>{{title, 1, 0x2000, CaptureSource::Kind::Window},
                                                  {"Почта", 2, 0x2001, CaptureSource::Kind::Window}};
  fx.open_dialog();
  fx.wait_pictures(2);
  const std::string card = testing::dump_subtree(fx.window->dump(), "div#capture-source-0 ");
  // The caption (the card's second row) is one line of the card's width.
  const std::size_t picture = card.find("\n  div ");
  const std::size_t caption = card.find("\n  div ", picture + 1);
  ASSERT_NE(caption, std::string::npos) << card;
  const std::string line = card.substr(caption + 1, card.find('\n', caption + 1) - caption - 1);
  EXPECT_TRUE(line.ends_with(" 346x20")) << line;
}

TEST(ShareSources, AFailedListingShowsInRedAndACardsRefusalStaysUnderTheGrid) {
  SharePicker fx;
  fx.sources->fail = true;
  fx.open_dialog();
  fx.wait_view([](const ChatPreview& v) { return v.call_surface_state->capture_sources.has_value(); }, "the listing",
               &*fx.window);
  EXPECT_NE(fx.dialog().find("\"Не удалось получить список окон\""), std::string::npos) << fx.dialog();

  // Reopened: a new listing, which now succeeds.
  fx.sources->fail = false;
  fx.update([](ChatPreview& view, ViewContext& cx) { (void)calls::close_call_menu(view, cx); });
  fx.open_dialog();
  fx.wait_pictures(3);
  // No media session runs for the shown call: the start is refused, the dialog stays.
  ASSERT_TRUE(click_element(*fx.window, "capture-source-0"));
  fx.window->run_until_idle();
  const auto& state = *fx.read().call_surface_state;
  EXPECT_EQ(state.call_menu, calls::k_call_menu_share_picker);
  EXPECT_EQ(state.selected_source, 0U);
  EXPECT_EQ(state.picker_status, "Звонок уже завершён");
  EXPECT_NE(fx.dialog().find("\"Звонок уже завершён\""), std::string::npos);
  // Closing drops the pictures; a late one of the old opening is dropped too.
  fx.update([](ChatPreview& view, ViewContext& cx) { (void)calls::close_call_menu(view, cx); });
  EXPECT_TRUE(fx.read().call_surface_state->thumbnails.empty());
}

/// A direct call's media whose share start answers as the test says and
/// notes the acceleration switch it found.
class ScriptedCall final : public client_core::calls::VoiceCall {
 public:
  explicit ScriptedCall(std::optional<std::string> refusal) : m_refusal(std::move(refusal)) {}
  std::expected<void, std::string> apply_offer(std::string) override { return {}; }
  std::expected<void, std::string> apply_answer(std::string) override { return {}; }
  void update_relay(std::optional<client_core::calls::RelayGrant>) override {}
  void apply_audio(const client_core::calls::VoiceCallAudio&) override {}
  std::optional<client_core::calls::VoiceCallEvent> next_event() override { return std::nullopt; }
  std::shared_ptr<runtime::Notify> change_signal() override { return m_signal; }
  std::expected<void, std::string> start_screen_share(const client_core::calls::ScreenShareRequest& request) override {
    *seen = {request.lines, request.fps, request.sound, platform::hardware_video_enabled.load()};
    if (m_refusal) return std::unexpected(*m_refusal);
    return {};
  }
  struct Seen {
    std::uint16_t lines = 0;
    std::uint8_t fps = 0;
    bool sound = false;
    bool acceleration = true;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  std::shared_ptr<std::optional<Seen>> seen = std::make_shared<std::optional<Seen>>();

 private:
  std::optional<std::string> m_refusal;
  std::shared_ptr<runtime::Notify> m_signal = std::make_shared<runtime::Notify>();
};

class NoEngine final : public client_core::calls::VoiceCallEngine {
 public:
  std::expected<std::unique_ptr<client_core::calls::VoiceCall>, std::string> start(client_core::calls::VoiceCallStart) override {
    return std::unexpected(std::string("нет"));
  }
};

// A card's click starts the share into the running 1:1 call, or says why it
// cannot, in the order the start checks: the call's id, the shared call,
// the media link, then the engine's own answer (a window closed since the
// listing); the stored acceleration switch is set before the start.
TEST(ShareSources, ACardsStartSaysWhyItCannotInTheStartsOrderAndSetsTheAccelerationSwitchFirst) {
  const protocol::Uuid call = protocol::Uuid::parse("e0000000-0000-4000-8000-000000000001").value();
  const protocol::Uuid other = protocol::Uuid::parse("e0000000-0000-4000-8000-000000000002").value();
  struct Case {
    const char* what;
    protocol::Uuid controller_call;
    protocol::Uuid shared_call;
    bool media;
    std::optional<std::string> engine_refusal;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"no call id", protocol::Uuid{}, protocol::Uuid{}, false, std::nullopt, "Звонок уже завершён"},
      {"another call shared", call, other, true, std::nullopt, "Звонок уже завершён."},
      {"no media yet", call, call, false, std::nullopt, "Пока нет медиасоединения."},
      {"the window closed since", call, call, true, "Окно закрыто", "Окно закрыто"},
      {"started", call, call, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharePicker fx;
    auto media = std::make_unique<ScriptedCall>(c.engine_refusal);
    const auto seen = media->seen;
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.share_settings = ShareOptions{ShareQuality::High, 60, false, false};
      auto& direct = view.call_surface_state->direct_call ? *view.call_surface_state->direct_call
                                                          : view.call_surface_state->direct_call.emplace();
      if (!direct.shared) direct.shared = std::make_shared<client_core::calls::CallShared>(std::make_shared<NoEngine>());
      direct.call_id = c.controller_call;
      auto shared = direct.shared->lock();
      shared->call_id = c.shared_call;
      if (c.media) shared->engine = std::move(media);
    });
    platform::hardware_video_enabled = true;
    fx.open_dialog();
    fx.wait_pictures(3);
    fx.expect_start("capture-source-0", c.status);
    if (c.media && c.shared_call == c.controller_call) {
      ASSERT_TRUE(seen->has_value());
      // The dialog opened with the stored 1080p 60 FPS; its sound starts off.
      EXPECT_EQ(**seen, (ScriptedCall::Seen{1080, 60, false, false})) << "the stored switch was off at the start";
    } else {
      EXPECT_FALSE(seen->has_value()) << "no start reached the media";
    }
    fx.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->direct_call->shared->lock()->engine.reset(); });
  }
  platform::hardware_video_enabled = true;
}

/// Shows the call as a joined voice room (its session offering a screen
/// track) whose media is the scripted room of `log`, or none while unlinked.
void show_room(SharePicker& fx, const std::shared_ptr<client_core::test::FakeRoomEngine>& engine, bool media) {
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    calls::CallSurfaceState& state = testing::show_call(view, 0, calls::k_call_kind_room);
    calls::JoinedRoom& room = state.joined_room.emplace();
    room.client_id = protocol::Uuid::parse("e0000000-0000-4000-8000-0000000000aa").value();
    room.shared = std::make_shared<client_core::group_call::RoomShared>(engine);
    room.screen.screen_track_present = 1;
    if (media) *room.shared->media() = std::make_unique<client_core::test::FakeRoom>(engine->log);
    cx.notify();
  });
  fx.window->run_until_idle();
  ASSERT_TRUE(click_element(*fx.window, "chat-0"));
  fx.window->run_until_idle();
}

// In a voice room a card's click starts the share through the room's media,
// or says why it cannot now: the media not linked (the room reconnects),
// the room's video not negotiated yet, or the room's own answer.
TEST(ShareSources, ARoomsCardSaysWhenTheRoomCannotShareNow) {
  struct Case {
    const char* what;
    bool media;
    std::optional<std::string> room_refusal;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"the media is not linked", false, std::nullopt, "Демонстрация экрана пока недоступна"},
      {"no video yet", true, client_core::calls::k_video_track_not_ready, "Демонстрация экрана пока недоступна"},
      {"another one shares", true, "Другой участник уже показывает экран", "Другой участник уже показывает экран"},
      {"started", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharePicker fx;
    const auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
    engine->log->refuse_share = c.room_refusal;
    show_room(fx, engine, c.media);
    ASSERT_TRUE(click_element(*fx.window, "Демонстрация экрана")) << fx.window->dump();
    fx.platform->advance_clock(std::chrono::milliseconds(150));
    fx.wait_pictures(3);
    fx.expect_start("capture-source-1", c.status);
    std::lock_guard lock(engine->log->mutex);
    ASSERT_EQ(engine->log->shares.size(), c.status ? 0U : 1U);
    if (!c.status) {
      ASSERT_TRUE(engine->log->shares[0].source) << "a card passes its own source, never the system's picker";
      EXPECT_EQ(engine->log->shares[0].source->handle, 0x402U) << "the clicked card's window";
    }
  }
}

// The room ends while the dialog is open: the dialog goes with the room's
// call (there is no card left whose start could find the room gone) and
// the room's end text is the call's notice.
TEST(ShareSources, ARoomThatEndsTakesItsOpenDialogWithIt) {
  SharePicker fx;
  const auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
  show_room(fx, engine, true);
  fx.open_dialog();
  fx.wait_pictures(3);
  const auto card = desktop::testing::find_centre(fx.window->dump(), "div#capture-source-0 ");
  ASSERT_TRUE(card.has_value());
  fx.update([](ChatPreview& view, ViewContext& cx) {
    client_core::group_call::RoomStatusValue ended;
    ended.end_text = "Голосовой канал закрыт";
    calls::apply_room_state(view, view.call_surface_state->joined_room->client_id, ended, cx);
  });
  fx.window->click(*card);
  fx.window->run_until_idle();
  const auto& state = *fx.read().call_surface_state;
  EXPECT_EQ(state.call_menu, calls::k_call_menu_none);
  EXPECT_FALSE(state.call_view.has_value());
  EXPECT_FALSE(state.joined_room.has_value());
  EXPECT_FALSE(state.picker_status.has_value());
  EXPECT_EQ(state.status_text, "Голосовой канал закрыт");
  EXPECT_EQ(fx.window->dump().find("div#preview-call-dialog "), std::string::npos);
  std::lock_guard lock(engine->log->mutex);
  EXPECT_TRUE(engine->log->shares.empty());
}

// A share that starts or runs keeps the quality and frame rate it started
// with: the dialog's chips change nothing until it is over, in a direct
// call (its share's record set as its screen watcher sets it) and in a
// voice room (its share's state as the room's screen pump reports it).
TEST(ShareSources, QualityAndFrameRateChangeOnlyWhileNoShareRuns) {
  using Kind = client_core::calls::ShareStatus::Kind;
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "a voice room" : "a direct call");
    SharePicker fx;
    const auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
    if (room) show_room(fx, engine, true);
    const auto share_runs = [&](bool runs) {
      fx.update([&](ChatPreview& view, ViewContext& cx) {
        calls::CallSurfaceState& state = *view.call_surface_state;
        if (room) {
          calls::RoomScreenState value;
          value.own_status.kind = runs ? Kind::Live : Kind::Idle;
          value.screen_track = 1;
          ASSERT_TRUE(calls::apply_room_screen_state(view, state.joined_room->client_id, value, cx));
        } else if (runs) {
          state.call_view->own_share = ShareOptions{ShareQuality::Medium, 30, false, false};
        } else {
          state.call_view->own_share.reset();
        }
        cx.notify();
      });
      fx.window->run_until_idle();
    };
    fx.update([](ChatPreview& view, ViewContext&) { view.share_settings = ShareOptions{ShareQuality::Medium, 30, false, false}; });
    fx.open_dialog();
    share_runs(true);
    ASSERT_TRUE(click_element(*fx.window, "share-quality-1"));
    ASSERT_TRUE(click_element(*fx.window, "share-fps-60"));
    fx.window->run_until_idle();
    EXPECT_EQ(fx.read().share_settings->quality, ShareQuality::Medium) << "a running share keeps its quality";
    EXPECT_EQ(fx.read().call_surface_state->share_draft.fps, 30);

    share_runs(false);
    ASSERT_TRUE(click_element(*fx.window, "share-quality-1"));
    ASSERT_TRUE(click_element(*fx.window, "share-fps-60"));
    fx.window->run_until_idle();
    EXPECT_EQ(fx.read().share_settings->quality, ShareQuality::High);
    EXPECT_EQ(fx.read().share_settings->fps, 60);
  }
}

// The pictures are captured on pool threads while the dialog is opened,
// switched and closed on the interface thread: every run ends with only
// the open dialog's pictures, and none of another opening.
TEST(ShareSourcesStress, OpeningsAndClosingsRaceThePictures) {
  veska::testing::BusyCores busy;
  SharePicker fx;
  for (int round = 0; round < 200; ++round) {
    fx.open_dialog();
    if (round % 3 == 0) fx.platform->run_until_idle();
    if (round % 2 == 0) (void)click_element(*fx.window, "share-tab-1");
    fx.update([](ChatPreview& view, ViewContext& cx) { (void)calls::close_call_menu(view, cx); });
    ASSERT_TRUE(fx.read().call_surface_state->thumbnails.empty()) << round;
  }
  fx.open_dialog();
  const bool screens = fx.read().call_surface_state->listed_kind == 1;
  fx.wait_pictures(screens ? 2 : 3);
  const auto& state = *fx.read().call_surface_state;
  for (const auto& [index, thumbnail] : state.thumbnails) {
    EXPECT_EQ(index >= 3, screens) << "only the listed kind's pictures: " << index;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::share_sources_test
