// One chat-sync update on the interface: the update checked against the
// shown list and the published interest, its version stored, 64 thread
// activities applied to their chats' activity records, and the one refresh
// its changed counter asks for started.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace {

using veska::client_core::chat_sync::ChatSyncUpdate;
using veska::client_core::chat_sync::InterestWatch;
using veska::client_core::chat_sync::ThreadActivity;
using veska::client_core::chat_sync::UiUpdate;
using veska::client_core::chat_sync::UiVersion;
using veska::client_core::dm::PeerActivity;
using veska::client_core::dm::Presence;
using veska::client_core::message_actions::ForwardThread;
using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
using veska::protocol::DmKey;
using veska::protocol::Position;
using veska::protocol::Uuid;

constexpr std::size_t k_threads = 64;

using veska::desktop_bench::k_own;
using veska::desktop_bench::numbered;
using veska::desktop_bench::signed_in_session;

UiVersion version(std::int64_t changes) {
  UiVersion v;
  v.changes = changes;
  v.calls = std::string(64, 'a');
  v.activity = std::string(64, 'b');
  v.profiles = std::string(64, 'c');
  v.avatars = std::string(64, 'd');
  return v;
}

/// Every peer online, every other one typing (which half types alternates
/// with `round`, so each update changes what the rows show); each peer has
/// read up to the round.
std::vector<ThreadActivity> activities(std::int64_t round) {
  std::vector<ThreadActivity> out;
  out.reserve(k_threads);
  for (std::size_t chat = 0; chat < k_threads; ++chat) {
    const Uuid peer = numbered(1'000 + chat);
    PeerActivity activity;
    activity.account_id = peer;
    activity.presence = Presence::Online;
    activity.typing = (static_cast<std::int64_t>(chat) + round) % 2 == 0;
    activity.read_through = Position::create(round).value();
    ThreadActivity entry;
    entry.thread = ForwardThread::dm(DmKey::create(k_own, peer).value());
    entry.page.peers.push_back(activity);
    out.push_back(std::move(entry));
  }
  return out;
}

// One update with 64 thread activities onto a list of 64 followed direct
// chats. Target: at most 50 µs.
void BM_ApplyChatSyncUpdate(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const auto& platform = bench.platform;
  const auto& app = bench.app;
  const auto& view = bench.view;
  app->update_entity(view, [](ChatPreview& preview, ViewContext&) {
    preview.online->session = signed_in_session();
    for (std::size_t chat = 0; chat < k_threads; ++chat) {
      ChatEntry entry;
      entry.title = "Собеседник " + std::to_string(chat);
      auto& direct = entry.direct.emplace();
      direct.first_member = k_own;
      direct.second_member = numbered(1'000 + chat);
      preview.chats.push_back(std::move(entry));
    }
    auto [sender, receiver] =
        InterestWatch::channel(veska::desktop::chat_preview::direct_chats::watch_interest(preview));
    preview.online->chat_sync.start_run().interest.emplace(std::move(sender));
  });
  std::int64_t round = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const ChatPreview& shown = app->read(view);
    ChatSyncUpdate update{shown.online->chat_sync.run()->interest->get(), UiUpdate{version(round), activities(round)}};
    ++round;
    state.ResumeTiming();
    app->update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      veska::desktop::chat_preview::message_tools::server::apply_chat_sync_update(
          preview, std::move(update), preview.online->chat_sync.generation(), cx);
    });
    state.PauseTiming();
    platform->run_until_idle();
    state.ResumeTiming();
  }
  const ChatPreview& preview = app->read(view);
  if (preview.message_tools->chat_activity.size() != k_threads) state.SkipWithError("not every chat has its record");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_threads));
}
BENCHMARK(BM_ApplyChatSyncUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
