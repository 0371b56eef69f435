// Typing into a long composer draft: 1,000 characters typed one at a time at
// the end of a 15 KiB multi-line draft carrying 32 formatting spans, each
// keystroke a full edit (normalisation, span splice, undo snapshot). The
// target is at most 20 µs per keystroke on one core.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "veska/protocol/draft.hpp"

namespace {

using veska::protocol::DraftLines;
using veska::protocol::DraftText;
using veska::protocol::FormatStyle;
using veska::protocol::RecordUndo;
using veska::protocol::TextFormat;

constexpr std::size_t k_draft_bytes = 15 * 1024;
constexpr int k_keystrokes = 1000;

DraftText long_draft() {
  // Lines of Russian and English words, so the text holds two-byte letters,
  // line breaks and spans that the typing end reaches.
  std::string text;
  const std::string line = "Привет, это длинный черновик with some English words too.\n";
  while (text.size() + line.size() <= k_draft_bytes) text += line;
  DraftText draft(std::nullopt, DraftLines::Multi);
  (void)draft.set_text(text);
  std::vector<TextFormat> spans;
  const std::size_t lines = text.size() / line.size();
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t start = (i * lines / 32) * line.size();
    const auto kind = i % 4 == 0 ? FormatStyle::Kind::Quote : FormatStyle::Kind::Bold;
    spans.push_back(TextFormat{start, start + 12, FormatStyle{kind, {}}});
  }
  // The last span ends where typing happens, as a quote being extended.
  spans.back() = TextFormat{text.size() - line.size(), text.size(), FormatStyle{FormatStyle::Kind::Quote, {}}};
  if (!draft.set_spans(std::move(spans), RecordUndo::No)) std::abort();
  return draft;
}

void BM_DraftTyping(benchmark::State& state) {
  const DraftText start = long_draft();
  // ASCII keystrokes, so 1,000 of them stay below the 16,384-byte ceiling.
  const std::string typed = "typing a few more words ";
  for (auto _ : state) {
    state.PauseTiming();
    DraftText draft = start;
    state.ResumeTiming();
    std::size_t next = 0;
    for (int i = 0; i < k_keystrokes; ++i) {
      const std::size_t end = draft.text().size();
      auto edit = draft.replace_range(end, end, std::string_view(typed).substr(next, 1));
      if (!edit || !*edit) std::abort();
      next = (next + 1) % typed.size();
    }
    benchmark::DoNotOptimize(draft.text().data());
  }
  state.SetItemsProcessed(state.iterations() * k_keystrokes);
  state.counters["per_keystroke"] = benchmark::Counter(
      static_cast<double>(state.iterations() * k_keystrokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DraftTyping)->Unit(benchmark::kMillisecond);

}  // namespace
