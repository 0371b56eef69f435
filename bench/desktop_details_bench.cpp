// The message details of a long chat applied by the signed-in root view
// (1,000 records onto 1,000 rows, 50 decoded pictures carried over from the
// previous details), and the prefetch order over 10,000 chats.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/test_platform.hpp"

namespace {

using namespace veska::desktop::chat_preview;
using veska::client_core::message_actions::Decorations;
using veska::protocol::Uuid;

// Times apply_message_details and history_prefetch_order against a headless signed-in view that
// DetailsView builds. Ids come from a kind and a number through details_id, so rows, records and
// cached entries made in separate places agree without being passed around. Both benchmarks fill
// the view through update_entity outside the measured call. After the loop they check the outcome
// and report a wrong one with SkipWithError, so a call that did no work can't pass as a fast one.
constexpr std::uint64_t k_rows = 1000;
// Must stay at or below k_rows: pictures go to the first rows, and the closing check looks up the
// row with this number.
constexpr std::uint64_t k_pictures = 50;
// Includes the chat that DetailsView has already opened, so the prefetch benchmark adds one fewer.
constexpr std::size_t k_chats = 10'000;

// The kind goes in the first byte and n, big-endian, in the last eight: n = 1000 ends in the bytes
// 03 E8. Equal arguments give equal ids, and a different kind keeps equal numbers apart.
Uuid details_id(std::uint64_t kind, std::uint64_t n) {
  Uuid::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(kind);
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return Uuid(bytes);
}

/// The online root view with a session (at an address nothing answers),
/// the batch details announced by its server, and one open direct chat.
struct DetailsView {
  // Declared before the app, which is created from it; the members are also destroyed in reverse
  // order, the view handle first.
  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;

  DetailsView() {
    auto info = veska::client_core::InstanceInfo::deserialize(
        R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","mode":"private"})");
    if (!info) std::abort();
    const veska::client_core::Connection connection{*info, "http://127.0.0.1:9/"};
    veska::client_core::session::IssuedSession issued;
    issued.token = veska::Secret("token");
    issued.identity = veska::client_core::session::Identity{details_id(0, 1), info->installation_id,
                                                            info->installation_id, details_id(0, 77), 100};
    auto session = veska::client_core::session::attach_session(connection, std::move(issued));
    if (!session) std::abort();
    // A fixed time and zone keep the view's local clock independent of the machine running the
    // benchmark.
    NewViewArgs args;
    args.online = true;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
      // The session has to be in place before the next line, which reads its account key to mark
      // the batch details as supported for that account.
      preview.online->session = std::make_shared<const veska::client_core::session::Session>(std::move(*session));
      preview.message_tools->capability_sets.batch_details.insert(preview.online->session->account_key());
      preview.chats.clear();
      ChatEntry entry;
      entry.composer =
          veska::desktop::chat_preview::message_tools::composer::new_composer_input(preview, 0, false, true, cx);
      entry.direct.emplace();
      // The same id as in the session's identity above, which makes the signed-in account one of
      // the chat's two members.
      entry.direct->first_member = details_id(0, 1);
      entry.direct->second_member = details_id(0, 2);
      preview.chats.push_back(std::move(entry));
      preview.selected_chat = 0;
      return preview;
    });
  }
};

// The id depends on n alone, so the attachment put into the old cache entry and the one in the new
// record for row n are the same attachment.
veska::client_core::dm::Attachment picture_of(std::uint64_t n) {
  veska::client_core::dm::Attachment attachment;
  attachment.id = details_id(3, n);
  attachment.name = "photo.png";
  attachment.media_type = "image/png";
  attachment.thumbnail = true;
  attachment.inline_image = true;
  return attachment;
}

