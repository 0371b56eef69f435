// A server text room's chat on the online root view (headless platform, test
// clock):
//   BM_ApplyRoomHistoryPage: a newest page of 100 messages overlapping a
//     500-row room chat by 60 rows, applied by `apply_room_history_page`
//     with the mention scan (every new row is read for the user's name);
//     target at most 0.5 ms on one core. Making the page and restoring the
//     rows are left out of the timing.
//   BM_RoomMessageRows: 500 room messages turned into rows with local-time
//     labels by `room_message_rows`; target at most 0.3 ms.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"

namespace {

using veska::client_core::communities::History;
using veska::client_core::communities::RoomMessage;
using veska::desktop::chat_preview::ChatMessage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::CommunityEntry;
using veska::desktop::chat_preview::MemberEntry;
using veska::desktop::chat_preview::RoomEntry;
using veska::desktop::chat_preview::RoomServer;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop_bench::numbered;

// The position alone determines every field, so building the same position twice gives the same
// message id. That lets a page repeat rows the chat already holds: position 441 has id number
// 1,000,441 and author number 10 (441 % 7 = 0) both times.
RoomMessage message_at(std::int64_t position) {
  RoomMessage message;
  message.id = numbered(1'000'000 + static_cast<std::uint64_t>(position));
  message.room_id = numbered(500);
  message.author_id = numbered(10 + static_cast<std::uint64_t>(position % 7));
  message.position = veska::protocol::Position::create(position).value();
  message.content = "Сообщение номер " + std::to_string(position) + " о делах на неделе, без упоминаний";
  // Neighbouring positions lie one minute apart, so time order follows position order and 500
  // messages span 499 minutes.
  message.created_at_ms = 1'766'000'000'000 + position * 60'000;
  return message;
}

// The numbers 10 to 16 match the authors `message_at` picks with `position % 7`. Change both
// together, or some messages will have an author outside this list.
std::vector<MemberEntry> members() {
  std::vector<MemberEntry> out;
  for (std::uint64_t n = 0; n < 7; ++n) {
    MemberEntry& member = out.emplace_back();
    member.display_name = "Участник " + std::to_string(n);
    member.account_id = numbered(10 + n);
  }
  return out;
}

// The setup runs once and keeps its 500 finished rows in `shown`, outside the view. Each pass puts
// them back untimed, then times one page being applied.
void BM_ApplyRoomHistoryPage(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  std::vector<ChatMessage> shown;
  std::size_t chat = 0;
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    // The session must be set first: the community's key and the account id for the rows are read
    // from it below.
    view.online->session = veska::desktop_bench::signed_in_session();
    view.online->community_session = view.online->session;
    CommunityEntry community;
    community.server_key = view.online->session->account_key();
    community.community_id = numbered(400);
    community.name = "Клуб";
    community.members = members();
    view.communities.push_back(std::move(community));
    // The community is already in the view here because it is addressed by index. The returned
    // chat index links the room, its rows and the restore in the loop.
    chat = veska::desktop::chat_preview::communities::add_room_chat(view, view.communities.size() - 1, 0, "общий", true,
                                                                    cx);
    RoomEntry room;
    room.server = RoomServer::Text;
    // The same number as the `room_id` in `message_at`, so the messages belong to this room.
    room.room_id = numbered(500);
    room.server_room = room.room_id.to_string();
    room.chat_index = chat;
    room.history.emplace();
    view.communities.back().rooms.push_back(std::move(room));
    // 500 rows at positions 1 … 500; the page brings 441 … 540.
    std::vector<RoomMessage> loaded;
    for (std::int64_t n = 1; n <= 500; ++n) loaded.push_back(message_at(n));
    shown = veska::desktop::chat_preview::communities::room_message_rows(
        std::move(loaded), chat, nullptr, view.online->session->account_id(), view.communities.back().members,
        *view.local_clock);
  });
  for (auto _ : state) {
    state.PauseTiming();
    // The page is moved into the call below, so each pass needs a new one. Positions 441 to 500
    // repeat shown rows and 501 to 540 are new.
    History page;
    for (std::int64_t n = 441; n <= 540; ++n) page.items.push_back(message_at(n));
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext&) {
      // A copy, so `shown` survives for the next pass. Without the restore, later passes would
      // start from rows the previous page had already changed.
      view.chats[chat].messages = shown;
      // The list counts one item more than the messages, 501 for 500 rows, and is reset along with
      // them to stay in step.
      view.chats[chat].message_list.reset(shown.size() + 1);
    });
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      veska::desktop::chat_preview::communities::apply_room_history_page(view, view.communities.size() - 1, 0,
                                                                         std::move(page), false, false, cx);
    });
  }
  benchmark::DoNotOptimize(bench.app->read(bench.view).chats[chat].messages.size());
}
BENCHMARK(BM_ApplyRoomHistoryPage)->Unit(benchmark::kMicrosecond);

void BM_RoomMessageRows(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const auto clock = bench.app->read(bench.view).local_clock;
  const std::vector<MemberEntry> people = members();
  std::vector<RoomMessage> messages;
  for (std::int64_t n = 1; n <= 500; ++n) messages.push_back(message_at(n));
  for (auto _ : state) {
    // The conversion consumes its input, so each pass gets its own copy, made off the clock.
    state.PauseTiming();
    std::vector<RoomMessage> page = messages;
    state.ResumeTiming();
    // The account number 1 is none of the authors 10 to 16. `rows` is destroyed at the end of the
    // pass while the clock runs, so freeing the rows is part of the measured time.
    auto rows = veska::desktop::chat_preview::communities::room_message_rows(std::move(page), 3, nullptr,
                                                                              numbered(1), people, *clock);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_RoomMessageRows)->Unit(benchmark::kMicrosecond);

}  // namespace
