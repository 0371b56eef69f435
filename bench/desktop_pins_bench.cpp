// Pinned items, the quick panel and the reaction inbox on the root view
// (headless platform, test clock):
//   BM_RailEntries: the quick panel's resolution (`rail_entries`) over
//     10,000 chats, 500 server communities and 200 panel keys; target at
//     most 1 ms on one core.
//   BM_PinnedDragFrame: the local example with 2,000 more chats, 50 of them
//     pinned, in a 1280×800 window (Linux text system, built-in fonts): one
//     pointer move of an active drag of a pinned chat (the root's move
//     handler and its drop target) and the whole frame it causes (render,
//     layout, prepaint, paint); target at most 2 ms.
//   BM_ApplyReactionInbox: one inbox answer applied by
//     `apply_reaction_inbox` with 2,000 thread states equal to the held ones
//     and 200 arrivals in 200 threads, none on screen (banners suppressed, so
//     the measure is the inbox's own work); target at most 1 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop_bench_session.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace {

using veska::client_core::message_actions::ReactionInbox;
using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::CommunityEntry;
using veska::desktop::chat_preview::LocalClock;
using veska::desktop::chat_preview::NewViewArgs;
using veska::desktop::chat_preview::PreviewAccount;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop_bench::numbered;

void BM_RailEntries(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  bench.app->update_entity(bench.view, [](ChatPreview& view, ViewContext&) {
    view.online->session = veska::desktop_bench::signed_in_session();
    const auto account = view.online->session->account_key();
    for (std::size_t n = 0; n < 10'000; ++n) {
      ChatEntry entry;
      entry.title = "Собеседник " + std::to_string(n);
      auto& direct = entry.direct.emplace();
      direct.first_member = veska::desktop_bench::k_own;
      direct.second_member = numbered(10'000 + n);
      view.chats.push_back(std::move(entry));
    }
    for (std::size_t n = 0; n < 500; ++n) {
      CommunityEntry community;
      community.community_id = numbered(100'000 + n);
      community.name = "Сервер " + std::to_string(n);
      community.server_key = account;
      view.communities.push_back(std::move(community));
    }
    // Every other key a chat's, the rest communities'; spread over the lists.
    for (std::size_t n = 0; n < 200; ++n) {
      view.rail_items.push_back(n % 2 == 0 ? veska::desktop::chat_preview::pins::item_pin_key(view, false, n * 47)
                                           : veska::desktop::chat_preview::pins::item_pin_key(view, true, n * 2));
    }
  });
  for (auto _ : state) {
    auto entries = veska::desktop::chat_preview::pins::rail_entries(bench.app->read(bench.view));
    benchmark::DoNotOptimize(entries.data());
    if (entries.size() != 200) state.SkipWithError("the panel lost keys");
  }
}
BENCHMARK(BM_RailEntries)->Unit(benchmark::kMicrosecond);

void BM_PinnedDragFrame(benchmark::State& state) {
  auto platform = std::make_shared<veska::quirn::TestPlatform>();
  auto app = veska::quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  veska::quirn::Entity<ChatPreview> view;
  NewViewArgs args;
  args.preview_account = PreviewAccount{"example", "", "Вы", true};
  args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
  auto window = veska::quirn::TestWindow::open(app, {"", 1280, 800}, [&](veska::quirn::Window&, veska::quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
    return view;
  });
  app->update_entity(view, [](ChatPreview& self, ViewContext& cx) {
    self.animations_enabled = false;
    const std::size_t first = self.chats.size();
    for (std::size_t n = 0; n < 2'000; ++n) {
      ChatEntry entry;
      entry.title = "Чат " + std::to_string(n);
      entry.composer =
          veska::desktop::chat_preview::message_tools::composer::new_composer_input(self, first + n, false, true, cx);
      self.chats.push_back(std::move(entry));
    }
    for (std::size_t n = 0; n < 50; ++n)
      self.pinned_items.push_back(veska::desktop::chat_preview::pins::item_pin_key(self, false, first + 10 + n * 7));
    veska::desktop::chat_preview::reading::select_chat(self, 1, cx);
  });
  window.run_until_idle();
  window.draw();
  // The pinned rows lead the list: press the fourth and drag it up.
  const veska::quirn::Bounds list = app->read(view).chat_list_scroll.bounds();
  const float x = list.left() + list.size.width / 2;
  const auto row_y = [&](float row) { return list.top() + 4 + 56 * row + 28; };
  window.mouse_down({x, row_y(3)});
  window.mouse_move({x, row_y(1)}, veska::quirn::MouseButton::Left);
  window.draw();
  if (!app->read(view).item_drag || !app->read(view).item_drag->active) std::abort();
  // A real window records no element dump; the test window's dump (texts
  // formatted for every element painted) would be a large part of the frame.
  window.window().element_context().set_recording(false);
  bool up = true;
  for (auto _ : state) {
    // Between the first and the third row, so every move changes the target.
    up = !up;
    window.mouse_move({x, row_y(up ? 0.5F : 2.5F)}, veska::quirn::MouseButton::Left);
    window.draw();
  }
  window.mouse_up({x, row_y(1)});
}
BENCHMARK(BM_PinnedDragFrame)->Unit(benchmark::kMicrosecond);

/// The inbox answer: 2,000 direct threads with one unread reaction each,
/// and reactions arriving in the first 200.
std::string inbox_text() {
  const std::string own = veska::desktop_bench::k_own.to_string();
  const auto thread = [&](std::size_t n) {
    const std::string peer = numbered(10'000 + n).to_string();
    return R"({"kind":"dm","id":")" + (own < peer ? own + ":" + peer : peer + ":" + own) + R"("})";
  };
  const auto target = [](std::size_t n) {
    return R"({"message":")" + numbered(50'000 + n).to_string() + R"(","position":"7","through":"7"})";
  };
  std::string text = R"({"after":"900","more":false,"threads":[)";
  for (std::size_t n = 0; n < 2'000; ++n) {
    if (n != 0) text += ',';
    text += R"({"thread":)" + thread(n) + R"(,"next":)" + target(n) + R"(,"unread":1})";
  }
  text += R"(],"mentions":[],"arrivals":[)";
  for (std::size_t n = 0; n < 200; ++n) {
    if (n != 0) text += ',';
    text += R"({"thread":)" + thread(n) + R"(,"target":)" + target(n) + R"(,"actor":")" +
            numbered(10'000 + n).to_string() + R"(","name":"Собеседник","emoji":"👍","muted":false})";
  }
  return text + "]}";
}

void BM_ApplyReactionInbox(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const auto parsed = veska::protocol::json::deserialize<ReactionInbox>(inbox_text());
  if (!parsed) std::abort();
  const ReactionInbox answer = *parsed;
  std::optional<ReactionInbox> next;
  const auto apply = [&](ChatPreview& view, ViewContext& cx) {
    view.message_tools->reaction_inbox_in_flight = true;
    veska::desktop::chat_preview::pins::apply_reaction_inbox(
        view, std::move(*next), view.online->session->account_key(), view.online->session_epoch, cx);
  };
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    view.online->session = veska::desktop_bench::signed_in_session();
    view.message_tools->reaction_inbox_supported = true;
    view.banners_suppressed = true;
    // The first answer stores the threads the measured ones repeat.
    next = answer;
    apply(view, cx);
  });
  for (auto _ : state) {
    state.PauseTiming();
    next = answer;
    state.ResumeTiming();
    bench.app->update_entity(bench.view, apply);
  }
  benchmark::DoNotOptimize(bench.app->read(bench.view).message_tools->reaction_threads.size());
}
BENCHMARK(BM_ApplyReactionInbox)->Unit(benchmark::kMicrosecond);

}  // namespace
