// The chat list's order in a headless window of the local example: pinned
// items in their stored order, then those with a draft (newest draft
// first), then chats and communities together, newest activity first.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dump_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace chat_list_order_test {

NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  return args;
}

/// The newest loaded message of chat `chat` is `minutes` after the hour the
/// clock stands in.
void last_message_at(ChatPreview& view, std::size_t chat, std::int64_t minutes) {
  ASSERT_FALSE(view.chats.at(chat).messages.empty()) << view.chats[chat].title;
  view.chats[chat].messages.back().created_at_ms = 1'797'494'400'000 + minutes * 60'000;
}

TEST(ChatListOrder, PinnedThenDraftsThenChatsAndCommunitiesByActivity) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::Entity<ChatPreview> view;
  auto window = quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
    return view;
  });
  app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    ASSERT_EQ(v.chats.size(), 12u);
    ASSERT_EQ(v.communities.size(), 3u);
    // Chats 0–3: the favourites and three people; rooms 4–8 belong to the
    // first community ("общий" is chat 5, its room 1), rooms 9–11 to the
    // second; the third has no rooms and so no activity.
    last_message_at(v, 0, 20);
    last_message_at(v, 1, 10);
    last_message_at(v, 2, 50);
    last_message_at(v, 3, 30);
    last_message_at(v, 4, 1);
    last_message_at(v, 5, 40);
    last_message_at(v, 9, 60);
    // A pinned community with no activity and a pinned chat lead, in the
    // stored order.
    v.pinned_items = {"local-guild:" + v.communities[2].name, "local-chat:" + v.chats[3].title};
    // Drafts: the first person's chat (the oldest activity of all) and a
    // room of the first community, the room's draft the newer.
    v.drafts["local-chat:1"] = SavedDraft{"позвоню вечером", 1'797'494'400'000, false};
    v.drafts["local-room:0:1"] = SavedDraft{"во сколько начнём?", 1'797'494'460'000, false};
    reading::select_chat(v, 2, cx);
  });
  window.run_until_idle();
  window.draw();
  const ChatPreview& shown = app->read(view);
  std::vector<std::string> order;
  for (const ListedItem& item : pins::chat_list_items(shown, "")) {
    order.push_back(item.community ? shown.communities[item.index].name : shown.chats[item.index].title);
  }
  const std::vector<std::string> expected = {
      shown.communities[2].name, shown.chats[3].title,                        // pinned
      shown.communities[0].name, shown.chats[1].title,                        // drafts, newest first
      shown.communities[1].name, shown.chats[2].title, shown.chats[0].title,  // by activity
  };
  EXPECT_EQ(order, expected);
  quirn::TestWindow::expect_golden("chat_list_order", testing::renumbered_dump(testing::element_dump(
                                                          window.dump_accessibility(), "name=\"Беседы\"")));
}

}  // namespace chat_list_order_test
}  // namespace veska::desktop::chat_preview
