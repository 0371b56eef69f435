// Reading and the session start on the online root view (headless platform,
// test clock):
//   BM_MessagesShown: one report of 60 rows seen at the newest end of a chat
//     with 10,000 loaded messages, its first unread among them: the guards,
//     the binary search for the first unread, the walk through the shown run
//     (the copy of the seen set included, as the list hands it over); the
//     chat has no server, so no request goes out. Target at most 20 µs.
//   BM_ApplyAccountFiles: the session start's application of the account
//     files: 2,000 saved drafts merged into 500 in the view, 200 pins, 300
//     muted peers, the shared block, its writer and upload, the toast task
//     and the session's first requests started. Target at most 1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/account_start.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace {

using veska::desktop::PeerMute;
using veska::desktop::Preferences;
using veska::desktop::SavedDraft;
using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop_bench::numbered;
using veska::protocol::Position;

Position at(std::int64_t value) { return Position::create(value).value(); }

void BM_MessagesShown(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  constexpr std::uint64_t k_loaded = 10'000;
  constexpr std::uint64_t k_seen = 60;
  std::set<std::uint64_t> seen;
  for (std::uint64_t id = k_loaded - k_seen + 1; id <= k_loaded; ++id) seen.insert(id);
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    ChatEntry entry;
    entry.composer =
        veska::desktop::chat_preview::message_tools::composer::new_composer_input(view, 0, false, true, cx);
    auto& direct = entry.direct.emplace();
    direct.first_member = veska::desktop_bench::k_own;
    direct.second_member = numbered(7);
    entry.messages.reserve(k_loaded);
    for (std::uint64_t id = 1; id <= k_loaded; ++id) {
      entry.messages.push_back(ChatMessage{.id = id, .text = "сообщение " + std::to_string(id)});
    }
    view.chats.push_back(std::move(entry));
    view.selected_chat = 0;
    veska::client_core::message_actions::ReadingState reading;
    reading.read_through = at(static_cast<std::int64_t>(k_loaded - k_seen));
    reading.first_unread = at(static_cast<std::int64_t>(k_loaded - k_seen + 1));
    view.reading[0].state = reading;
  });
  const auto marker = veska::desktop::chat_preview::reading::session_marker(bench.app->read(bench.view));
  for (auto _ : state) {
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      veska::desktop::chat_preview::reading::on_messages_shown(view, 0, seen, marker, cx);
    });
  }
  benchmark::DoNotOptimize(bench.app->read(bench.view).reading.size());
}
BENCHMARK(BM_MessagesShown)->Unit(benchmark::kMicrosecond);

void BM_ApplyAccountFiles(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  Preferences saved;
  for (std::uint64_t i = 0; i < 2'000; ++i) {
    // Half of them newer than the view's copies of the same keys.
    saved.drafts.emplace("dm:" + numbered(1000 + i).to_string(),
                         SavedDraft{.text = "сохранённый черновик " + std::to_string(i),
                                    .updated_at_ms = static_cast<std::int64_t>(i % 2 == 0 ? 900 : 1100),
                                    .pending_clear = false});
  }
  for (std::uint64_t i = 0; i < 200; ++i) saved.pinned_items.push_back("dm:" + numbered(5000 + i).to_string());
  for (std::uint64_t i = 0; i < 300; ++i) saved.muted_peers.emplace(numbered(9000 + i), PeerMute::indefinite());
  std::map<std::string, SavedDraft> in_view;
  for (std::uint64_t i = 0; i < 500; ++i) {
    in_view.emplace("dm:" + numbered(1000 + 4 * i).to_string(),
                    SavedDraft{.text = "набранный текст", .updated_at_ms = 1000, .pending_clear = false});
  }
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext&) {
    view.online->session = veska::desktop_bench::signed_in_session();
  });
  veska::desktop::AccountFilesScope scope{.folder = "/nonexistent/veska-bench-account",
                                          .account_id = veska::desktop_bench::k_own,
                                          .session_id = numbered(2)};
  // Nothing changes the shared block, so its writer never writes.
  for (auto _ : state) {
    state.PauseTiming();
    veska::desktop::chat_preview::reading::AccountFilesResult result;
    result.scope = scope;
    result.preferences = saved;
    // A record read from the file holds its drafts alone (a copy shares them).
    result.preferences->drafts.unshare();
    result.toast_group = veska::desktop_bench::k_own.to_string();
    result.outbox.emplace();
    std::uint64_t epoch = 0;
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext&) {
      view.drafts = in_view;
      epoch = view.online->session_epoch;
    });
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      veska::desktop::chat_preview::reading::apply_account_files(view, epoch, std::move(result), cx);
    });
  }
  const ChatPreview& view = bench.app->read(bench.view);
  if (view.drafts.size() != 2'000 || view.pinned_items.size() != 200) state.SkipWithError("the files were not applied");
}
BENCHMARK(BM_ApplyAccountFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
