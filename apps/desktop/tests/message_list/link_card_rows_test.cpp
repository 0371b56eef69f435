// The cards under message texts in a 1280×800 test window: the plain link
// card turning rich once one preview request is answered, a click handing
// the link to the opener, invitation cards in their states, the saved-message
// source with its notice; and the settle timer of a jump in the history.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atlas_probe.hpp"
#include "dump_support.hpp"
#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "message_list/message_rows_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/message.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::link_card_rows_test {
namespace {

using namespace std::chrono;
using testing::peer_id;
using testing::row;

constexpr std::string_view k_png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
const std::string k_code = "abcdefghij_-KLMNOP012A";
const year_month_day k_day = 2025y / March / 6;

/// A signed-in client of the kit in a 1280×800 window, chat 0 (a direct
/// conversation) open with the rows `fill` gives; its server connection
/// bound and short invitations on. Every preview request the rows make goes
/// to the kit.
struct CardScreen {
  template <class Fill>
  CardScreen(testing::DirectService& service, Fill fill) : client(service, {{.peer = 1}}) {
    // The open chat's message details stay unanswered: the rows keep what the test gives them.
    const std::string key = veska::testing::FakeChatService::conversation_key(testing::k_account, peer_id(1));
    service.server->route("POST", "/api/v1/social/dm/" + key + "/message-details", {.stall = true});
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    // Preview pictures go through the program's decoder.
    imaging::install_quirn_image_decoder();
    ui::install_url_opener(*client.fx.app, [this](std::string_view url) { opened.emplace_back(url); });
    client.update([&](ChatPreview& v, ViewContext& cx) {
      v.online->server_endpoint = service.connection();
      v.short_invitations = true;
      // Full rows need a server with batch details; its preview proxy keeps
      // the previews asked of the server.
      const auto account = v.online->session->account_key();
      v.message_tools->capability_sets.batch_details.insert(account);
      v.message_tools->capability_sets.link_preview_proxy.insert(account);
      v.selected_chat = 0;
      fill(v);
      // The history list draws its rows through the view, as the chat screen sets it up.
      v.chats[0].message_list = quirn::ListState(
          v.chats[0].messages.size() + 1, quirn::ListAlignment::Bottom, 300,
          [weak = cx.weak_entity()](std::size_t row, quirn::ElementContext& ecx) -> quirn::AnyElement {
            auto strong = weak.upgrade();
            if (!strong || ecx.app() == nullptr) return quirn::AnyElement();
            return ecx.app()->update_entity(*strong, [&](ChatPreview& self, ViewContext& vcx) {
              return render_history_row(self, 0, row, ecx, vcx);
            });
          });
    });
    window.emplace(quirn::TestWindow::open(client.fx.app, {"", 1280, 800},
                                           [&](quirn::Window&, quirn::App&) { return *client.fx.view; }));
    window->run_until_idle();
  }
  void settle() {
    client.fx.platform->run_until_idle();
    window->run_until_idle();
  }
  [[nodiscard]] std::string card(std::string_view id) { return testing::element_dump(window->dump(), id); }

  testing::DirectClient client;
  std::optional<quirn::TestWindow> window;
  std::vector<std::string> opened;
};

ChatMessage message(std::uint64_t id, bool own, std::string text) {
  return row(id, own ? "Я" : "peer1", own ? 9 : 1, k_day, own, "12:0" + std::to_string(id % 10), std::move(text));
}

/// Rows whose links the loaded-messages cache knows (the link rules run
/// only for those).
void set_rows(ChatPreview& v, std::vector<ChatMessage> rows) {
  for (const ChatMessage& m : rows) v.message_tools->loaded_messages[{0, m.id}];
  v.chats[0].messages = std::move(rows);
}

std::string rich_answer() {
  return R"({"site_name":"Пример","title":"Большая статья","description":"Описание страницы","image_base64":")" +
         std::string(k_png_base64) + R"(","image_media_type":"image/png","image_width":640,"image_height":480})";
}

