// A direct chat's newest history page applied by the signed-in root view:
// 100 messages (50 of them new) arrive over 500 loaded rows, so the rows are
// built, merged over the loaded rows' newest end, held to 500, the list is
// reset and the chat's list row follows the newest message.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_ids.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/quirn/test_platform.hpp"

namespace {

using namespace veska::desktop::chat_preview;
using veska::client_core::dm::HistoryPage;
using veska::client_core::dm::MailboxMessage;
using veska::protocol::Uuid;

// These counts and the page's positions belong together: loaded rows take positions 1 to 500 and
// the page covers 451 to 550, so 50 messages overlap and 50 are new. Changing one means adjusting
// the literals in the benchmark too.
constexpr std::int64_t k_loaded_rows = 500;
constexpr std::int64_t k_page_messages = 100;

using veska::desktop_bench::numbered;

// Even positions are written by numbered(1), the signed-in account, and odd ones by numbered(2),
// the peer, so authors alternate. Position 550 gets id numbered(100550). Positions here are above
// zero, and the result of create is used without a check.
MailboxMessage message_at(std::int64_t position) {
  MailboxMessage message;
  message.position = *veska::protocol::Position::create(position);
  message.message.id = numbered(100'000 + static_cast<std::uint64_t>(position));
  message.message.author_id = numbered(1 + static_cast<std::uint64_t>(position % 2));
  message.message.created_at_ms = 1'797'400'000'000 + position * 347'000;
  message.message.content = "Сообщение номер " + std::to_string(position) + ", немного текста для строки истории.";
  return message;
}

/// The online root view with a session (at an address nothing answers) and
/// one direct chat of 500 loaded rows.
struct SignedInView {
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
  // The rows are kept outside the view as a master copy, from which each iteration restores the
  // chat.
  std::vector<ChatMessage> loaded;

  SignedInView() {
    auto info = veska::client_core::InstanceInfo::deserialize(
        R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","mode":"private"})");
    if (!info) std::abort();
    const veska::client_core::Connection connection{*info, "http://127.0.0.1:9/"};
    veska::client_core::session::IssuedSession issued;
    issued.token = veska::Secret("token");
    // numbered(1) is also the chat's first member and the author of the even positions, so half of
    // the page counts as the account's own messages.
    issued.identity = veska::client_core::session::Identity{numbered(1), info->installation_id,
                                                            info->installation_id, numbered(77), 100};
    auto session = veska::client_core::session::attach_session(connection, std::move(issued));
    if (!session) std::abort();
    NewViewArgs args;
    args.online = true;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
      // The attached session is moved into shared, constant ownership; the local result is not
      // used again.
      preview.online->session = std::make_shared<const veska::client_core::session::Session>(std::move(*session));
      ChatEntry entry;
      // The composer is made for chat 0 before the entry is stored, so the index given here has to
      // be the one the benchmark later uses.
      entry.composer =
          veska::desktop::chat_preview::message_tools::composer::new_composer_input(preview, 0, false, true, cx);
      entry.title = "Пётр";
      entry.direct.emplace();
      entry.direct->first_member = numbered(1);
      entry.direct->second_member = numbered(2);
      preview.chats.push_back(std::move(entry));
      return preview;
    });
    for (std::int64_t position = 1; position <= k_loaded_rows; ++position) {
      ChatMessage row;
      // A loaded row's id is its position, which lets the final check recognise the newest row by
      // its id.
      row.id = static_cast<std::uint64_t>(position);
      row.text = "Сообщение номер " + std::to_string(position);
      loaded.push_back(std::move(row));
    }
  }
};

void BM_ApplyNewestHistoryPage(benchmark::State& state) {
  SignedInView signed_in;
  HistoryPage source;
  // Newest first, as the service answers: positions 550 down to 451.
  for (std::int64_t k = 0; k < k_page_messages; ++k) source.messages.push_back(message_at(550 - k));
  // 451 is the oldest position in the page, so the cursor continues with what lies before it.
  source.next_before = *veska::protocol::Position::create(451);
  for (auto _ : state) {
    // Applying a page consumes it and changes the chat, so both are restored with the timer
    // stopped. Otherwise the second iteration would merge over rows that already reach 550, and
    // the copying would be counted as well.
    state.PauseTiming();
    HistoryPage page = source;
    signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext&) {
      ChatEntry& chat = view.chats[0];
      chat.messages = signed_in.loaded;
      // The list holds one item more than there are rows, 501 here, and is reset together with the
      // rows so that the two agree.
      chat.message_list.reset(chat.messages.size() + 1);
      // Dropping the cursor removes what the previous iteration may have left, so each page meets
      // the same state.
      chat.direct->history_cursor.reset();
    });
    state.ResumeTiming();
    signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext& cx) {
      // The generation is read from the chat at the moment of the call, so the page carries the
      // chat's current one.
      veska::desktop::chat_preview::direct_chats::apply_direct_history_page(
          view, std::move(page), 0, view.chats[0].direct->history_generation, false, cx);
      benchmark::DoNotOptimize(view.chats[0].messages.data());
    });
  }
  // The merge held the 550 rows to the newest 500, up to the page's newest.
  const ChatEntry& chat = signed_in.app->read(signed_in.view).chats[0];
  // The size alone proves nothing, since the chat holds 500 rows before the page as well. The last
  // id tells the cases apart: 500 if nothing was applied, 550 after the merge.
  if (chat.messages.size() != 500 || chat.messages.back().id != 550) state.SkipWithError("the page was not applied");
  // Items are the page's messages, 100 an iteration, so the reported rate does not count the
  // loaded rows they are merged with.
  state.SetItemsProcessed(state.iterations() * k_page_messages);
}
BENCHMARK(BM_ApplyNewestHistoryPage)->Unit(benchmark::kMicrosecond);

}  // namespace
