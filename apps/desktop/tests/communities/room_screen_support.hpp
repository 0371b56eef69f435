#pragma once

// The signed-in window of the community room tests against the fake chat
// service: one community "Клуб" with its text and voice rooms.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::room_screen {

using testing::ChainFixture;
using veska::testing::FakeChatService;

inline const std::string k_club = "c0000000-0000-4000-8000-000000000001";
inline const std::string k_general = "d0000000-0000-4000-8000-000000000001";
inline const std::string k_voice = "d0000000-0000-4000-8000-000000000002";
inline const std::string k_news = "d0000000-0000-4000-8000-000000000003";
inline constexpr std::string_view k_failed_send = "Не удалось отправить. Черновик сохранён.";

inline protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }
inline protocol::Position position(std::int64_t value) { return protocol::Position::create(value).value(); }

/// Whether the chat-version long poll is held unanswered, so no sync gets in
/// a test's way (a message delivered then reaches the client only when its
/// poll times out, after 21 s of the test clock), or answered by the fake,
/// which answers it as soon as a message is delivered.
enum class ChatWait : std::uint8_t { Held, Served };

/// The signed-in window against the fake service: the community "Клуб"
/// with the text rooms "общий" and "новости" and the voice room "голос".
struct RoomScreen : ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::vector<std::uint8_t> chimes;
  /// Room id → (room index, chat index).
  std::map<std::string, std::pair<std::size_t, std::size_t>> places;

  explicit RoomScreen(std::vector<std::string> features = {"messages.batch_details", "communities"},
                      ChatWait wait = ChatWait::Held)
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey", .display_name = "Алексей"});
    if (wait == ChatWait::Held) server->route("GET", "/api/v1/chat/wait", {.stall = true});
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    service.put_community({.id = k_club, .name = "Клуб", .members = 2});
    service.put_room({.id = k_general, .community = k_club, .name = "общий"});
    service.put_room({.id = k_voice, .community = k_club, .name = "голос", .voice = true});
    service.put_room({.id = k_news, .community = k_club, .name = "новости", .can_send = false});
    service.set_members(k_club, {{.account_id = std::string(testing::k_account), .display_name = "Алексей"},
                                 {.account_id = testing::person_id(2), .display_name = "Ира"}});
  }
  void sign_in() {
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_view([](const ChatPreview& v) { return v.communities.size() == 1 && v.communities[0].rooms.size() >= 3; },
              "the community's rooms");
    // Indices stay while the binding does: they are read once, so that the
    // updates below need not read the view they change.
    const auto& rooms = read().communities[community()].rooms;
    for (std::size_t n = 0; n < rooms.size(); ++n) places[rooms[n].room_id.to_string()] = {n, rooms[n].chat_index};
    update([this](ChatPreview& v, ViewContext&) {
      v.play_chime = [this](std::uint8_t chime, float) { chimes.push_back(chime); };
    });
  }
  [[nodiscard]] std::size_t community() const { return 0; }
  [[nodiscard]] std::size_t room_index(std::string_view id) const { return places.at(std::string(id)).first; }
  [[nodiscard]] const RoomEntry& room(std::string_view id = k_general) const {
    return read().communities[community()].rooms[room_index(id)];
  }
  [[nodiscard]] std::size_t chat(std::string_view id = k_general) const { return places.at(std::string(id)).second; }
  [[nodiscard]] const ChatEntry& chat_entry(std::string_view id = k_general) const { return read().chats[chat(id)]; }
  /// Opens the room's chat and waits for its newest page of `rows` rows.
  void open(std::size_t rows, std::string_view id = k_general) {
    update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat(id), cx); });
    wait_view([&](const ChatPreview& v) { return v.chats[chat(id)].messages.size() == rows; }, "the room's newest page");
  }
  /// Types `text` into the room's composer and presses Enter.
  void enter(std::string_view text, std::string_view id = k_general) {
    update([&](ChatPreview& v, ViewContext& cx) {
      const std::size_t c = chat(id);
      if (v.selected_chat != c) reading::select_chat(v, c, cx);
      cx.update_entity(v.chats[c].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
      submit_composer(v, c, 2, cx);
    });
  }
  void sent(std::string_view what) {
    wait_view([this](const ChatPreview&) { return !room().send_in_flight; }, what);
  }
  [[nodiscard]] std::string composer_text(std::string_view id = k_general) const {
    return app->read(chat_entry(id).composer).text();
  }
  [[nodiscard]] std::optional<std::string> composer_error() const {
    return app->read(chat_entry().composer).error_text();
  }
  [[nodiscard]] std::vector<notification_banner::InAppNotification> banners() const {
    if (!read().banner_queue) return {};
    const auto& items = app->read(*read().banner_queue).items.items();
    return {items.begin(), items.end()};
  }
};

}  // namespace veska::desktop::chat_preview::room_screen