TEST(LinkCardRows, ThePlainCardTurnsRichAfterOnePreviewRequest) {
  testing::DirectService service;
  const std::string link = "https://www.example.com/articles/big?id=7";
  service.chats.set_link_preview(link, rich_answer());
  service.chats.hold_previews(true);
  CardScreen screen(service, [&](ChatPreview& v) {
    std::vector<ChatMessage> rows;
    for (std::uint64_t i = 1; i <= 10; ++i) rows.push_back(message(i, i % 2 == 0, "Читай " + link));
    set_rows(v, std::move(rows));
  });
  // The first frame shows the plain card and asks for the preview after it.
  quirn::TestWindow::expect_golden("link_card_plain", screen.card("div#link-card-10 "));
  service.chats.release_previews();
  screen.client.wait_for(
      [&](const ChatPreview& v) {
        const auto found = v.message_tools->link_previews.find(link);
        return found != v.message_tools->link_previews.end() && !found->second.loading;
      },
      "the preview");
  // The picture decodes off the interface thread: the card is compared once it is drawn.
  testing::wait_real(
      [&] {
        screen.settle();
        return screen.card("div#link-card-10 ").find("drawn=") != std::string::npos;
      },
      "the preview picture drawn");
  EXPECT_EQ(service.chats.link_preview_requests(), 1U) << "ten rows, one link, one request";
  const std::string rich = screen.card("div#link-card-10 ");
  quirn::TestWindow::expect_golden("link_card_rich", rich);
  EXPECT_NE(rich.find("Большая статья"), std::string::npos) << rich;
  const std::string spoken = screen.window->dump_accessibility();
  EXPECT_NE(spoken.find("Открыть ссылку " + link), std::string::npos) << spoken;
  // A click hands the link to the opener.
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "link-card-10"));
  screen.settle();
  EXPECT_EQ(screen.opened, (std::vector<std::string>{link}));
}

// A card's picture stays in the window only while the cache holds its
// entry: emptied past its bound, or gone with the session, the cache takes
// the decoded picture and its atlas tile with it.
TEST(LinkCardRows, APictureLeavesTheWindowWithItsCacheEntry) {
  const std::string link = "https://www.example.com/articles/big?id=7";
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "the session ends" : "the cache fills past its bound");
    testing::DirectService service;
    service.chats.set_link_preview(link, rich_answer());
    CardScreen screen(service, [&](ChatPreview& v) { set_rows(v, {message(1, false, "Читай " + link)}); });
    testing::wait_real(
        [&] {
          screen.settle();
          return screen.card("div#link-card-1 ").find("drawn=") != std::string::npos;
        },
        "the preview picture drawn");
    const std::shared_ptr<const quirn::ImageSource> picture = screen.client.read().message_tools->link_previews.at(link).image;
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(veska::desktop::testing::in_atlas(*screen.window, *picture));
    // The rows asking for the card again get no answer while the test looks.
    service.chats.hold_previews(true);
    screen.client.update([&](ChatPreview& v, ViewContext& cx) {
      if (sign_out) {
        online::return_to_sign_in(v, cx, std::nullopt);
        return;
      }
      auto session = std::exchange(v.online->session, nullptr);
      for (int i = 0; i < 256; ++i) message_list::request_link_preview(v, "https://example.com/" + std::to_string(i), cx);
      v.online->session = std::move(session);
    });
    screen.settle();
    EXPECT_FALSE(screen.client.read().message_tools->link_previews.contains(link) &&
                 screen.client.read().message_tools->link_previews.at(link).image);
    EXPECT_FALSE(veska::desktop::testing::in_atlas(*screen.window, *picture)) << "the tile went with the entry";
    service.chats.release_previews();
  }
}

TEST(LinkCardRows, AKnownServiceNamesThePlainCard) {
  testing::DirectService service;
  const std::string link = "https://github.com/veska/desktop";
  service.chats.hold_previews(true);
  CardScreen screen(service, [&](ChatPreview& v) { set_rows(v, {message(1, false, "Код: " + link)}); });
  const std::string card = screen.card("div#link-card-1 ");
  EXPECT_NE(card.find("GitHub"), std::string::npos) << card;
  EXPECT_NE(card.find("github.com · Открыть репозиторий"), std::string::npos) << card;
}

TEST(LinkCardRows, ALocalAddressGetsAPlainCardNeverAskedFor) {
  testing::DirectService service;
  CardScreen screen(service, [&](ChatPreview& v) { set_rows(v, {message(1, false, "https://localhost/x")}); });
  ASSERT_FALSE(screen.card("div#link-card-1 ").empty());
  // A local address is never asked for; its card still opens it.
  EXPECT_EQ(service.chats.link_preview_requests(), 0U);
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "link-card-1"));
  screen.settle();
  EXPECT_EQ(screen.opened.size(), 1U);
}

TEST(LinkCardRows, PermalinksAndCodeSpansGetNoCard) {
  testing::DirectService service;
  const std::string permalink = service.server->base_url() + "/m/room/" + testing::person(7).to_string() + "/" +
                                testing::person(8).to_string();
  CardScreen screen(service, [&](ChatPreview& v) {
    set_rows(v, {message(1, false, "Вот: " + permalink), message(2, false, "код https://example.com/c")});
    v.message_tools->loaded_messages[{0, 2}].extras.formats = {
        {7, 28, protocol::FormatStyle{protocol::FormatStyle::Kind::Code, {}}}};
  });
  const std::string dump = screen.window->dump();
  EXPECT_EQ(dump.find("link-card-"), std::string::npos) << dump;
}

