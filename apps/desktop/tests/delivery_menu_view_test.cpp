// The send-mode menu as the window draws it: the rows a favourites chat
// offers, the scheduling dialog with its calendar, and a press outside that
// closes the menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace delivery_menu_view_test {

/// The signed-in window against the loopback service with delivery modes,
/// the signed-in list's own chat ("Избранное", chat 0) open.
struct MenuScreen : testing::ChainFixture {
  std::optional<quirn::TestWindow> window;

  MenuScreen() {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.delivery_modes"})}});
    server->route("GET", "/api/v1/dm/people", {.chunks = {"[]"}});
    server->route("GET", "/api/v1/communities/discover", {.chunks = {"[]"}});
    server->route("GET", "/api/v1/social/dm-changes", {.stall = true});
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 7; });
    update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
    run_until([](const OnlineState& s) { return s.results_handled >= 8; });
    // The features answer may come after the other session-start answers.
    testing::wait_real(
        [&] {
          platform->run_until_idle();
          return message_tools::server::chat_server_supports_delivery_modes(read(), 0);
        },
        "the server's delivery modes");
  }
  [[nodiscard]] std::string drawn() {
    window->run_until_idle();
    return window->dump();
  }
};

TEST(DeliveryMenuView, RowsDialogCalendarAndAPressOutside) {
  MenuScreen screen;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::open_delivery_menu(view, 0, 0, quirn::Point{1200, 760}, "composer-send", cx);
  });
  std::string dump = screen.drawn();
  for (const char* id : {"div#delivery-menu", "div#deliver-quiet", "div#deliver-later", "div#delivery-queue"}) {
    EXPECT_NE(dump.find(id), std::string::npos) << id << "\n" << dump;
  }
  // The favourites chat has no peer to wait for; nothing waits on uploads.
  EXPECT_EQ(dump.find("deliver-online"), std::string::npos);
  EXPECT_EQ(dump.find("deliver-now"), std::string::npos);
  // An empty composer: the mode rows are drawn unavailable, the queue row is not.
  quirn::TestWindow::expect_golden("delivery_menu_favourites_empty", testing::dump_subtree(dump, "div#delivery-menu"));
  // Node numbers count the whole window's nodes before the menu, which
  // depend on how far the signed-in list has loaded; the menu's own nodes
  // are compared with their numbers counted from the menu.
  quirn::TestWindow::expect_golden(
      "delivery_menu_favourites_empty_a11y",
      testing::renumbered_dump(testing::dump_subtree(screen.window->dump_accessibility(), "Способ отправки")));

  screen.update([](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.chats[0].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Привет", ui::InputWindow{}, icx);
    });
    message_tools::delivery_modes::open_schedule_form(view, 0, false, cx);
    message_tools::delivery_modes::toggle_schedule_calendar(view, cx);
  });
  dump = screen.drawn();
  for (const char* id : {"div#scheduled-date-dialog", "div#delivery-form-fields", "send-date", "send-time",
                         "delivery-calendar", "delivery-prev-month", "delivery-next-month", "delivery-day",
                         "apply-scheduled-date", "cancel-schedule-edit"}) {
    EXPECT_NE(dump.find(id), std::string::npos) << id << "\n" << dump;
  }
  // Opened from the mode list: no tab switch.
  EXPECT_EQ(dump.find("delivery-trigger"), std::string::npos);

  // A press outside the dialog closes the menu.
  screen.window->mouse_down(quirn::Point{4, 4});
  screen.window->run_until_idle();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(screen.read().message_tools->delivery_menu));
  EXPECT_EQ(screen.drawn().find("scheduled-date-dialog"), std::string::npos);
}

}  // namespace delivery_menu_view_test
}  // namespace
}  // namespace veska::desktop::chat_preview
