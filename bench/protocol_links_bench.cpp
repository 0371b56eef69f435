// Finding links in a 1 MB text of Russian and English words with 2,000 links
// in the forms people write them: bare, in parentheses or guillemets, behind
// punctuation, with Cyrillic hosts and paths.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"

namespace {

// Builds one text of just over 1 MiB from random words and links, then times two ways of finding
// the links in it: a single call that returns them together, and a cursor fed word by word. Both
// benchmarks read the same static string, built on first use and outside the timed loops, so their
// byte rates can be compared directly. Each also reports how many links it found, which shows a
// difference in results beside the times.
constexpr std::size_t k_text_bytes = 1 << 20;
constexpr std::size_t k_links = 2000;

const std::string& mixed_text() {
  static const std::string text = [] {
    constexpr std::string_view words[] = {
        "привет",  "сообщение", "ссылка",   "посмотри", "сервер", "сегодня", "и",     "в",      "на",
        "что",     "это",       "документ", "встреча",  "завтра", "the",     "link",  "review", "please",
        "commit",  "build",     "release",  "notes",    "ok",     "да,",     "нет.",  "(см.",   "выше)",
        "«цитата»", "—",        "2024",     "v1.2.3",   "e-mail", "user@example.com", "www.example.com",
    };
    constexpr std::string_view links[] = {
        "https://example.com/docs/page",     "(https://veska.example/m/room/1)", "«https://пример.рф/путь»,",
        "http://127.0.0.1:8080/api?x=1.",    "https://ru.wikipedia.org/wiki/Foo_(bar)",
        "\"https://a.example/?q=поиск#top\"", "https://github.com/org/repo/pull/42!",
    };
    constexpr std::string_view separators[] = {" ", " ", " ", " ", "\n", ", ", "\xC2\xA0"};
    // With a fixed seed and plain modulo, each run and each standard library produces the same
    // text; the results of a library distribution could differ.
    std::mt19937 random(20240611);
    std::string out;
    // The loop checks the size before adding a word or link, so the text can end a little past
    // k_text_bytes; the spare 256 bytes hold that overshoot without a reallocation.
    out.reserve(k_text_bytes + 256);
    // 1,048,576 / 2,000 gives 524, so links fall due at 262, 786 and so on up to 1,047,738, early
    // enough for all 2,000 to be placed.
    const std::size_t spacing = k_text_bytes / k_links;
    std::size_t next_link_at = spacing / 2;
    std::size_t placed = 0;
    while (out.size() < k_text_bytes) {
      if (out.size() >= next_link_at && placed < k_links) {
        out += links[random() % std::size(links)];
        ++placed;
        next_link_at += spacing;
      } else {
        out += words[random() % std::size(words)];
      }
      out += separators[random() % std::size(separators)];
    }
    return out;
  }();
  return text;
}

void BM_FindLinks(benchmark::State& state) {
  const std::string& text = mixed_text();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto links = veska::protocol::find_links(text);
    found = links.size();
    benchmark::DoNotOptimize(links.data());
  }
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLinks)->Unit(benchmark::kMillisecond);

// The same text handed word by word to `next_link`, as a caller that splits
// the words itself does.
void BM_FindLinksWordByWord(benchmark::State& state) {
  const std::string& text = mixed_text();
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter holds one pass's links and not their sum.
    found = 0;
    veska::protocol::LinkCursor cursor{text, 0};
    std::size_t position = 0;
    while (auto word = veska::protocol::next_word(text, position)) {
      found += veska::protocol::next_link(cursor, *word).has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindLinksWordByWord)->Unit(benchmark::kMillisecond);

}  // namespace
