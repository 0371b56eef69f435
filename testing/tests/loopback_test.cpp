/*
 * Drives LoopbackServer with real clients over the loopback address and compares what each side
 * saw. Tests script routes, WebSocket frames or an unrouted-request handler first, then connect,
 * and at the end read back the server's hits, requests or messages. Plain HTTP goes through raw
 * sockets so that replies can be compared byte for byte, while TLS and WebSocket go through Beast.
 * The server works beside the test's thread, so its counters are polled with a deadline where a
 * client call can return before the server has caught up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "veska/testing/busy_cores.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::Pair;

std::unique_ptr<LoopbackServer> start_server(LoopbackServer::Tls tls) {
  auto server = LoopbackServer::start(tls);
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
  return std::move(*server);
}

/// Sends raw bytes and reads everything until the server closes.
struct RawClient {
  // Declared before the socket, which is built from it: members are initialized in this order and
  // destroyed in reverse.
  asio::io_context io;
  tcp::socket socket{io};
  explicit RawClient(std::uint16_t port) { socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port)); }
  void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Reads exactly n bytes, because asio::read fills the fixed-size buffer and no more. Later bytes
  // stay in the socket for the next read, and a connection that ends early makes this throw.
  std::string read_at_least(std::size_t n) {
    std::string out(n, '\0');
    asio::read(socket, asio::buffer(out));
    return out;
  }
  std::pair<std::string, boost::system::error_code> read_to_end() {
    std::string out;
    boost::system::error_code ec;
    // A read until the end finishes with an error, normally eof, so the code is returned beside
    // the bytes instead of being thrown. The caller can then tell an orderly end from a reset.
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return {out, ec};
  }
};

TEST(Loopback, RecordsRequestsExactlyAndAnswersRoutes) {
  auto server = start_server(LoopbackServer::Tls::Off);
  // The two chunks make one body of 3 + 4 = 7 bytes, which is the Content-Length expected below.
  server->route("POST", "/api/v1/items", Response{.status = 201, .headers = {{"X-Id", "7"}}, .chunks = {"cre", "ated"}});
  server->route("GET", "/must-stay-unhit", Response{});
  RawClient client(server->port());
  // The body holds a line break and a zero byte, so it is built with an explicit length of 5; a
  // plain literal would stop at the zero. A recorder that treated bodies as text lines or C
  // strings would fail the comparison further down.
  client.send("POST /api/v1/items?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1\r\nx-lower: a\r\nX-Upper: b\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\n" + std::string("\x01\x02\r\n\x00", 5));
  auto [response, ec] = client.read_to_end();
  EXPECT_EQ(response, "HTTP/1.1 201 Created\r\nContent-Length: 7\r\nX-Id: 7\r\n\r\ncreated");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/items?x=1&y=%20");
  // ElementsAre fixes the order as well as the content, and the names keep the case they were sent
  // in: x-lower stays lower case.
  EXPECT_THAT(requests[0].headers, ElementsAre(Pair("Host", "127.0.0.1"), Pair("x-lower", "a"), Pair("X-Upper", "b"),
                                               Pair("Content-Length", "5"), Pair("Connection", "close")));
  EXPECT_EQ(requests[0].body, std::string("\x01\x02\r\n\x00", 5));
  // Hits are counted by the path alone: the recorded target still has its query, yet it counts for
  // /api/v1/items.
  EXPECT_EQ(server->hits("POST", "/api/v1/items"), 1U);
  EXPECT_EQ(server->hits("GET", "/must-stay-unhit"), 0U);
}

TEST(Loopback, UnroutedRequestsGetNotFoundOnAKeptConnection) {
  auto server = start_server(LoopbackServer::Tls::Off);
  RawClient client(server->port());
  // Both requests leave in one write. The first does not ask for a close, so the server has to
  // keep the connection and find the second request behind it; the second asks for the close that
  // lets read_to_end finish.
  client.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto [response, ec] = client.read_to_end();
  EXPECT_EQ(response,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(server->hits("GET", "/again"), 1U);
}

struct FramingCase {
  std::string name;
  BodyFraming framing;
  std::string expected;
};

class LoopbackFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LoopbackFraming, WritesTheBodyAsScripted) {
  auto server = start_server(LoopbackServer::Tls::Off);
  // One script serves all framings. The chunks add up to 2 + 0 + 3 = 5 bytes, and over_announce
  // shows only in the OverAnnounced case, as 5 + 3 = 8. The empty chunk must leave no trace in
  // chunked framing, where a chunk of size zero would end the body early.
  server->route("GET", "/b", Response{.chunks = {"he", "", "llo"}, .framing = GetParam().framing, .over_announce = 3});
  RawClient client(server->port());
  client.send("GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.read_to_end().first, GetParam().expected);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LoopbackFraming,
    ::testing::Values(
        FramingCase{"content_length", BodyFraming::ContentLength, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        FramingCase{"over_announced", BodyFraming::OverAnnounced, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nhello"},
        FramingCase{"no_length", BodyFraming::NoLength, "HTTP/1.1 200 OK\r\n\r\nhello"},
        FramingCase{"chunked", BodyFraming::Chunked,
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"},
        FramingCase{"close_delimited", BodyFraming::CloseDelimited,
                    "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello"}),
    [](const auto& info) { return info.param.name; });

TEST(Loopback, AbortsMidBody) {
  auto server = start_server(LoopbackServer::Tls::Off);
  // The header announces both chunks, 5 + 6 = 11 bytes, but the connection is cut after the first,
  // so the client gets 5 of them.
  server->route("GET", "/cut", Response{.chunks = {"first", "second"}, .abort_after_chunks = 1, .abort = true});
  RawClient client(server->port());
  // No Connection: close is sent, so the end that the client sees comes from the abort and not
  // from an ordinary finish.
  client.send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
  auto [response, ec] = client.read_to_end();
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nfirst");
  // A cut connection can surface as a reset or as a plain end of stream; the missing body bytes
  // are what show the abort.
  EXPECT_TRUE(ec == asio::error::connection_reset || ec == asio::error::eof) << ec.message();
}

TEST(Loopback, StallsUntilReleased) {
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route("GET", "/slow", Response{.chunks = {"ab", "cd"}, .stall_after_chunks = 1, .stall = true});
  RawClient client(server->port());
  client.send("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab";
  // Reading just the head and the first chunk returns while the stall still holds the rest.
  // Reading to the end here would wait for a release that comes only on the next line.
  EXPECT_EQ(client.read_at_least(head.size()), head);
  server->release_stalls();
  EXPECT_EQ(client.read_to_end().first, "cd");
}

TEST(Loopback, TlsIsTrustedOnlyThroughTheKitsCa) {
  auto server = start_server(LoopbackServer::Tls::On);
  server->route("GET", "/secure", Response{.chunks = {"ok"}});
  EXPECT_THAT(server->base_url(), ::testing::StartsWith("https://localhost:"));
  // The two rounds differ only in whether the kit's CA is added. Each builds its own context, so
  // the trust given in the first round cannot carry over into the second.
  for (const bool trust : {true, false}) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    if (trust) ctx.add_certificate_authority(asio::buffer(server->ca_pem()));
    beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
    // The connection is made by address, so the name has to be given twice: here for the server to
    // see in the handshake, and below for checking the certificate against it.
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    if (!trust) {
      EXPECT_TRUE(ec) << "an unknown CA must be refused";
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    // Beast writes the HTTP version as a number: 11 is HTTP/1.1.
    http::request<http::empty_body> request(http::verb::get, "/secure", 11);
    request.set(http::field::host, "localhost");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.body(), "ok");
  }
  // Two connections were tried but one request counts, because the refused handshake ended before
  // any request was sent.
  EXPECT_EQ(server->hits("GET", "/secure"), 1U);
}

TEST(Loopback, WebSocketAnswersWithScriptedHeadersAndFramesThenRecordsTheClient) {
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route_websocket("/ws", WebSocketScript{.answer_headers = {{"X-Proto", "v1"}},
                                                 .frames = {{Frame::Kind::Text, "hi"},
                                                            {Frame::Kind::Binary, std::string("\x01\x00", 2)},
                                                            {Frame::Kind::Ping, "p"}}});
  server->route_websocket("/closing", WebSocketScript{.frames = {{Frame::Kind::Close, "bye", 4001}}});
  server->route_websocket("/refused", WebSocketScript{.upgrade_status = 403});

  asio::io_context io;
  {
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    websocket::response_type answer;
    // The query is not part of the route: this reaches the script for /ws and is counted under /ws
    // at the end of the test.
    ws.handshake(answer, "127.0.0.1", "/ws?token=x");
    EXPECT_EQ(answer["X-Proto"], "v1");
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_text());
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hi");
    // Beast appends to the buffer, so without the clear the second message would be compared
    // together with the first.
    buffer.clear();
    ws.read(buffer);
    EXPECT_TRUE(ws.got_binary());
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), std::string("\x01\x00", 2));
    // The temporary string lives until the end of this statement, which is long enough because the
    // write blocks. An asynchronous write would need a string that outlives it.
    ws.write(asio::buffer(std::string("from client")));
    // The scripted ping never comes out of a read as a message; Beast deals with control frames
    // itself while it reads, including while it waits here for the server's close.
    ws.close(websocket::close_code::normal);
  }
  while (server->websocket_messages().empty()) std::this_thread::yield();
  EXPECT_THAT(server->websocket_messages(), ElementsAre("from client"));
  {
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    ws.handshake("127.0.0.1", "/closing");
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    // A close frame from the server ends the read with an error, and its code is then found in
    // ws.reason(). Codes from 4000 to 4999 are left to applications, so 4001 cannot be mistaken
    // for a protocol one.
    ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, 4001);
  }
  {
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    websocket::response_type answer;
    boost::system::error_code ec;
    // An answer other than 101 fails the handshake, but the response is still filled in, so the
    // status can be checked.
    ws.handshake(answer, "127.0.0.1", "/refused", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(answer.result_int(), 403U);
  }
  EXPECT_EQ(server->hits("GET", "/ws"), 1U);
}

/// Polls `condition` for a few real seconds; false when it never held.
template <typename Condition>
bool eventually(Condition condition) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tried before the deadline is looked at, so it runs at least once. It may run
  // many times, so whatever it does must bear repeating.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Loopback, HandlerAnswersUnroutedRequestsAtOnceLaterOrWithItsFallback) {
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route("GET", "/routed", Response{.chunks = {"route"}});
  std::mutex mutex;
  std::optional<PendingAnswer> held;
  // The handler runs on the server's side while the test waits in its own thread, hence the lock
  // around `held`. It covers three ways to answer: at once, after a delay, and by keeping the
  // answer for later.
  server->handle_unrouted([&](const RecordedRequest& request, PendingAnswer answer) {
    if (request.target == "/now") {
      answer.answer(Response{.chunks = {"now:" + request.body}});
    } else if (request.target == "/poll") {
      answer.answer_after(std::chrono::milliseconds(30), Response{.status = 204});
    } else {
      std::lock_guard lock(mutex);
      held = answer;
    }
  });
  const auto ask = [&](RawClient& client, const std::string& target, const std::string& body = "") {
    client.send("POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    // The pointer lets a call chain straight into read_to_end, while the /held requests ignore it
    // and leave the reply for later.
    return &client;
  };
  RawClient now(server->port());
  EXPECT_THAT(ask(now, "/now", "b")->read_to_end().first, ::testing::EndsWith("\r\n\r\nnow:b"));
  RawClient poll(server->port());
  EXPECT_THAT(ask(poll, "/poll")->read_to_end().first, ::testing::StartsWith("HTTP/1.1 204 "));
  EXPECT_EQ(server->hits("GET", "/routed"), 0U);

  RawClient later(server->port());
  ask(later, "/held");
  // Sending does not wait for the handler, so the test polls until the answer has been stored
  // before using it.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return held.has_value();
  })) << "the handler never took the request";
  std::thread answering([&] { EXPECT_TRUE(held->answer(Response{.status = 201, .chunks = {"late"}})); });
  // Joining before the next use of `held` keeps the two threads from touching it at the same time.
  answering.join();
  // Only the first answer counts: the second returns false, and the client below still receives
  // the 201.
  EXPECT_FALSE(held->answer(Response{.status = 500}));
  EXPECT_TRUE(held->answered());
  auto [text, ec] = later.read_to_end();
  EXPECT_THAT(text, ::testing::StartsWith("HTTP/1.1 201 "));
  EXPECT_THAT(text, ::testing::EndsWith("late"));

  // An answer held past the server's end is dropped.
  {
    std::lock_guard lock(mutex);
    // Without the reset, the next wait would succeed at once on the old, already used answer.
    held.reset();
  }
  RawClient never(server->port());
  ask(never, "/held");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return held.has_value();
  }));
  server.reset();
  // True says that this was the first answer given, not that a client received it: the server is
  // already gone.
  EXPECT_TRUE(held->answer(Response{}));
}

TEST(Loopback, PushedFramesReachTheOpenSocketsOfTheirPath) {
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route_websocket("/chat", WebSocketScript{.frames = {{Frame::Kind::Text, "scripted"}}});
  asio::io_context io;
  {
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    ws.handshake("127.0.0.1", "/chat?x=1");
    // The client's handshake can return before the server counts the socket, and a push made in
    // that gap would reach nobody.
    ASSERT_TRUE(eventually([&] { return server->websocket_connections() == 1; }));
    EXPECT_EQ(server->push_websocket("/other", Frame{Frame::Kind::Text, "elsewhere"}), 0U);
    // The result is the number of sockets reached. The socket opened as /chat?x=1 belongs to
    // /chat, while the push to /other found none.
    EXPECT_EQ(server->push_websocket("/chat", Frame{Frame::Kind::Text, "pushed"}), 1U);
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "scripted");
    buffer.clear();
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "pushed");
    ws.close(websocket::close_code::normal);
  }
  // Each poll pushes an empty frame and looks at the count. The first ones may still find the
  // socket, since the server can notice the close a little later than the client.
  EXPECT_TRUE(eventually([&] { return server->push_websocket("/chat", Frame{}) == 0; }))
      << "a closed connection still counts as open";
}

TEST(Loopback, AFramePushedWhileAnotherIsBeingWrittenFollowsWithoutAClientMessage) {
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route_websocket("/chat", WebSocketScript{});
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  // A small receive window holds most of a large frame back in the server's
  // write while the client reads a little of it.
  auto& socket = beast::get_lowest_layer(ws).socket();
  // Opened by hand so that the receive buffer is already small when the connection is made;
  // connecting first would settle the window before the option is set.
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  ws.handshake("127.0.0.1", "/chat");
  ASSERT_TRUE(eventually([&] { return server->websocket_connections() == 1; }));
  // 8 << 20 is 8,388,608 bytes, far more than the 4096-byte receive buffer asked for.
  const std::string large(std::size_t{8} << 20, 'x');
  ASSERT_EQ(server->push_websocket("/chat", Frame{Frame::Kind::Text, large}), 1U);
  beast::flat_buffer buffer;
  (void)ws.read_some(buffer, 1024);
  // The server is inside the large frame's write when this one is pushed.
  ASSERT_EQ(server->push_websocket("/chat", Frame{Frame::Kind::Text, "after"}), 1U);
  // Appends the rest of the message to what read_some already took, so the buffer ends up with the
  // whole frame and its size can be compared.
  ws.read(buffer);
  EXPECT_EQ(buffer.size(), large.size());

  // The client stays quiet: nothing but the push itself may send the frame.
  beast::flat_buffer after;
  bool read = false;
  // An asynchronous read can be given a time limit through run_for, where a blocking one would
  // hang the test if the frame never came.
  ws.async_read(after, [&](boost::system::error_code ec, std::size_t) { read = !ec; });
  io.run_for(std::chrono::seconds(5));
  if (!read) {
    // The pending handler refers to `after` and `read`, so it is cancelled and run to completion
    // before the test can leave and destroy them.
    beast::get_lowest_layer(ws).cancel();
    io.restart();
    io.run();
  }
  ASSERT_TRUE(read) << "the frame pushed during a write never came";
  EXPECT_EQ(beast::buffers_to_string(after.data()), "after");
  ws.close(websocket::close_code::normal);
}

// Two threads push while the server writes what came before: every frame
// reaches a client that only reads, each pusher's in its order.
TEST(LoopbackStress, FramesPushedFromTwoThreadsDuringWritesAllArriveInTheirOrder) {
  BusyCores busy;
  auto server = start_server(LoopbackServer::Tls::Off);
  server->route_websocket("/chat", WebSocketScript{});
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  ws.handshake("127.0.0.1", "/chat");
  ASSERT_TRUE(eventually([&] { return server->websocket_connections() == 1; }));
  constexpr int k_frames = 400;
  auto pusher = [&](char name) {
    for (int i = 0; i < k_frames; ++i) {
      // Every tenth frame is large, so later pushes land inside its write.
      std::string text = std::string(1, name) + std::to_string(i);
      // 40 of each pusher's 400 frames get 64 << 10 = 65,536 dots. The dots also mark where the
      // number ends for the reader.
      if (i % 10 == 0) text.append(std::size_t{64} << 10, '.');
      EXPECT_EQ(server->push_websocket("/chat", Frame{Frame::Kind::Text, std::move(text)}), 1U);
    }
  };
  std::thread a(pusher, 'a');
  std::thread b(pusher, 'b');
  // The next number expected from each pusher. Comparing every frame with it catches a lost,
  // repeated or swapped frame, while the two pushers may interleave freely.
  int next_a = 0;
  int next_b = 0;
  beast::flat_buffer buffer;
  bool timed_out = false;
  while ((next_a < k_frames || next_b < k_frames) && !timed_out) {
    bool read = false;
    buffer.clear();
    ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { read = !ec; });
    // Once a read completes, the context runs out of work and stops; without a restart the next
    // run_for would return at once and look like a timeout.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    if (!read) {
      timed_out = true;
      beast::get_lowest_layer(ws).cancel();
      io.restart();
      io.run();
      break;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    // Cuts out the digits between the name and the first dot: in "a10..." the dot is at 3, so 3 -
    // 1 = 2 characters from position 1 give "10". A small frame such as "a7" has no dot, and
    // everything after the name is taken.
    const std::string number = text.substr(1, text.find('.') == std::string::npos ? std::string::npos : text.find('.') - 1);
    int& next = text.front() == 'a' ? next_a : next_b;
    ASSERT_EQ(number, std::to_string(next)) << "out of order from pusher " << text.front();
    ++next;
  }
  a.join();
  b.join();
  EXPECT_FALSE(timed_out) << "a pushed frame never came: " << next_a << " of a's and " << next_b << " of b's arrived";
  // After a timeout the read was cancelled, so no closing handshake is tried on that stream.
  if (!timed_out) ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace veska::testing