// Rows and source records are built once; before each timed call the cache is put back to its 50
// old entries, so no iteration starts from the result of the one before.
void BM_ApplyMessageDetails(benchmark::State& state) {
  DetailsView signed_in;
  std::vector<Decorations> source;
  signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext&) {
    ChatEntry& chat = view.chats[0];
    for (std::uint64_t position = 1; position <= k_rows; ++position) {
      ChatMessage row;
      row.id = position;
      row.server_id = details_id(1, position);
      row.text = "Сообщение номер " + std::to_string(position);
      Decorations record;
      // Ties the record to its row by server id, and has to be read before the row is moved into
      // the chat on the next line.
      record.id = row.server_id;
      chat.messages.push_back(std::move(row));
      record.position = *veska::protocol::Position::create(static_cast<std::int64_t>(position));
      record.edited = position % 3 == 0;
      record.reactions.push_back({"👍", 2, position % 2 == 0, {}});
      if (position <= k_pictures) record.attachments.push_back(picture_of(position));
      source.push_back(std::move(record));
    }
    // One list item more than there are messages: 1,001 for 1,000 rows.
    chat.message_list.reset(chat.messages.size() + 1);
  });
  // All old entries share this one pointer. The check at the end compares pointers, so the bytes
  // needn't be a real picture.
  auto picture = std::make_shared<const veska::quirn::ImageSource>(veska::quirn::ImageSource::from_bytes({1, 2, 3}));
  for (auto _ : state) {
    state.PauseTiming();
    // The timed call consumes its records, so it gets a fresh copy, made while the timer is
    // stopped.
    std::vector<Decorations> records = source;
    signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext&) {
      auto& cache = view.message_tools->loaded_messages;
      cache.clear();
      for (std::uint64_t n = 1; n <= k_pictures; ++n) {
        LoadedMessage old;
        old.first_attachment = AttachmentItem::from_attachment(picture_of(n));
        old.first_attachment->picture = picture;
        // Keyed by chat index and message id; the ids run from 1, so these are the rows whose
        // records carry a picture.
        cache[{0, n}] = std::move(old);
      }
    });
    state.ResumeTiming();
    signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext& cx) {
      veska::desktop::chat_preview::message_tools::server::apply_message_details(view, 0, std::move(records), cx);
      benchmark::DoNotOptimize(view.message_tools->loaded_messages.size());
    });
  }
  const auto& cache = signed_in.app->read(signed_in.view).message_tools->loaded_messages;
  // A full cache shows that every row got an entry, and the same pointer on row 50 shows that the
  // old picture was kept and not replaced.
  if (cache.size() != k_rows || cache.at({0, k_pictures}).first_attachment->picture != picture) {
    state.SkipWithError("the details were not applied");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_rows));
}
BENCHMARK(BM_ApplyMessageDetails)->Unit(benchmark::kMicrosecond);

void BM_HistoryPrefetchOrder(benchmark::State& state) {
  DetailsView signed_in;
  signed_in.app->update_entity(signed_in.view, [&](ChatPreview& view, ViewContext&) {
    for (std::size_t i = 1; i < k_chats; ++i) {
      ChatEntry entry;
      entry.direct.emplace();
      entry.direct->first_member = details_id(0, 1);
      entry.direct->second_member = details_id(2, i);
      // Scrambles the ids so the chats aren't already in order: i = 1 gives 7919, i = 13 gives
      // 2947. 7919 shares no factor with 100,000, so no two chats get the same id.
      entry.direct->last_message_id = static_cast<std::int64_t>((i * 7919) % 100'000);
      view.chats.push_back(std::move(entry));
    }
  });
  // The order is computed from a const view, so all iterations see the same chats and nothing has
  // to be reset between them.
  const ChatPreview& view = signed_in.app->read(signed_in.view);
  std::size_t listed = 0;
  for (auto _ : state) {
    std::vector<PrefetchTarget> order =
        veska::desktop::chat_preview::message_tools::server::history_prefetch_order(view);
    listed = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  if (listed != 33) state.SkipWithError("the prefetch order is not the open chat and 32 others");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k_chats));
}
BENCHMARK(BM_HistoryPrefetchOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
