// Reading and writing wire records with the field-table engine, against
// nlohmann-json (DOM parse and dump) and simdjson (DOM parse) on the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "veska/protocol/json_record.hpp"

namespace {

using veska::protocol::Uuid;
namespace json = veska::protocol::json;

// Shaped like a direct message: four identifiers, a long text, three
// integers, a flag, an optional identifier and a list of identifiers.
struct BenchMessage {
  Uuid id;
  Uuid conversation;
  Uuid author;
  Uuid client_key;
  std::string text;
  // Millisecond times such as 1'700'000'000'000 do not fit in 32 bits.
  std::uint64_t created_at_ms = 0;
  std::int64_t edited_at_ms = 0;
  std::uint32_t reactions = 0;
  bool silent = false;
  std::optional<Uuid> reply;
  std::vector<Uuid> attachments;
  // The serialize and deserialize calls below name just the record type and pass no table, so the
  // table has to be reachable from the type itself.
  static const json::RecordDesc& json_record();
};

// The table is built on first use and then shared by every read and write. It ties each JSON name
// to a member, so a member added to the struct also needs an entry here to appear in the document.
const json::RecordDesc& BenchMessage::json_record() {
  static const json::RecordDesc desc("DirectMessage", {
                                                          json::required("id", &BenchMessage::id),
                                                          json::required("conversation", &BenchMessage::conversation),
                                                          json::required("author", &BenchMessage::author),
                                                          json::required("client_key", &BenchMessage::client_key),
                                                          json::required("text", &BenchMessage::text),
                                                          json::required("created_at_ms", &BenchMessage::created_at_ms),
                                                          json::defaulted("edited_at_ms", &BenchMessage::edited_at_ms),
                                                          json::defaulted("reactions", &BenchMessage::reactions),
                                                          json::defaulted("silent", &BenchMessage::silent),
                                                          json::optional("reply", &BenchMessage::reply),
                                                          json::defaulted("attachments", &BenchMessage::attachments),
                                                      });
  return desc;
}

// With at least 880 bytes of text each, the records come to more than 4.4 MB of JSON. The reading
// benchmark also checks its result against this count.
constexpr std::size_t k_records = 5000;

Uuid random_uuid(std::mt19937_64& random) {
  Uuid::Bytes bytes;
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  bytes[0] |= 1;  // never nil
  return Uuid(bytes);
}

// The limit counts UTF-8 bytes, not characters, and a Cyrillic letter takes two. The loop stops
// after the word that reaches 880; the longest word is 39 bytes and a space follows it, so a text
// has 880 to 919 bytes. The quotes, backslashes, newline and tab among the words make writers
// escape and readers unescape.
std::string random_text(std::mt19937_64& random) {
  static const char* const words[] = {"Привет", "как", "дела", "сегодня", "встреча", "в", "10:00",
                                      "hello", "world", "\"цитата\"", "путь\\к\\файлу", "ok",
                                      "строка\nновая", "таб\tуляция", "🙂", "ссылка: https://example.org/a?b=c"};
  std::string text;
  while (text.size() < 880) {
    text += words[random() % std::size(words)];
    text += ' ';
  }
  return text;
}

const std::vector<BenchMessage>& records() {
  static const std::vector<BenchMessage> all = [] {
    // The fixed seed gives the same records on every run, which keeps results comparable. All
    // fields draw from this one generator in turn, so adding, removing or reordering a draw
    // changes the values after it.
    std::mt19937_64 random(20261216);
    std::vector<BenchMessage> out(k_records);
    for (auto& message : out) {
      message.id = random_uuid(random);
      message.conversation = random_uuid(random);
      message.author = random_uuid(random);
      message.client_key = random_uuid(random);
      message.text = random_text(random);
      // The result lies from 1.7 to just under 1.8 trillion, so it has 13 digits in every record.
      message.created_at_ms = 1'700'000'000'000 + random() % 100'000'000'000;
      // The cast comes before the subtraction so that negative values survive: a remainder of 120
      // gives -380, where unsigned arithmetic would wrap to a huge number. The range is -500 to
      // 499.
      message.edited_at_ms = static_cast<std::int64_t>(random() % 1000) - 500;
      message.reactions = static_cast<std::uint32_t>(random() % 50);
      message.silent = random() % 2 == 0;
      // About a third of the records get a reply; the others leave the optional empty, so both
      // cases are measured.
      if (random() % 3 == 0) message.reply = random_uuid(random);
      const auto attachments = random() % 4;
      for (std::uint64_t i = 0; i < attachments; ++i) message.attachments.push_back(random_uuid(random));
    }
    return out;
  }();
  return all;
}

// The text is written once by the engine under test, and all three readers parse these same bytes.
const std::string& document() {
  static const std::string text = json::serialize(records());
  return text;
}

// This reader fills typed records, while the two DOM readers stop at a generic tree, so its time
// includes converting identifiers and numbers into members.
void read_veska(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto read = json::deserialize<std::vector<BenchMessage>>(text);
    if (!read || read->size() != k_records) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}

void read_nlohmann(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // With its default settings parse throws on malformed text, so there is no result to check.
    // The tree is also destroyed within the turn, and that cost is part of the time.
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_simdjson(benchmark::State& state) {
  const std::string& text = document();
  // simdjson reads in wide blocks and needs spare bytes after the text. The padded copy is made
  // once, outside the measured loop.
  simdjson::padded_string padded(text);
  // The parser lives across turns so that its buffers are reused. An element points into the
  // parser's memory and is valid until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_veska(benchmark::State& state) {
  const auto& all = records();
  // Every turn writes the same records, so the last size stands for all turns when the throughput
  // is worked out.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::serialize(all);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_nlohmann(benchmark::State& state) {
  // The tree is built before the loop, so dump alone is timed. Throughput uses the length of the
  // library's own output rather than that of the shared document.
  const auto dom = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = dom.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The initializer runs before main, so the allocator settings are in place and the benchmarks
// registered before any is run. The records and the document are built later, when a benchmark
// first asks for them.
[[maybe_unused]] const bool k_registered = [] {
  // Keep multi-megabyte buffers on the heap: otherwise every iteration maps
  // and faults in fresh pages (slow on virtual machines), depending on what
  // ran before, and that rather than the parsers and writers is measured.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  // Free memory at the top of the heap goes back to the system only above this limit, 512 MiB, so
  // a buffer released in one turn can serve the next.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  benchmark::RegisterBenchmark("BM_ReadRecords/veska", read_veska)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadRecords/nlohmann", read_nlohmann)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadRecords/simdjson", read_simdjson)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_WriteRecords/veska", write_veska)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_WriteRecords/nlohmann", write_nlohmann)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