TEST(LinkCardRows, InvitationStates) {
  testing::DirectService service;
  service.chats.set_invitation_preview(k_code, R"({"guild_name":"Клуб любителей чая","room_name":"Гостиная"})");
  const std::string link = client_core::communities::invite_link(service.connection(), k_code);
  service.chats.hold_previews(true);
  CardScreen screen(service, [&](ChatPreview& v) { set_rows(v, {message(1, false, "Заходи: " + link)}); });
  quirn::TestWindow::expect_golden("invitation_card_checking", screen.card("div#message-invitation-1 "));
  service.chats.release_previews();
  screen.client.wait_for(
      [&](const ChatPreview& v) { return v.message_tools->link_previews.at(link).state_word() == 4; }, "the invitation");
  screen.settle();
  quirn::TestWindow::expect_golden("invitation_card_voice_room", screen.card("div#message-invitation-1 "));
  EXPECT_EQ(service.chats.invitation_preview_requests(k_code), 1U);
  // Expired at this very millisecond: no button.
  const std::int64_t now = unix_millis(screen.client.read().local_clock->now());
  screen.client.update([&](ChatPreview& v, ViewContext& cx) {
    auto& invitation = *v.message_tools->link_previews.at(link).invitation;
    invitation.status = 1;
    invitation.expires_at_ms = now;
    cx.notify();
  });
  screen.settle();
  const std::string expired = screen.card("div#message-invitation-1 ");
  EXPECT_NE(expired.find("Срок ссылки истёк"), std::string::npos) << expired;
  EXPECT_EQ(expired.find("accept-invitation"), std::string::npos) << expired;
  screen.client.update([&](ChatPreview& v, ViewContext& cx) {
    v.message_tools->link_previews.at(link).invitation->status = 2;
    cx.notify();
  });
  screen.settle();
  quirn::TestWindow::expect_golden("invitation_card_unavailable", screen.card("div#message-invitation-1 "));
}

TEST(LinkCardRows, AJoinRefusedBeforeItStartsSaysWhyOnTheChatScreen) {
  testing::DirectService service;
  service.chats.set_invitation_preview(k_code, R"({"guild_name":"Клуб любителей чая"})");
  const std::string link = client_core::communities::invite_link(service.connection(), k_code);
  CardScreen screen(service, [&](ChatPreview& v) { set_rows(v, {message(1, false, "Заходи: " + link)}); });
  screen.client.wait_for(
      [&](const ChatPreview& v) { return v.message_tools->link_previews.at(link).state_word() == 4; },
      "the invitation");
  screen.settle();
  // The server's communities are not bound yet: the join cannot start.
  const auto button = desktop::testing::find_centre(screen.window->dump(), "div#accept-invitation-1 ");
  ASSERT_TRUE(button.has_value()) << screen.window->dump();
  screen.window->click(*button);
  screen.settle();
  EXPECT_EQ(screen.client.read().online->community_error, "Подключение к серверу ещё не готово");
  EXPECT_NE(
      testing::element_dump(screen.window->dump(), "div#status-notice ").find("Подключение к серверу ещё не готово"),
      std::string::npos)
      << screen.window->dump();
  EXPECT_EQ(service.requests("POST", "/api/v1/community-membership"), 0U);
}

TEST(LinkCardRows, SavedSourceAndItsNotice) {
  testing::DirectService service;
  namespace actions = client_core::message_actions;
  const actions::ThreadMessage source{actions::ForwardThread::room(testing::person(40)), testing::person(41)};
  CardScreen screen(service, [&](ChatPreview& v) {
    v.chats[0].favourites = true;
    set_rows(v, {message(1, true, "Сохранённое сообщение"), message(2, true, "Другое сохранённое")});
    actions::Forwarded kept;
    kept.source = source;
    kept.saved = actions::SavedMessage{};
    v.message_tools->loaded_messages[{0, 1}].forwarded = kept;
    actions::Forwarded other;
    other.source = actions::ThreadMessage{actions::ForwardThread::room(testing::person(40)), testing::person(42)};
    v.message_tools->loaded_messages[{0, 2}].forwarded = other;
  });
  EXPECT_EQ(screen.card("div#saved-message-source-1 ").find("saved-source-notice"), std::string::npos);
  // A click records the request with a fresh version-4 id.
  screen.window->click(veska::desktop::testing::centre_of(*screen.window, "saved-message-source-1"));
  screen.settle();
  const std::optional<message_list::SavedSourceRequest> request =
      screen.client.read().message_list->saved_source_request;
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->message, 1U);
  EXPECT_EQ(request->request.to_string()[14], '4');
  // The source's fetch fails on the kit: its hint under the composer moves
  // the card, so the card is compared once that answer is in.
  screen.client.wait_for(
      [](const ChatPreview& v) {
        const auto state = v.message_tools->composer_states.find(0);
        return state != v.message_tools->composer_states.end() && state->second.hint == "Сообщение по ссылке недоступно";
      },
      "the failed source's hint");
  // The failed opening (recorded by the source's loading) shows the notice
  // under this message only.
  screen.client.update([&](ChatPreview& v, ViewContext& cx) {
    v.message_list->saved_source_failure =
        message_list::SavedSourceFailure{request->target, v.online->session_epoch, 1, 1};
    cx.notify();
  });
  screen.settle();
  const std::string dump = screen.window->dump();
  quirn::TestWindow::expect_golden("saved_source_with_notice",
                                   testing::element_dump(dump, "div#saved-message-source-1 ") +
                                       testing::element_dump(dump, "div#saved-source-notice-1 "));
  EXPECT_NE(dump.find("Оригинал недоступен. Копия сохранена в Избранном"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("saved-source-notice-2"), std::string::npos) << dump;
  const std::string spoken = screen.window->dump_accessibility();
  EXPECT_NE(spoken.find("Открыть оригинал"), std::string::npos) << spoken;
}

