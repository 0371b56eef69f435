// The forwarding dialog with the Linux text system and the built-in fonts:
//   BM_ForwardDestinationList: one frame of the dialog alone in a 420 px wide
//     headless window (its destination section filtered and built, laid out
//     and painted) for a signed-in view of 2,000 direct conversations and 200
//     communities, the search holding "СОБ" (upper case; 200 titles match),
//     caches warm from earlier frames; target at most 1 ms of CPU. Only the
//     rows in the list's view (and a few beyond) are drawn.
// The view is signed in without a server: nothing is requested while it draws.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace {
namespace forwarding_bench {

using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::CommunityEntry;
using veska::desktop::chat_preview::DirectChat;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::ViewContext;

constexpr std::size_t k_conversations = 2'000;
constexpr std::size_t k_communities = 200;
constexpr std::string_view k_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";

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

/// The window's root: the chat view's forwarding dialog and nothing else.
struct DialogHost {
  static constexpr std::string_view k_type_name = "bench::DialogHost";
  veska::quirn::Entity<ChatPreview> view;
  veska::quirn::AnyElement render(veska::quirn::ElementContext& ecx, veska::quirn::Context<DialogHost>& cx) {
    auto dialog = cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      return veska::desktop::chat_preview::message_tools::forwarding::render_forward_dialog(chat, ecx, vcx);
    });
    if (!dialog) std::abort();
    return veska::quirn::AnyElement(veska::quirn::div().relative_pos().size_full().child(std::move(*dialog)));
  }
};

struct ForwardScreen {
  std::shared_ptr<veska::runtime::TestClock> clock = veska::runtime::TestClock::create();
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>(clock);
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
  std::optional<veska::quirn::TestWindow> window;

  ForwardScreen() {
    auto system = veska::linux_backend::deterministic_text_system();
    if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    NewViewArgs args;
    args.online = true;
    args.online_setup.runtime_options.name = "veska-bench-net";
    args.online_setup.runtime_options.clock = clock;
    args.online_setup.http_options.clock = clock;
    args.online_setup.http_options.system_roots = false;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview made = ChatPreview::new_view(std::move(args), cx);
      made.online->session = offline_session();
      const auto own = made.online->session->account_id();
      const auto account = made.online->session->account_key();
      made.message_tools->capability_sets.forwarding.insert(account);
      for (std::size_t n = 0; n < k_conversations; ++n) {
        ChatEntry entry;
        entry.composer =
            veska::desktop::chat_preview::message_tools::composer::new_composer_input(made, n, false, true, cx);
        entry.title = n % 10 == 0 ? "Собеседник " + std::to_string(n) : "Участник " + std::to_string(n);
        const auto key = veska::protocol::DmKey::create(own, person(n + 1)).value();
        DirectChat& direct = entry.direct.emplace();
        direct.first_member = key.low();
        direct.second_member = key.high();
        made.chats.push_back(std::move(entry));
      }
      made.chats[0].messages.push_back(ChatMessage{.id = 1, .text = "Переслать это", .server_id = person(9'999)});
      for (std::size_t n = 0; n < k_communities; ++n) {
        CommunityEntry community;
        community.community_id = person(50'000 + n);
        community.name = "Сервер " + std::to_string(n);
        community.server_key = account;
        made.communities.push_back(std::move(community));
      }
      return made;
    });
    app->update_entity(view, [](ChatPreview& self, ViewContext& cx) {
      veska::desktop::chat_preview::message_tools::forwarding::open_forward_dialog(self, 0, 1, cx);
      cx.update_entity(self.message_tools->forward_overlay->search_input,
                       [](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
                         input.replace_text_quietly("СОБ", icx);
                       });
    });
    window.emplace(veska::quirn::TestWindow::open(app, {"", 420, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
      return a.new_entity<DialogHost>([&](veska::quirn::Context<DialogHost>&) { return DialogHost{view}; });
    }));
    window->run_until_idle();
  }
};

void BM_ForwardDestinationList(benchmark::State& state) {
  ForwardScreen screen;
  for (int i = 0; i < 3; ++i) screen.window->draw();
  // The 200 matching conversations are listed, of which only those in the
  // 240 px view and a few beyond it are drawn; no community matches.
  const std::string dump = screen.window->dump();
  std::size_t rows = 0;
  for (std::size_t at = dump.find("#forward-destination/"); at != std::string::npos;
       at = dump.find("#forward-destination/", at + 1)) {
    ++rows;
  }
  if (rows == 0 || rows > 20 || dump.find("forward-guild") != std::string::npos) std::abort();
  // The rows out of view keep their room: 200 rows 40 px apart, less the
  // last gap and the 240 px view.
  const float scroll_range = screen.app->update_entity(screen.view, [](ChatPreview& self, ViewContext&) {
    return self.message_tools->forward_overlay->destination_scroll.max_offset().height;
  });
  if (scroll_range < 7'750 || scroll_range > 7'765) std::abort();
  // The program draws without the test window's text record of each frame.
  screen.window->window().element_context().set_recording(false);
  for (auto _ : state) screen.window->draw();
}
BENCHMARK(BM_ForwardDestinationList)->Unit(benchmark::kMicrosecond);

}  // namespace forwarding_bench
}  // namespace
