// Opening and closing what a user visits, twenty times over in the local
// example's 1280×800 headless window, leaves the heap where the first round
// left it: every settings page (the own profile and its editor among them),
// the chats, a community's dialogs and a local call. The first round fills
// what is meant to stay (glyphs, shaped texts, fonts); any later growth is
// state a closed screen left behind.

#include <gtest/gtest.h>

#if defined(__GLIBC__)

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::open_close_heap_test {
namespace {

using namespace std::chrono_literals;
using veska::desktop::testing::find_centre;

// Bytes malloc has handed out and not had back, in every arena, mapped chunks included.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Screen {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  Screen() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    act([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  }
  template <class F>
  void act(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
    draw();
  }
  std::string draw() {
    platform->run_until_idle();
    window->run_until_idle();
    window->draw();
    return window->dump();
  }
  void wait(quirn::Duration duration) {
    clock->advance(duration);
    draw();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  /// Clicks the middle of `div#id`; false when it is not drawn.
  bool click(const std::string& id) {
    const auto at = find_centre(draw(), "div#" + id + " ");
    if (!at) return false;
    window->click(*at);
    draw();
    return true;
  }
};

std::size_t direct_chat(const ChatPreview& v) {
  for (std::size_t n = 0; n < v.chats.size(); ++n) {
    if (!v.chats[n].room && !v.chats[n].favourites) return n;
  }
  return 0;
}

std::size_t voice_chat(const ChatPreview& v) {
  for (const RoomEntry& room : v.communities.at(0).rooms) {
    if (room.voice) return room.chat_index;
  }
  return 0;
}

// One visit of everything, each thing closed again before the next.
void one_round(Screen& s) {
  // The first chats of the list, each opened by a click on its row.
  for (const float y : {74.0F, 130.0F, 186.0F, 242.0F}) {
    s.window->click({100, y});
    s.draw();
  }
  ASSERT_TRUE(s.read().selected_chat.has_value()) << "a chat row was clicked";

  // The settings: every entry of the index by a click, then the profile editor.
  s.act([&](ChatPreview& v, ViewContext& cx) { settings::open_settings(v, s.window->window(), cx); });
  s.act([&](ChatPreview& v, ViewContext& cx) {
    settings::select_settings_page(v, settings::k_index_page, s.window->window(), cx);
  });
  for (const settings::IndexEntry& entry : settings::settings_index_entries()) {
    ASSERT_TRUE(s.click("settings-section-" + std::to_string(entry.page))) << "entry " << int{entry.page};
    s.act([&](ChatPreview& v, ViewContext& cx) {
      settings::select_settings_page(v, settings::k_index_page, s.window->window(), cx);
    });
  }
  s.act([&](ChatPreview& v, ViewContext& cx) {
    settings::select_settings_page(v, settings::k_profile_editor_page, s.window->window(), cx);
  });
  s.act([&](ChatPreview& v, ViewContext& cx) { settings::close_settings(v, s.window->window(), cx); });
  ASSERT_FALSE(s.read().settings->window.has_value()) << "the settings closed";

  // A community's card and its members, each a dialog closed again.
  s.act([](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, community_view::Info{CommunityTarget::guild(0)}, true, cx);
  });
  ASSERT_TRUE(s.read().community_management_open) << "the card opened";
  s.act([](ChatPreview& v, ViewContext& cx) { close_community_forms(v, cx); });
  s.act([](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, CommunityView(community_view::Members{0, false}), true, cx);
  });
  s.act([](ChatPreview& v, ViewContext& cx) { close_community_forms(v, cx); });
  ASSERT_FALSE(s.read().community_management_open) << "the dialogs closed";

  // A direct call through to the conversation, then a voice room, each hung up.
  const std::size_t direct = direct_chat(s.read());
  s.act([&](ChatPreview& v, ViewContext& cx) { calls::start_voice_for_chat(v, direct, calls::k_call_kind_direct, cx); });
  s.wait(6s);
  ASSERT_EQ(s.read().call_surface_state->call_view->phase, calls::CallPhase::InCall);
  s.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  const std::size_t voice = voice_chat(s.read());
  s.act([&](ChatPreview& v, ViewContext& cx) { calls::open_chat_row(v, voice, cx); });
  s.wait(1s);
  ASSERT_EQ(s.read().call_surface_state->call_view->phase, calls::CallPhase::InCall);
  s.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  ASSERT_FALSE(s.read().call_surface_state->call_view.has_value()) << "the call ended";
}

TEST(OpenAndClose, TwentyRoundsLeaveTheHeapWithinAMegabyteOfTheFirst) {
  constexpr std::size_t k_rounds = 20;
  constexpr std::size_t k_allowed_growth = 1024 * 1024;
  Screen screen;
  one_round(screen);
  if (HasFatalFailure()) return;
  malloc_trim(0);
  const std::size_t first = heap_in_use();
  for (std::size_t round = 1; round < k_rounds; ++round) {
    SCOPED_TRACE(round);
    one_round(screen);
    if (HasFatalFailure()) return;
  }
  malloc_trim(0);
  const std::size_t last = heap_in_use();
  EXPECT_LE(last, first + k_allowed_growth) << "after the first round " << first << " bytes, after the last " << last;
}

}  // namespace
}  // namespace veska::desktop::chat_preview::open_close_heap_test

#endif
