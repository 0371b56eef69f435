// A room's settings page: the voice-message ban switch's three states, and
// in a headless window over the local example the voice room's user limit,
// the privacy chips and the rows to the access rules and the removal.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "chat_preview/community_management/cards.hpp"
#include "element_centre.hpp"
#include "community_management/local_example_screen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_room_edit_test {

namespace cv = community_view;

TEST(VoiceMessageBan, ShownStateAndClicks) {
  struct Case {
    std::uint8_t pending;
    bool stored;
    bool shown;
    std::uint8_t after_click;
  };
  // Toggling twice always comes back to "unchanged", so nothing is sent.
  const Case cases[] = {
      {2, false, false, 1}, {1, false, true, 2}, {2, true, true, 0},
      {0, true, false, 2},  {0, false, false, 1}, {1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.pending) << " stored " << c.stored);
    EXPECT_EQ(voice_ban_shown(c.pending, c.stored), c.shown);
    EXPECT_EQ(voice_ban_after_click(c.pending, c.stored), c.after_click);
  }
  CommunityForm form{.view = cv::Edit{CommunityTarget::room(0, 0)}};
  EXPECT_EQ(pending_voice_ban(form), 2);
  form.voice_messages_choice = false;
  EXPECT_EQ(pending_voice_ban(form), 1) << "the form keeps whether voice messages are allowed";
}

/// The local example in a headless window, on a room's settings.
struct Screen : community_testing::LocalExampleScreen {
  /// The view keeps the system's clock.
  Screen() : LocalExampleScreen(nullptr) {}
  /// The first room of an owned community that is, or is not, a voice room.
  [[nodiscard]] RoomKey room(bool voice) const {
    for (std::size_t c = 0; c < read().communities.size(); ++c) {
      if (effective_own_role(read().communities[c]) != GuildRole::Owner) continue;
      const auto& rooms = read().communities[c].rooms;
      for (std::size_t r = 0; r < rooms.size(); ++r) {
        if (rooms[r].voice == voice && !rooms[r].deleted) return {c, r};
      }
    }
    ADD_FAILURE() << "no such room";
    return {};
  }
  void open(RoomKey key) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      open_community_form(v, cv::Edit{CommunityTarget::room(key.community, key.room)}, true, cx);
    });
    window->run_until_idle();
  }
};

TEST(RoomEditScreen, AVoiceRoomShowsItsLimitAndTheChipsSetThePrivacy) {
  Screen screen;
  const RoomKey voice = screen.room(true);
  screen.open(voice);
  EXPECT_TRUE(screen.says("Лимит пользователей")) << screen.window->dump();
  EXPECT_FALSE(screen.says("Запретить голосовые сообщения"));
  const std::uint8_t limit = screen.app->read(*screen.read().profile_stack.top_form()->user_limit).value();
  EXPECT_TRUE(screen.says(limit == 0 ? std::string("Без ограничений") : std::to_string(limit)));

  const bool was_open = screen.read().profile_stack.top_form()->open;
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, was_open ? "Приватная" : "Публичная"));
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().profile_stack.top_form()->open, !was_open);

  // The access row stacks the rules page on top of the settings.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "Права доступа"));
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().profile_stack.cards.size(), 2U);
  EXPECT_EQ(screen.read().profile_stack.top_form()->view, CommunityView(cv::Access{voice}));
}

TEST(RoomEditScreen, ALocalTextRoomHasNoBanSwitch) {
  Screen screen;
  screen.open(screen.room(false));
  EXPECT_TRUE(screen.says("Приватность")) << screen.window->dump();
  EXPECT_FALSE(screen.says("Запретить голосовые сообщения")) << "offline, rooms keep no ban";
  EXPECT_FALSE(screen.says("Лимит пользователей"));
  EXPECT_TRUE(screen.says("Удалить канал"));
}

}  // namespace community_room_edit_test
}  // namespace
}  // namespace veska::desktop::chat_preview
