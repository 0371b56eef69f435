// The share dialog's sources when signed in: the listing and the pictures
// come from a fake capture layer on the pool threads, the cards as goldens,
// and a card's click.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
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
