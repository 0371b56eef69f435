// The chat socket's read path: the loopback service sends 10,000 text
// messages of about 3 KiB (a SocketUpdate with a ui part answering a
// 20-room interest). `veska` runs the client's reader (one task per
// connection, the outcome channel, decoding, acceptance) with the snapshot
// check and a counting consumer; `beast_raw` is a bare Beast read loop over
// the same frames, decoding nothing. Compare the items per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "veska/client_core/chat_sync/snapshot.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"

namespace {

using namespace veska::client_core;
namespace chat_sync = veska::client_core::chat_sync;
using chat_sync::SyncInterest;

constexpr int k_messages = 10000;
constexpr std::string_view k_path = "/api/v1/chat/socket";
// One value fills the four digest fields of the update: calls, activity, profiles and avatars.
const std::string k_digest(64, 'a');

std::string room_id(int n) {
  char text[40];
  // Room 0 ends in 100 and room 19 in 119. `interest` and `update_text` both take their ids from
  // here, so the update answers exactly the rooms that were asked for, in the same order.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", 100 + n);
  return text;
}

SyncInterest interest() {
  SyncInterest out;
  for (int n = 0; n < 20; ++n) out.rooms.push_back(Uuid::parse(room_id(n)).value());
  return out;
}

std::string update_text() {
  // The serial is 1 because both readers subscribe with serial 1. Change it here and in both
  // subscriptions together.
  std::string out = R"({"serial":1,"ui":{"version":{"changes":1,"drafts":0,"reactions":0,"reading":0,"scheduled":0,)"
                    R"("room_pin":null,"calls":")" + k_digest + R"(","voice_blocked":null,"activity":")" + k_digest +
                    R"(","profiles":")" + k_digest + R"(","avatars":")" + k_digest + R"("},"activity":[)";
  for (int n = 0; n < 20; ++n) {
    if (n > 0) out += ',';
    out += R"({"thread":{"kind":"room","id":")" + room_id(n) + R"("},"page":{"peers":[],"next_after":null}})";
  }
  out += R"(]},"padding":")";
  // Two bytes are left for the closing quote and brace, so the message is exactly 3,072 bytes. The
  // fields before the padding take about 2,640. They must stay below 3,070, because the
  // subtraction is unsigned and would wrap round.
  out.append(3072 - out.size() - 2, 'x');
  return out + "\"}";
}

veska::testing::LoopbackServer& socket_server() {
  // The server starts on first use and is shared by both socket benchmarks, so its start and the
  // building of the message fall outside their timed loops.
  static const auto instance = [] {
    auto started = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    started->route("GET", "/api/v1/instance",
                   {.chunks = {R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","mode":"private"})"}});
    using Step = veska::testing::WebSocketStep;
    // The script first waits for one message from the client, the subscription, and only then
    // sends the same text frame 10,000 times. A client that reads without subscribing would wait
    // for nothing.
    started->route_websocket(std::string(k_path),
                             {.steps = {{.kind = Step::Kind::AwaitMessage, .count = 1},
                                        {.frame = {veska::testing::Frame::Kind::Text, update_text()}, .count = k_messages}}});
    return started;
  }();
  return *instance;
}

// Opens a socket, subscribes and reads until `k_messages` updates are accepted. A negative result
// names the step that failed: -1 connecting, -2 sending the interest, -3 an update that is refused
// or has no ui part, -4 the snapshot check. The client and the session are taken by value so that
// the coroutine owns them across its suspensions.
veska::runtime::Async<int> read_all(ApiClient api, session::Session session) {
  auto socket = co_await chat_sync::connect_chat_socket(api, session);
  if (!socket) co_return -1;
  const SyncInterest watched = interest();
  if (!co_await chat_sync::send_socket_interest(*socket, watched, 1)) co_return -2;
  // Kept for the subscription's answers, as the connection loop keeps it.
  chat_sync::SnapshotCheck check(session.account_id(), watched);
  int accepted = 0;
  while (accepted < k_messages) {
    auto outcome = co_await chat_sync::read_socket_updates(*socket);
    // Three layers are tested in order, each before it is dereferenced: the read itself, the
    // outcome it delivered, and the ui part that the check below needs.
    if (!outcome || !*outcome || !(*outcome)->ui) co_return -3;
    if (!check.verify(std::nullopt, *(*outcome)->ui)) co_return -4;
    ++accepted;
  }
  co_return accepted;
}

