// The local history search: the hits of an upper-case Cyrillic query over
// 10,000 loaded messages (5–25 words, about 180 bytes each), with the
// attachment lookups of the misses, next to a plain ICU scan that folds the
// case of every message for every query and searches with `indexOf`. On
// this text folding and full lower-casing agree, so both count the same hits.

#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_platform.hpp"

namespace {

using namespace veska::desktop::chat_preview;

constexpr std::size_t k_messages = 10'000;
constexpr std::string_view k_query = "ВСТРЕЧУ";

/// Deterministic Cyrillic text: 5–25 words, one in 97 holds the query's word.
std::vector<std::string> message_texts() {
  static const char* const words[] = {"привет", "сегодня", "завтра", "работа", "проект", "отчёт", "документ",
                                      "вечером", "утром", "позвони", "напиши", "посмотри", "пожалуйста", "спасибо",
                                      "команда", "задача", "обсудим", "ссылка", "файл", "новости"};
  std::vector<std::string> texts(k_messages);
  std::uint64_t seed = 42;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t count = 5 + i % 21;
    for (std::size_t w = 0; w < count; ++w) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      if (!texts[i].empty()) texts[i] += ' ';
      texts[i] += words[(seed >> 33) % std::size(words)];
    }
    if (i % 97 == 0) texts[i] += " перенесём встречу";
  }
  return texts;
}

/// A local-example view whose chat 1 holds the texts; every tenth message
/// has an attachment, so misses look their names up.
struct SearchView {
  SearchView() {
    view = app->new_entity<ChatPreview>([](ViewContext& cx) {
      NewViewArgs args;
      args.local_clock = LocalClock::fixed(LocalClock::TimePoint{}, "UTC");
      return ChatPreview::new_view(std::move(args), cx);
    });
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      veska::desktop::chat_preview::reading::select_chat(v, 1, cx);
      std::vector<ChatMessage> messages;
      const std::vector<std::string> texts = message_texts();
      for (std::size_t i = 0; i < texts.size(); ++i) {
        ChatMessage message;
        message.id = i + 1;
        message.text = texts[i];
        messages.push_back(std::move(message));
        if (i % 10 == 0) {
          AttachmentItem item;
          item.name = "Документ " + std::to_string(i) + ".pdf";
          v.message_tools->loaded_messages[{1, i + 1}].first_attachment = item;
        }
      }
      v.chats[1].messages = std::move(messages);
      veska::desktop::chat_preview::message_tools::search::open_history_search(v, 1, cx);
      cx.update_entity(v.message_tools->find_in_chat_input, [](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
        input.replace_text_quietly(k_query, icx);
      });
    });
  }
  std::size_t hits() {
    return app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      return veska::desktop::chat_preview::message_tools::search::history_search_hits(v, 1, cx.app()).size();
    });
  }

  std::shared_ptr<veska::quirn::TestPlatform> platform = std::make_shared<veska::quirn::TestPlatform>();
  std::shared_ptr<veska::quirn::App> app = veska::quirn::App::create(platform);
  veska::quirn::Entity<ChatPreview> view;
};

void BM_LocalHistorySearch_veska(benchmark::State& state) {
  SearchView search;
  std::size_t found = search.hits();  // the lowered texts are made once, as when messages are stored
  for (auto _ : state) {
    found = search.hits();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK(BM_LocalHistorySearch_veska)->Name("BM_LocalHistorySearch/veska")->Unit(benchmark::kMillisecond);

void BM_LocalHistorySearch_icu_scan(benchmark::State& state) {
  const std::vector<std::string> texts = message_texts();
  std::size_t found = 0;
  for (auto _ : state) {
    const icu::UnicodeString query = icu::UnicodeString::fromUTF8(std::string(k_query)).foldCase();
    found = 0;
    for (const std::string& text : texts) {
      if (icu::UnicodeString::fromUTF8(text).foldCase().indexOf(query) >= 0) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK(BM_LocalHistorySearch_icu_scan)->Name("BM_LocalHistorySearch/icu_scan")->Unit(benchmark::kMillisecond);

}  // namespace
