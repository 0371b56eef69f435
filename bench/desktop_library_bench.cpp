// The media library's local reload over a loaded history of 20 chats × 500
// messages (a third with attachments, a fifth with links): gathering the
// photos or the links and sorting them (targets 1 ms and 5 ms), and the
// client's own counts of the same history (5 ms). BM_LibraryPanelFrame: one
// whole 1280×800 frame of the local example with the favourites' library of
// 200 photos open at zoom 4 in monthly groups (Linux text system); target
// at most 2 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"

namespace {

using namespace veska::desktop::chat_preview;
using namespace veska::desktop::chat_preview::media::library;

constexpr std::size_t k_chats = 20;
constexpr std::size_t k_messages = 500;

// Owns everything the messages refer to. Attachments are held by pointer so their addresses
// survive growth of the vector, and the struct has to live as long as its chats are read.
struct LibraryHistory {
  std::vector<std::unique_ptr<AttachmentItem>> attachments;
  std::vector<std::string> texts;
  std::vector<std::vector<LoadedLibraryMessage>> chats;
};

// Built once on first use and only read afterwards, so the reload and count benchmarks work on the
// same 10,000 messages.
const LibraryHistory& history() {
  static const LibraryHistory built = [] {
    LibraryHistory out;
    // Reserving the full count means no push moves the strings, so anything a message refers to in
    // texts.back() stays in place.
    out.texts.reserve(k_chats * k_messages);
    const char* names[] = {"photo.jpg", "report.pdf", "song.mp3", "trip.mov"};
    for (std::size_t chat = 0; chat < k_chats; ++chat) {
      std::vector<LoadedLibraryMessage> messages;
      for (std::size_t i = 0; i < k_messages; ++i) {
        std::string text = "сообщение номер " + std::to_string(i) + " о чём-то обычном";
        if (i % 5 == 0) text += " смотри https://example.org/page/" + std::to_string(i) + ", там всё";
        out.texts.push_back(std::move(text));
        // Ids restart at 1 in each chat, so only chat and id together are unique. Times wrap after
        // 9,000 minutes: in chat 0, message 243 lies at minute 8,991 and message 244 at 9,028 -
        // 9,000 = 28. Chats are also shifted by 11 minutes each, so the gathered items arrive
        // unsorted and the sort has real work.
        LoadedLibraryMessage message{i + 1, 1'700'000'000'000 + static_cast<std::int64_t>((i * 37 + chat * 11) % 9000) * 60'000,
                                     out.texts.back(), {}};
        if (i % 3 == 0) {
          auto item = std::make_unique<AttachmentItem>();
          // Dividing by 3 first makes the names rotate: messages 0, 3, 6 and 9 get the photo, the
          // report, the song and the video, and 12 the photo again. That gives 167 attachments a
          // chat, 42 of them photos.
          item->name = names[(i / 3) % 4];
          item->inline_media = item->name == "photo.jpg";
          item->video = item->name == "trip.mov";
          // The raw pointer is taken before ownership moves to the vector; the item itself stays
          // where it is.
          message.attachments.push_back(item.get());
          out.attachments.push_back(std::move(item));
        }
        messages.push_back(std::move(message));
      }
      out.chats.push_back(std::move(messages));
    }
    return out;
  }();
  return built;
}

// The history is fetched before the loop, so building it is not timed. Each iteration starts with
// an empty list, gathers all chats and sorts once at the end, which means the list's growth is
// part of the result.
void reload(benchmark::State& state, LibraryKind kind) {
  const LibraryHistory& loaded = history();
  for (auto _ : state) {
    std::vector<MediaLibraryItem> items;
    for (std::size_t chat = 0; chat < loaded.chats.size(); ++chat) {
      gather_local_items(items, kind, chat, loaded.chats[chat], LibraryTimeBound{}, "");
    }
    sort_library_items(items);
    benchmark::DoNotOptimize(items.data());
  }
}

void BM_LibraryReload_photos(benchmark::State& state) { reload(state, LibraryKind::Photos); }
void BM_LibraryReload_links(benchmark::State& state) { reload(state, LibraryKind::Links); }

void BM_MediaCounts(benchmark::State& state) {
  const LibraryHistory& loaded = history();
  for (auto _ : state) {
    // Fresh counts each time keep totals from adding up across iterations.
    Counts counts;
    for (const auto& chat : loaded.chats) {
      for (const LoadedLibraryMessage& message : chat) count_loaded_message(counts, message);
    }
    benchmark::DoNotOptimize(counts);
  }
}

void BM_LibraryPanelFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow screen;
  auto& window = *screen.window;
  bool shown = false;
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    if (!v.message_tools) std::abort();
    // The same index serves as message owner, attachment key, panel chat and library scope below,
    // so a local example without a favourites chat aborts.
    std::size_t chat = 0;
    while (chat < v.chats.size() && !v.chats[chat].favourites) ++chat;
    if (chat == v.chats.size()) std::abort();
    // 200 photos, 20 a month over ten months.
    for (std::uint64_t n = 0; n < 200; ++n) {
      ChatMessage message;
      message.id = 50'000 + n;
      // A step of 131,000 s is about 36 hours, so 20 photos cover about 30 days and all 200 about
      // 302 days, enough to fill many monthly groups.
      message.created_at_ms = 1'706'700'000'000 + static_cast<std::int64_t>(n) * 131'000'000;
      v.chats[chat].messages.push_back(message);
      LoadedMessage loaded;
      AttachmentItem photo;
      photo.name = "фото-" + std::to_string(n) + ".jpg";
      photo.inline_media = true;
      photo.size = 1'500'000;
      loaded.first_attachment = photo;
      // The attachment is found by chat index and message id, so both must equal those of the
      // message just added.
      v.message_tools->loaded_messages[{chat, message.id}] = loaded;
    }
    v.message_tools->side_panel = true;
    v.message_tools->side_panel_chat = chat;
    // Opened only after the photos are in place; the check below confirms that all 200 were
    // listed.
    open_media_library(v, LibraryScope{0, chat, 0}, LibraryKind::Photos, nullptr, cx);
    // The zoom is not set here, so testing for 4 makes a changed starting zoom stop the benchmark
    // instead of quietly timing another layout.
    shown = media_library_shown(v) && v.message_tools->media_library->main->paging.items.size() == 200 &&
            v.message_tools->media_library->main->zoom == 4;
    cx.notify();
  });
  if (!shown) std::abort();
  window.run_until_idle();
  window.draw();
  // The trailing space keeps group 90 or the like from matching. The dump is read before recording
  // is turned off.
  if (window.dump().find("#library-group-9 ") == std::string::npos) std::abort();
  window.window().element_context().set_recording(false);
  for (auto _ : state) {
    // The empty update only marks the view as changed, so that each timed draw has a view to
    // render again.
    screen.app->update_entity(screen.view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    window.draw();
  }
}

}  // namespace

BENCHMARK(BM_LibraryPanelFrame)->Unit(benchmark::kMicrosecond);
// The shared name prefix lets one benchmark filter select both reloads.
BENCHMARK(BM_LibraryReload_photos)->Name("BM_LibraryReload/photos")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryReload_links)->Name("BM_LibraryReload/links")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaCounts)->Unit(benchmark::kMicrosecond);
