// The media library's local reload over a loaded history of 20 chats × 500
// messages (a third with attachments, a fifth with links): gathering the
// photos or the links and sorting them, and the client's own counts of the
// same history.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"

namespace {

using namespace veska::desktop::chat_preview;
using namespace veska::desktop::chat_preview::media::library;

constexpr std::size_t k_chats = 20;
constexpr std::size_t k_messages = 500;

struct History {
  std::vector<std::unique_ptr<AttachmentItem>> attachments;
  std::vector<std::string> texts;
  std::vector<std::vector<LoadedLibraryMessage>> chats;
};

const History& history() {
  static const History built = [] {
    History out;
    out.texts.reserve(k_chats * k_messages);
    const char* names[] = {"photo.jpg", "report.pdf", "song.mp3", "trip.mov"};
    for (std::size_t chat = 0; chat < k_chats; ++chat) {
      std::vector<LoadedLibraryMessage> messages;
      for (std::size_t i = 0; i < k_messages; ++i) {
        std::string text = "сообщение номер " + std::to_string(i) + " о чём-то обычном";
        if (i % 5 == 0) text += " смотри https://example.org/page/" + std::to_string(i) + ", там всё";
        out.texts.push_back(std::move(text));
        LoadedLibraryMessage message{i + 1, 1'700'000'000'000 + static_cast<std::int64_t>((i * 37 + chat * 11) % 9000) * 60'000,
                                     out.texts.back(), {}};
        if (i % 3 == 0) {
          auto item = std::make_unique<AttachmentItem>();
          item->name = names[(i / 3) % 4];
          item->inline_media = item->name == "photo.jpg";
          item->video = item->name == "trip.mov";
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

void reload(benchmark::State& state, LibraryKind kind) {
  const History& loaded = history();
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
  const History& loaded = history();
  for (auto _ : state) {
    Counts counts;
    for (const auto& chat : loaded.chats) {
      for (const LoadedLibraryMessage& message : chat) count_loaded_message(counts, message);
    }
    benchmark::DoNotOptimize(counts);
  }
}

}  // namespace

BENCHMARK(BM_LibraryReload_photos)->Name("BM_LibraryReload/photos")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryReload_links)->Name("BM_LibraryReload/links")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaCounts)->Unit(benchmark::kMicrosecond);
