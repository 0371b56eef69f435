// The signed-in chat screen with the Linux text system and the built-in
// fonts, in a 1280×800 headless window:
//   BM_OnlineChatScreenFrame: one whole frame (the root view's render,
//     layout, prepaint and paint into the scene) of an online view listing
//     300 direct conversations with a 500-row chat open, caches warm from
//     earlier frames; target at most 2 ms of CPU.
//   BM_PeerProfileFrame: the same screen with the person's profile panel
//     beside the open chat: backdrop, a running game and 20 common servers;
//     target at most 2 ms.
// The view is signed in without a server: nothing is requested while it draws.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/imaging/image.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"

namespace {

using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::ViewContext;
namespace dm = veska::client_core::dm;

constexpr std::size_t k_conversations = 300;
constexpr std::size_t k_open_rows = 500;
constexpr std::size_t k_open_chat = 1;
constexpr std::string_view k_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;

veska::protocol::Uuid person(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
  return veska::protocol::Uuid::parse(text).value();
}

/// A session of the account at an address nothing answers.
std::shared_ptr<const veska::client_core::session::Session> offline_session() {
  const std::string instance = R"({"api_version":1,"installation_id":")" + std::string(k_installation) +
                               R"(","mode":"private"})";
  const veska::client_core::Connection connection{veska::client_core::InstanceInfo::deserialize(instance).value(),
                                                  "http://127.0.0.1:9/"};
  veska::client_core::session::IssuedSession issued;
  issued.token = veska::Secret("token");
  issued.identity = veska::client_core::session::Identity{
      veska::protocol::Uuid::parse(k_account).value(), connection.info.installation_id,
      connection.info.installation_id, veska::protocol::Uuid::parse("99999999-8888-4777-8666-555555555555").value(),
      100};
  return std::make_shared<const veska::client_core::session::Session>(
      veska::client_core::session::attach_session(connection, std::move(issued)).value());
}

/// The conversation list's row of person `n`.
dm::ConversationSummary summary(std::size_t n) {
  const veska::protocol::Uuid own = veska::protocol::Uuid::parse(k_account).value();
  dm::ConversationSummary row;
  row.conversation.id = veska::protocol::DmKey::create(own, n == 0 ? own : person(n)).value();
  row.conversation.peer_id = n == 0 ? own : person(n);
  row.conversation.peer_username = n == 0 ? "alexey" : "user" + std::to_string(n);
  if (n % 3 == 0 && n != 0) row.conversation.peer_display_name = "Собеседник " + std::to_string(n);
  row.last_position = veska::protocol::Position::create(static_cast<std::int64_t>(10'000 - n)).value();
  row.last_author_id = n % 2 == 0 ? own : person(n);
  row.preview = "Последнее сообщение беседы " + std::to_string(n) + ", чуть длиннее строки списка";
  row.updated_at_ms = k_first_message_ms - static_cast<std::int64_t>(n) * 60'000;
  return row;
}

struct OnlineScreen {
  std::shared_ptr<veska::runtime::TestClock> clock = veska::runtime::TestClock::create();
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>(clock);
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
  std::optional<veska::quirn::TestWindow> window;

  explicit OnlineScreen(std::size_t conversations) {
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    NewViewArgs args;
    args.custom_titlebar = true;
    args.online = true;
    args.online_setup.runtime_options.name = "veska-bench-net";
    args.online_setup.runtime_options.clock = clock;
    args.online_setup.http_options.clock = clock;
    args.online_setup.http_options.system_roots = false;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    window.emplace(veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        ChatPreview made = ChatPreview::new_view(std::move(args), cx);
        made.online->session = offline_session();
        made.online->window_title = "Veska — Алексей Петров";
        return made;
      });
      return view;
    }));
    app->update_entity(view, [conversations](ChatPreview& self, ViewContext& cx) {
      for (std::size_t n = 0; n < conversations; ++n)
        veska::desktop::chat_preview::direct_chats::apply_conversation_summary(self, summary(n), cx);
      // The open chat: 500 rows of both sides, as a merged history holds them.
      veska::desktop::chat_preview::ChatEntry& entry = self.chats[k_open_chat];
      for (std::size_t row = 0; row < k_open_rows; ++row) {
        const bool own = row % 3 == 0;
        entry.messages.push_back(ChatMessage{
            .id = 1'000 + row,
            .created_at_ms = k_first_message_ms + static_cast<std::int64_t>(row) * 1'000,
            .text = "Сообщение " + std::to_string(row) +
                    (row % 4 == 0 ? " с текстом подлиннее, который переносится на вторую строку пузыря" : ""),
            .time_label = "10:" + std::to_string(10 + row % 50),
            .author = own ? "Алексей Петров" : entry.title,
            .outgoing = own});
      }
      entry.direct->history_generation = 1;
      entry.message_list.reset(entry.messages.size() + 1);
      entry.message_list.scroll_to_end();
      // Selected without asking the server for a page.
      self.selected_chat = k_open_chat;
      cx.notify();
    });
    window->run_until_idle();
    if (app->read(view).chats.size() != conversations) std::abort();
  }
};

