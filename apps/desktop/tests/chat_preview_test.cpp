// The root view over the local example in a headless window: construction,
// the example data, the chat screen, opening a chat and sending locally.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

/// 2026-12-17 09:05 UTC, 12:05 in Moscow.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

NewViewArgs local_args(bool example_data) {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", example_data};
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// A local-example root view in a 1280×800 test window.
struct Screen {
  explicit Screen(NewViewArgs args, quirn::Size size = {1280, 800})
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", size.width, size.height},
                                           [&](quirn::Window&, quirn::App& a) {
                                             view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
                                               return ChatPreview::new_view(std::move(args), cx);
                                             });
                                             return view;
                                           }));
  }
  const ChatPreview& read() const { return app->read(view); }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(ChatPreviewConstruction, LocalExampleDataAndIds) {
  struct Case {
    bool example_data;
    std::size_t chats;
    std::size_t communities;
    std::uint64_t next_id;
  };
  for (const Case c : {Case{true, 12, 3, 22}, Case{false, 1, 0, 1}}) {
    SCOPED_TRACE(c.example_data);
    Screen screen(local_args(c.example_data));
    const ChatPreview& view = screen.read();
    EXPECT_FALSE(view.online.has_value());
    ASSERT_EQ(view.chats.size(), c.chats);
    EXPECT_EQ(view.communities.size(), c.communities);
    EXPECT_EQ(view.next_local_message_id, c.next_id);
    EXPECT_FALSE(view.selected_chat.has_value());
    EXPECT_EQ(view.chats[0].title, "Избранное");
    EXPECT_TRUE(view.chats[0].favourites);
    ASSERT_TRUE(view.preview_profile.has_value());
    std::uint64_t expected = 1;
    for (const auto& chat : view.chats) {
      EXPECT_EQ(chat.message_list.item_count(), chat.messages.size() + 1);
      for (const auto& message : chat.messages) {
        EXPECT_EQ(message.id, expected++);
        EXPECT_EQ(message.time_label, "12:05");
        EXPECT_EQ(message.created_at_ms, 0);
      }
    }
  }
}

TEST(ChatPreviewScreen, OpensAChatByClickAndSendsWithEnter) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  EXPECT_NE(w.dump().find("Выберите диалог для общения"), std::string::npos);
  // Chat 1 is the second row of the list: 8 px padding, the search field, then 56 px rows.
  w.click({100, 160});
  ASSERT_EQ(screen.read().selected_chat, std::optional<std::size_t>(1)) << w.dump();
  w.run_until_idle();
  w.type_text("Привет всем");
  w.keystroke("enter");
  const ChatPreview& view = screen.read();
  ASSERT_EQ(view.chats[1].messages.size(), 7u);
  const ChatMessage& sent = view.chats[1].messages.back();
  EXPECT_EQ(sent.id, 22u);
  EXPECT_EQ(sent.text, "Привет всем");
  EXPECT_TRUE(sent.outgoing);
  EXPECT_EQ(view.next_local_message_id, 23u);
  EXPECT_TRUE(screen.app->read(view.chats[1].composer).text().empty());
  w.run_until_idle();
  EXPECT_NE(w.dump().find("Привет всем"), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
