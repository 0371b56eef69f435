// The direct chat wait's result: one cycle's page of received messages
// applied to a signed-in view (the conversation index looked up, notices
// decided, every message applied to its chat's list row, the open chat's
// rows kept at 500, the next cycle scheduled).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "desktop_bench_session.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"

namespace {

using veska::client_core::chat_sync::ChatWaitOutcome;
using veska::client_core::chat_sync::ChatWaitSuccess;
using veska::client_core::dm::DeliveryEvent;
using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::DirectChat;
using veska::desktop::chat_preview::ViewContext;
using veska::protocol::DmKey;
using veska::protocol::Position;
using veska::protocol::Uuid;

constexpr std::size_t k_wait_chats = 2'000;
constexpr std::size_t k_events = 200;
// The setup's newest message id, both cursors and the first page's start all derive from this
// number, so changing it moves them together.
constexpr std::size_t k_wait_open_rows = 500;

using veska::desktop_bench::k_own;
using veska::desktop_bench::numbered;
using veska::desktop_bench::signed_in_session;

/// 2,000 direct chats in the index; chat 0 is open with 500 rows.
void fill_chats(ChatPreview& view) {
  // The index is filled through this pointer and handed to the view only once complete. Each value
  // is a place in `view.chats`, so entries must be appended in the same order as the keys.
  auto index = std::make_shared<veska::desktop::chat_preview::direct_chats::ConversationIndex>();
  view.chats.reserve(k_wait_chats);
  for (std::size_t chat = 0; chat < k_wait_chats; ++chat) {
    // `page_after` derives its peers by the same formula; the two must agree, or the received
    // messages would name conversations missing from the index.
    const Uuid peer = numbered(1'000 + chat);
    const DmKey key = DmKey::create(k_own, peer).value();
    ChatEntry entry;
    entry.title = "Собеседник " + std::to_string(chat);
    entry.history_at_newest = true;
    DirectChat& direct = entry.direct.emplace();
    direct.conversation_id = key.to_string();
    // Members are taken in the key's own order, so the own account may be either one.
    direct.first_member = key.low();
    direct.second_member = key.high();
    direct.last_message_id = static_cast<std::int64_t>(k_wait_open_rows);
    (*index)[key] = chat;
    view.chats.push_back(std::move(entry));
  }
  // Taken after the last append, since a growing vector could move its entries.
  ChatEntry& open = view.chats[0];
  for (std::size_t row = 1; row <= k_wait_open_rows; ++row) {
    ChatMessage message;
    message.id = row;
    message.text = "сообщение " + std::to_string(row);
    message.author = "Собеседник 0";
    open.messages.push_back(std::move(message));
  }
  open.message_list.reset(k_wait_open_rows + 1);
  view.direct_chats.conversation_index = std::move(index);
  // Both cursors stand at 500, the newest row's id, so the first page, starting at 501, is wholly
  // new.
  view.direct_chats.direct_events_after = static_cast<std::int64_t>(k_wait_open_rows);
  view.direct_chats.direct_notified_through = static_cast<std::int64_t>(k_wait_open_rows);
  view.selected_chat = 0;
}

/// A page of 200 received messages after `after`: every fourth in the open
/// chat, the others spread over the list.
ChatWaitOutcome page_after(std::int64_t after) {
  ChatWaitSuccess success;
  success.events.emplace();
  auto& events = success.events->page.events;
  events.reserve(k_events);
  for (std::size_t i = 0; i < k_events; ++i) {
    // Multiples of four give chat 0, 50 of the 200. The rest land in 1 to 1,999: i = 1 gives 38,
    // and i = 55 gives 1 + 2,035 % 1,999 = 37. Since 37 and 1,999 share no factor, those 150
    // messages reach 150 different chats.
    const std::size_t chat = i % 4 == 0 ? 0 : 1 + (i * 37) % (k_wait_chats - 1);
    const Uuid peer = numbered(1'000 + chat);
    DeliveryEvent::Received received;
    // Positions run on without gap or repeat: after 500 the page holds 501 to 700, and the next
    // starts at 701.
    received.position = Position::create(after + static_cast<std::int64_t>(i) + 1).value();
    // Adding `after` gives each page fresh message ids, so a later page does not repeat an earlier
    // one's messages.
    received.message.id = numbered(1'000'000 + static_cast<std::uint64_t>(after) + i);
    received.message.conversation_id = DmKey::create(k_own, peer).value();
    received.message.author_id = peer;
    received.message.client_message_id = numbered(2'000'000 + static_cast<std::uint64_t>(after) + i);
    received.message.content = "Новое сообщение номер " + std::to_string(i) + ", чтобы строка была обычной длины";
    // Times are a second apart and restart from the same base on every page, unlike the positions.
    received.message.created_at_ms = 1'797'577'200'000 + static_cast<std::int64_t>(i) * 1'000;
    events.push_back(DeliveryEvent{std::move(received)});
  }
  success.events->page.unread_count = k_events;
  return success;
}

// One cycle's 200 received messages over 2,000 indexed chats with the open
// chat at 500 rows (window in front: one chime). Target: at most 1 ms.
void BM_ApplyChatWaitEvents(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const auto& platform = bench.platform;
  const auto& app = bench.app;
  const auto& view = bench.view;
  // Filled once, untimed; later iterations work on the view as the earlier ones left it.
  app->update_entity(view, [](ChatPreview& preview, ViewContext&) {
    preview.online->session = signed_in_session();
    preview.banners_suppressed = true;
    // An empty chime keeps sound output out of the measurement while the notice decision still
    // runs.
    preview.play_chime = [](std::uint8_t, float) {};
    fill_chats(preview);
  });
  std::int64_t after = static_cast<std::int64_t>(k_wait_open_rows);
  for (auto _ : state) {
    state.PauseTiming();
    // Built anew each time because the apply call moves it away.
    ChatWaitOutcome outcome = page_after(after);
    after += static_cast<std::int64_t>(k_events);
    state.ResumeTiming();
    app->update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      // The generation is read from the view at each call, so the result carries the number in
      // force at that moment.
      veska::desktop::chat_preview::direct_chats::apply_chat_wait_result(
          preview, std::move(outcome), preview.online->chat_wait->chat_wait_generation, false, cx);
    });
    state.PauseTiming();
    // Work queued by the update is drained untimed, so it cannot run into the next iteration's
    // figure.
    platform->run_until_idle();
    state.ResumeTiming();
  }
  const ChatPreview& preview = app->read(view);
  // Each page adds 50 messages to the open chat, so without trimming one iteration would leave 550
  // rows; a mismatch reports an error instead of a figure.
  if (preview.chats[0].messages.size() != k_wait_open_rows) state.SkipWithError("the open chat left 500 rows");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_events));
}
BENCHMARK(BM_ApplyChatWaitEvents)->Unit(benchmark::kMicrosecond);

}  // namespace
