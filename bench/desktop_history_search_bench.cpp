// The local history search: the hits of an upper-case Cyrillic query over
// 10,000 loaded messages (5–25 words, about 180 bytes each), with the
// attachment lookups of the misses, next to a plain ICU scan that folds the
// case of every message for every query and searches with `indexOf`. On
// this text folding and full lower-casing agree, so both count the same hits.
//
//   BM_PeopleFilter: one keystroke in the conversations search of a signed-in
//     view with 10,000 listed direct chats (50 blocked peers among them): the
//     people search's restart and the chats the panel lists for the text;
//     target at most 1 ms on one core.

#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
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

void BM_PeopleFilter(benchmark::State& state) {
  using veska::desktop_bench::numbered;
  auto clock = veska::runtime::TestClock::create();
  auto platform = std::make_shared<veska::quirn::TestPlatform>(clock);
  auto app = veska::quirn::App::create(platform);
  constexpr std::uint64_t k_chats = 10'000;
  const auto view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
    NewViewArgs args;
    args.online = true;
    args.online_setup.runtime_options.name = "veska-bench-net";
    args.online_setup.runtime_options.clock = clock;
    args.online_setup.http_options.clock = clock;
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint{}, "UTC");
    ChatPreview v = ChatPreview::new_view(std::move(args), cx);
    v.online->session = veska::desktop_bench::signed_in_session();
    v.chats.reserve(k_chats);
    for (std::uint64_t n = 0; n < k_chats; ++n) {
      ChatEntry entry;
      entry.title = "Собеседник " + std::to_string(n);
      DirectChat& direct = entry.direct.emplace();
      direct.first_member = veska::desktop_bench::k_own;
      direct.second_member = numbered(10'000 + n);
      direct.username = "user_" + std::to_string(n);
      v.chats.push_back(std::move(entry));
      if (n % 200 == 0) v.direct_chats.blocked_peers.emplace(numbered(10'000 + n), direct.username);
    }
    return v;
  });
  // Typing and taking back the last letter in turn: "user_12" ↔ "user_123".
  // The field's change restarts the people search through the view's own
  // subscription, as a key in the window does.
  bool longer = false;
  std::size_t listed = 0;
  std::uint64_t restarts = 0;
  const std::uint64_t generation_before = app->read(view).direct_chats.people_search_generation;
  for (auto _ : state) {
    longer = !longer;
    const std::string text = longer ? "user_123" : "user_12";
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*v.chat_search_input, [&](veska::ui::TextInput& input, veska::ui::TextInput::Cx& icx) {
        input.set_text(text, veska::ui::InputWindow{}, icx);
      });
    });
    listed = message_tools::search::chat_search_matches(app->read(view), text, MatchOrder::ChatIndex).chats.size();
    benchmark::DoNotOptimize(listed);
    ++restarts;
  }
  if (app->read(view).direct_chats.people_search_generation - generation_before != restarts)
    state.SkipWithError("a keystroke did not restart the people search exactly once");
  // "user_12" lists 12, 120–129 and 1200–1299 but the blocked 1200 (110);
  // "user_123", 123 and 1230–1239 (11).
  if (listed != 110 && listed != 11) state.SkipWithError("unexpected matches");
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_PeopleFilter)->Unit(benchmark::kMicrosecond);

}  // namespace
