// A direct-history page of about 4.8 MB fetched from the loopback service and
// decoded and checked end to end, as the history view asks for it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"

namespace {

using namespace veska;
using namespace veska::client_core;
using protocol::DmKey;

// Fixed ids keep the page and the requests the same from run to run. `k_peer` serves twice: as the
// author of the messages and as the session id in the benchmark below.
constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view k_own = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view k_peer = "00000000-0000-4000-8000-000000000002";

/// 50 messages (a full page) from the peer, each a 16,000-byte text of
/// Cyrillic letters, spaces and escaped quotes, with 2,040 attachment ids:
/// about 96 KB a message, 4.8 MB in all.
std::string history_page(const DmKey& key) {
  // The backslashes are already JSON escapes, so the text goes into the page unchanged. One repeat
  // is 25 bytes of UTF-8; after 639 of them the size is 15,975, so a 640th is added and the text
  // ends at 16,000.
  std::string content;
  while (content.size() < 15990) content += "Привет, \\\"мир\\\" ";
  std::string attachments;
  for (int i = 0; i < 2040; ++i) {
    if (i > 0) attachments += ',';
    // A quoted id takes 38 characters and the terminator, 39 of the 40 bytes.
    char id[40];
    std::snprintf(id, sizeof id, "\"00000000-0000-4000-8000-%012d\"", i + 1);
    attachments += id;
  }
  std::string page = R"({"messages":[)";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) page += ',';
    char head[96];
    // Positions run downwards, newest first: 1000 for i = 0 to 951 for i = 49. The `next_before`
    // of 951 that closes the page is therefore the position of its last message.
    std::snprintf(head, sizeof head, R"({"position":"%d","message":{"id":"00000000-0000-4000-9000-%012d",)", 1000 - i,
                  i + 1);
    page += head;
    page += R"("conversation_id":")" + key.to_string() + R"(","author_id":")" + std::string(k_peer) +
            R"(","client_message_id":"00000000-0000-4000-a000-000000000001","content":")" + content +
            R"(","created_at_ms":1700000000000,"attachments":[)" + attachments + "]}}";
  }
  page += R"(],"next_before":"951"})";
  return page;
}

void BM_LoadHistoryPage(benchmark::State& state) {
  runtime::Runtime rt(runtime::RuntimeOptions{.name = "veska-bench", .workers = 2, .blocking_threads = 2, .clock = {}});
  auto server = testing::LoopbackServer::start(testing::LoopbackServer::Tls::Off).value();
  // This route has to stand before `connect_address` runs, since the session below takes its
  // installation id from that connection.
  server->route("GET", "/api/v1/instance",
                {.chunks = {R"({"api_version":1,"installation_id":")" + std::string(k_installation) +
                            R"(","mode":"private"})"}});
  HttpClientOptions options;
  options.system_roots = false;
  ApiClient api = build_http_client(std::move(options)).value();
  const Connection connection = rt.block_on(connect_address(api, server->base_url() + "/")).value().value();
  session::IssuedSession issued;
  issued.token = Secret(std::string("bench-token"));
  issued.identity.account_id = Uuid::parse(k_own).value();
  issued.identity.authority_id = connection.info.installation_id;
  issued.identity.installation_id = connection.info.installation_id;
  issued.identity.session_id = Uuid::parse(k_peer).value();
  const session::Session session = session::attach_session(connection, std::move(issued)).value();

  const DmKey key = DmKey::create(Uuid::parse(k_own).value(), Uuid::parse(k_peer).value()).value();
  const std::string page = history_page(key);
  // The path and every message carry the same `key.to_string()`, so the answer belongs to the
  // conversation that the loop asks for. The page is built once, outside the timed loop.
  server->route("GET", "/api/v1/dm/conversations/" + key.to_string() + "/messages", {.chunks = {page}});

  for (auto _ : state) {
    auto result = rt.block_on(dm::fetch_history(api, session, key, std::nullopt, dm::Peek::No));
    // The outer result is that of `block_on`, the inner one that of the fetch, and both must hold.
    // `SkipWithError` does not leave the loop by itself, hence the break.
    if (!result || !*result) {
      state.SkipWithError("the history page was refused");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
  server->stop();
}
// The fetch runs through the runtime and a loopback server, so the CPU time of the calling thread
// would miss most of the work; wall time counts it.
BENCHMARK(BM_LoadHistoryPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