void BM_ChatSocketUpdates_veska(benchmark::State& state) {
  veska::runtime::Runtime rt(veska::runtime::RuntimeOptions{.name = "bench-net", .workers = 1, .blocking_threads = 1,
                                                            .clock = {}});
  ApiClient api = build_http_client().value();
  // The HTTP connection and the session are prepared once. Each iteration then pays for a new
  // socket, its handshake and the subscription as well as the 10,000 reads, as the raw loop does
  // too.
  const Connection connection = rt.block_on(connect_address(api, socket_server().base_url() + "/")).value().value();
  session::IssuedSession issued;
  issued.token = veska::Secret(std::string("bench-token"));
  issued.identity.account_id = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
  issued.identity.authority_id = connection.info.installation_id;
  issued.identity.installation_id = connection.info.installation_id;
  issued.identity.session_id = Uuid::parse("99999999-8888-4777-8666-555555555555").value();
  const session::Session session = session::attach_session(connection, std::move(issued)).value();
  for (auto _ : state) {
    auto count = rt.block_on(read_all(api, session));
    // A failed task and the negative codes of `read_all` both end up here, since neither equals
    // `k_messages`.
    if (!count || *count != k_messages) state.SkipWithError("the socket did not deliver every update");
  }
  state.SetItemsProcessed(state.iterations() * k_messages);
}
BENCHMARK(BM_ChatSocketUpdates_veska)->Name("BM_ChatSocketUpdates/veska")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatSocketUpdates_beast_raw(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context io;
  const std::string port = std::to_string(socket_server().port());
  for (auto _ : state) {
    // The stream is new for each iteration because the server plays its script once per
    // connection.
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    // The same message limit as the client's, set before the first read.
    ws.read_message_max(chat_sync::k_socket_message_limit);
    ws.handshake("127.0.0.1:" + port, std::string(k_path));
    ws.text(true);
    // The server holds its frames back until this arrives; without it the first read would block.
    ws.write(asio::buffer(chat_sync::subscription_text(interest(), 1)));
    beast::flat_buffer buffer;
    std::size_t bytes = 0;
    for (int i = 0; i < k_messages; ++i) {
      bytes += ws.read(buffer);
      // Clearing keeps the allocated memory but drops the message. Otherwise the buffer would grow
      // by 3,072 bytes a read, to about 30 MB an iteration.
      buffer.clear();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * k_messages);
}
BENCHMARK(BM_ChatSocketUpdates_beast_raw)
    ->Name("BM_ChatSocketUpdates/beast_raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

namespace {

// The per-message work of the reader and the consumer alone, without the
// connection: decoding and accepting one message (0), and that with the
// snapshot check of its ui part (1).
void BM_ChatSocketMessage(benchmark::State& state) {
  const std::string text = update_text();
  const SyncInterest watched = interest();
  const Uuid own = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
  const bool check = state.range(0) == 1;
  // One checker serves all iterations, as in `read_all`, so its construction is not part of the
  // time per message.
  chat_sync::SnapshotCheck snapshot(own, watched);
  for (auto _ : state) {
    auto outcome = chat_sync::classify_socket_text(text);
    if (!outcome || !*outcome || !(*outcome)->ui) state.SkipWithError("the message was refused");
    // The check is off for argument 0, so the difference between the two runs is the cost of
    // `verify`.
    if (check && !snapshot.verify(std::nullopt, *(*outcome)->ui)) {
      state.SkipWithError("the snapshot check failed");
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatSocketMessage)->Arg(0)->Arg(1);

}  // namespace