void BM_OnlineChatScreenFrame(benchmark::State& state) {
  OnlineScreen screen(static_cast<std::size_t>(state.range(0)));
  for (int i = 0; i < 3; ++i) screen.window->draw();
  if (screen.window->dump().find("#history-row-1499 ") == std::string::npos) std::abort();
  // The program's window records no dump; the check above needed one.
  screen.window->window().element_context().set_recording(false);
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_OnlineChatScreenFrame)->Arg(k_conversations)->Unit(benchmark::kMicrosecond);

/// A 256×256 backdrop of soft bands, as the backdrop builder leaves one.
veska::quirn::ImageSource backdrop_picture() {
  veska::imaging::Bitmap square{256, 256, std::vector<std::uint8_t>(std::size_t{256} * 256 * 4, 255)};
  for (std::size_t i = 0; i < square.bgra.size(); i += 4) {
    square.bgra[i] = static_cast<std::uint8_t>(i / 4 % 256);
    square.bgra[i + 1] = static_cast<std::uint8_t>(i / 4 / 256);
  }
  auto jpeg = veska::imaging::encode_jpeg(square.bgra, square.width, square.height, 90);
  if (!jpeg) std::abort();
  return veska::quirn::ImageSource::from_bytes(std::move(*jpeg));
}

void BM_PeerProfileFrame(benchmark::State& state) {
  OnlineScreen screen(k_conversations);
  screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext& cx) {
    namespace cp = veska::desktop::chat_preview;
    // The panel as its three loads leave it, without asking the server.
    cp::MessageTools& tools = *self.message_tools;
    cp::PeerPanel& panel = tools.peer_panel.emplace();
    panel.chat = k_open_chat;
    panel.backdrop = backdrop_picture();
    veska::client_core::account::PeerProfile profile;
    profile.bio = "Играю в шахматы по вечерам, пишу музыку и иногда код.";
    profile.birthday = "1990-03-05";
    for (std::size_t n = 0; n < 20; ++n) profile.common_servers.push_back(person(1'000 + n));
    panel.profile = std::move(profile);
    tools.side_panel = true;
    tools.side_panel_chat = k_open_chat;
    tools.side_views[k_open_chat] = cp::SideView::PeerProfile;
    // The people's activities count only for the session they were collected for.
    auto& scope = self.activity.scopes
                      .emplace_back(self.online->session->account_key(), veska::desktop::activity::ScopeActivities{})
                      .second;
    scope.session_id = self.online->session->identity().session_id;
    // A page collected now: an older one shows nothing while the socket is down.
    scope.updated_at_ms = cp::chat_rules::wall_clock_ms(self);
    scope.peers.insert_or_assign(person(k_open_chat),
                                 veska::desktop::activity::PeerActivity{"Шахматы", std::nullopt, std::nullopt, true,
                                                                        1'797'498'300'000 - 3'900'000});
    cx.notify();
  });
  for (int i = 0; i < 3; ++i) screen.window->draw();
  const std::string dump = screen.window->dump();
  if (dump.find("#profile-desktop-activity ") == std::string::npos || dump.find("#peer-backdrop ") == std::string::npos)
    std::abort();
  screen.window->window().element_context().set_recording(false);
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_PeerProfileFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