// --- The settle timer of a jump ---

TEST(ReadingTimers, TheSettleTimerRedrawsOnlyForTheNewestJumpOfTheOpenChat) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}, {.peer = 2}});
  int redraws = 0;
  auto observer = client.fx.app->observe(*client.fx.view, [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++redraws; });
  auto jump = [&](std::size_t chat) {
    client.update([&](ChatPreview& v, ViewContext& cx) {
      v.reading[chat].opened_at = cx.app().foreground_executor().now();
      message_list::start_reading_settle_timer(v, chat, cx);
    });
    client.fx.platform->run_until_idle();
  };
  auto advance = [&](milliseconds by) {
    redraws = 0;
    client.fx.platform->advance_clock(by);
    client.fx.platform->run_until_idle();
  };
  client.update([](ChatPreview& v, ViewContext&) { v.selected_chat = 0; });
  // Two jumps 100 ms apart: the first timer finds the newer jump unsettled.
  jump(0);
  advance(100ms);
  jump(0);
  advance(50ms);
  EXPECT_EQ(redraws, 0);
  advance(100ms);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(message_list::reading_jump_settled(client.read(), 0, client.fx.app->foreground_executor().now()));
  // Another chat selected before the 150 ms: no redraw from the old one.
  jump(0);
  client.update([](ChatPreview& v, ViewContext&) { v.selected_chat = 1; });
  advance(200ms);
  EXPECT_EQ(redraws, 0);
  // The never-settling jump instant.
  client.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_chat = 0;
    v.reading[0].opened_at = quirn::Instant::max();
    message_list::start_reading_settle_timer(v, 0, cx);
  });
  advance(1000ms);
  EXPECT_EQ(redraws, 0);
  EXPECT_FALSE(message_list::reading_jump_settled(client.read(), 0, client.fx.app->foreground_executor().now()));
}

TEST(ReadingTimers, SettledExactlyAt150Milliseconds) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  const quirn::Instant jump{seconds(100)};
  client.update([&](ChatPreview& v, ViewContext&) { v.reading[0].opened_at = jump; });
  const ChatPreview& view = client.read();
  struct Case {
    milliseconds after;
    bool settled;
  };
  for (const Case c : {Case{0ms, false}, Case{149ms, false}, Case{150ms, true}, Case{2000ms, true}}) {
    EXPECT_EQ(message_list::reading_jump_settled(view, 0, jump + c.after), c.settled) << c.after.count();
  }
  EXPECT_FALSE(message_list::reading_jump_settled(view, 1, jump + 1s)) << "no entry";
  EXPECT_FALSE(message_list::reading_jump_settled(view, 0, jump - 1ms)) << "a jump in the future";
}

TEST(ReadingTimers, TheDeadlineTimerMarksOnlyTheInstantArmedLast) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  const quirn::Instant first{seconds(10)};
  const quirn::Instant second{seconds(12)};
  client.update([&](ChatPreview& v, ViewContext& cx) {
    v.reading[0].highlight_until.step = HighlightTimer::Until{second};
    // The timer of the deadline armed before the re-arm does nothing.
    reading::finish_highlight(v, 0, first, cx);
    EXPECT_TRUE(std::holds_alternative<HighlightTimer::Until>(v.reading[0].highlight_until.step));
    reading::finish_highlight(v, 0, second, cx);
    EXPECT_TRUE(std::holds_alternative<HighlightTimer::Off>(v.reading[0].highlight_until.step));
    // The entry removed before its timer fires: nothing happens.
    v.reading.erase(0);
    reading::finish_highlight(v, 0, second, cx);
    EXPECT_FALSE(v.reading.contains(0));
  });
}

}  // namespace
}  // namespace veska::desktop::chat_preview::link_card_rows_test
