// The history search in the real window under Xvfb: the local example's
// direct chat searched for "встреча" shows its hits in the sidebar's panel,
// then the period dialog opens over the window with its calendar, drawn by
// the OpenGL renderer. The screenshots are kept as
// screenshots/history_search_results.png and screenshots/history_period_dialog.png.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(HistorySearchOnX11, ResultsThenThePeriodDialog) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& app = screen.app;
  auto& view = screen.view;
  quirn::Window* window = screen.window;
  constexpr std::size_t k_direct = 1;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_direct, cx);
    const year_month_day day = 2025y / March / 5;
    self.chats[k_direct].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Встреча в среду?"),
                                     testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Да, встреча в десять"),
                                     testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
    self.chats[k_direct].message_list.reset(self.chats[k_direct].messages.size() + 1);
    message_tools::search::open_history_search(self, k_direct, cx);
    cx.update_entity(self.message_tools->find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("встреча", ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the results", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#history-result-2 ") &&
           screen.drawn("#history-result-1 ");
  }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "history_search_results.png");

  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    message_tools::search::open_history_period_dialog(self, cx);
    cx.update_entity(self.message_tools->history_period_form->from_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text("5.3.2025", ui::InputWindow{}, icx); });
    message_tools::search::toggle_period_calendar(self, 0, cx);
  });
  // The dialog comes up over 150 ms; the picture is taken once it rests.
  const auto shown = steady_clock::now();
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the period dialog", seconds(10), [&] {
    return steady_clock::now() - shown > milliseconds(250) && !window->is_dirty() &&
           screen.drawn("#history-calendar-day-5 ");
  }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "history_period_dialog.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
