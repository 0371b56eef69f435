// The chat screens' message rows: 500 rows built from a direct history page
// (labels and dates through the zone tables), an older page of 500 merged in
// front of 500 loaded rows, and the previews of 10,000 favourites texts.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench_ids.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/protocol/permalink.hpp"

namespace {

using namespace veska::desktop::chat_preview;
using veska::client_core::dm::MailboxMessage;
using veska::protocol::Uuid;

constexpr std::size_t k_page_rows = 500;
constexpr std::string_view k_bench_site_origin = "https://veska.example";

using veska::desktop_bench::numbered;

// A page of two people talking over two days, a message every few minutes.
std::vector<MailboxMessage> history_page() {
  std::vector<MailboxMessage> page(k_page_rows);
  for (std::size_t k = 0; k < page.size(); ++k) {
    page[k].position = *veska::protocol::Position::create(static_cast<std::int64_t>(10'000 + k));
    auto& message = page[k].message;
    message.id = numbered(100'000 + k);
    message.author_id = numbered(1 + k % 2);
    message.created_at_ms = 1'797'400'000'000 + static_cast<std::int64_t>(k) * 347'000;
    message.content = "Сообщение номер " + std::to_string(k) + ", немного текста для строки истории.";
    if (k % 7 == 0) message.attachments.push_back(numbered(9));
  }
  return page;
}

void BM_BuildMessageRows(benchmark::State& state) {
  const auto clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
  const chat_rules::RowNames names{numbered(1), "Анна", "Пётр"};
  const std::vector<MailboxMessage> source = history_page();
  std::vector<ChatMessage> rows;
  rows.reserve(k_page_rows);
  std::vector<MailboxMessage> page;
  for (auto _ : state) {
    state.PauseTiming();
    page = source;
    rows.clear();
    state.ResumeTiming();
    for (auto& message : page) rows.push_back(chat_rules::build_message_row(std::move(message), names, *clock));
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_page_rows));
}
BENCHMARK(BM_BuildMessageRows)->Unit(benchmark::kMicrosecond);

std::vector<ChatMessage> rows_from_position(std::uint64_t first) {
  std::vector<ChatMessage> rows(k_page_rows);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    rows[k].id = first + k;
    rows[k].text = "Сообщение номер " + std::to_string(first + k) + ", немного текста для строки истории.";
    rows[k].time_label = "12:34";
    rows[k].author = "Пётр";
  }
  return rows;
}

void BM_MergeOlderRows(benchmark::State& state) {
  const std::vector<ChatMessage> loaded = rows_from_position(10'000);
  const std::vector<ChatMessage> older = rows_from_position(9'500);
  // Declared outside the loop so that the previous round's rows are
  // released while the timer is paused.
  std::vector<ChatMessage> rows;
  std::vector<ChatMessage> page;
  for (auto _ : state) {
    state.PauseTiming();
    rows = loaded;
    page = older;
    state.ResumeTiming();
    const auto result = chat_rules::merge_older_rows(std::move(page), rows, 9'499);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_MergeOlderRows)->Unit(benchmark::kMicrosecond);

// Saved links with and without captions, saved attachments, cut excerpts and
// plain notes, as a favourites chat holds them.
std::vector<std::string> favourites_texts() {
  const std::string direct = veska::protocol::message_link_url(
      k_bench_site_origin, *veska::protocol::DmKey::create(numbered(1), numbered(2)), numbered(3));
  const std::string room = veska::protocol::message_link_url("", numbered(7), numbered(4));
  std::vector<std::string> texts;
  texts.reserve(10'000);
  for (std::size_t k = 0; texts.size() < 10'000; ++k) {
    switch (k % 5) {
      case 0: texts.push_back(direct); break;
      case 1: texts.push_back("Вложение\n\n" + room); break;
      case 2: texts.push_back("Посмотреть позже\n\n" + direct); break;
      case 3: texts.push_back("Купить молоко, хлеб и яйца; позвонить маме в воскресенье " + std::to_string(k)); break;
      default: texts.push_back(("Заметка\n\n" + direct).substr(0, 120)); break;
    }
  }
  return texts;
}

// Each favourite's preview written over the one its row holds, as the chat
// list folds a row whose last message changed.
void BM_MessagePreviewText(benchmark::State& state) {
  const std::vector<std::string> texts = favourites_texts();
  std::vector<std::string> previews(texts.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      chat_rules::write_message_preview_text(texts[i], chat_rules::PreviewChat::Favourites, k_bench_site_origin,
                                             previews[i]);
      benchmark::DoNotOptimize(previews[i]);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_MessagePreviewText)->Unit(benchmark::kMicrosecond);

}  // namespace
