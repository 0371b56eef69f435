// The loopback server's WebSocket scripts: accepts the upgrade, plays the
// connection's script, sends the frames a test pushes and records what the
// client sends. The only unit that instantiates Beast's WebSocket stream.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "loopback_server.hpp"

namespace veska::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using loopback::k_no_throw;
using WebSocket = websocket::stream<loopback::AnyStream>;
using Connection = LoopbackServer::Impl::WebSocketConnection;

asio::awaitable<boost::system::error_code> send_frame(WebSocket& socket, const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::Text:
    case Frame::Kind::Binary: {
      socket.text(frame.kind == Frame::Kind::Text);
      auto [e, n] = co_await socket.async_write(asio::buffer(frame.payload), k_no_throw);
      (void)n;
      co_return e;
    }
    case Frame::Kind::Ping: {
      auto [e] = co_await socket.async_ping(websocket::ping_data(frame.payload.c_str()), k_no_throw);
      co_return e;
    }
    case Frame::Kind::Close: {
      auto [e] = co_await socket.async_close(
          websocket::close_reason(static_cast<websocket::close_code>(frame.close_code), frame.payload), k_no_throw);
      co_return e;
    }
  }
  co_return boost::system::error_code{};
}

/// Records what the client sends on one connection until it ends.
asio::awaitable<void> record_websocket(LoopbackServer::Impl* impl, std::shared_ptr<WebSocket> socket,
                                       std::shared_ptr<Connection> connection) {
  for (;;) {
    beast::flat_buffer message;
    auto [ec, n] = co_await socket->async_read(message, k_no_throw);
    (void)n;
    if (ec) break;
    {
      std::lock_guard lock(impl->mutex);
      std::string text = beast::buffers_to_string(message.data());
      impl->websocket_connection_messages[connection->index].push_back(text);
      impl->websocket_messages.push_back(std::move(text));
    }
    ++connection->received;
    connection->signal.cancel();
  }
  connection->ended = true;
  impl->forget_websocket(connection);
  connection->signal.cancel();
}

}  // namespace

void LoopbackServer::Impl::forget_websocket(const std::shared_ptr<WebSocketConnection>& connection) {
  std::lock_guard lock(mutex);
  std::erase(open_websockets, connection);
}

asio::awaitable<void> LoopbackServer::Impl::serve_websocket(AnyStream stream, loopback::Request request,
                                                            WebSocketScript script, std::uint64_t generation) {
  if (script.upgrade_status != 101) {
    Response refusal;
    refusal.status = script.upgrade_status;
    refusal.headers = script.answer_headers;
    (void)co_await answer(stream, refusal, false, generation);
    co_return;
  }
  const bool stall_upgrade = !script.steps.empty() && script.steps.front().kind == WebSocketStep::Kind::StallUpgrade;
  if (stall_upgrade) co_await stall(generation);
  auto socket = std::make_shared<WebSocket>(std::move(stream));
  socket->set_option(websocket::stream_base::decorator([headers = script.answer_headers](websocket::response_type& res) {
    for (const auto& [name, value] : headers) res.set(name, value);
  }));
  auto [accept_error] = co_await socket->async_accept(request, k_no_throw);
  if (accept_error) co_return;
  auto connection = std::make_shared<WebSocketConnection>(io);
  connection->path = std::string(loopback::path_of(request.target()));
  {
    std::lock_guard lock(mutex);
    connection->index = websocket_connection_messages.size();
    websocket_connection_messages.emplace_back();
    open_websockets.push_back(connection);
  }
  socket->control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    std::lock_guard lock(mutex);
    ++websocket_pong_count;
  });
  // A kit that never reads leaves its receive buffer as it is: shrinking it
  // on a connection whose window is already open makes the kernel throw
  // away data it has let in, and the retransmissions then back off for
  // tens of real seconds, stalling both directions.
  if (script.client_reading == WebSocketScript::ClientReading::Recorded) {
    asio::co_spawn(io, record_websocket(this, socket, connection), asio::detached);
  }

  std::vector<WebSocketStep> steps;
  for (auto& frame : script.frames) steps.push_back(WebSocketStep{.kind = WebSocketStep::Kind::Send, .frame = frame, .count = 1});
  for (auto& step : script.steps) steps.push_back(step);
  for (const auto& step : steps) {
    boost::system::error_code ec;
    bool ended = false;
    switch (step.kind) {
      case WebSocketStep::Kind::Send:
        for (std::size_t i = 0; i < step.count && !ec; ++i) ec = co_await send_frame(*socket, step.frame);
        ended = step.frame.kind == Frame::Kind::Close;
        break;
      case WebSocketStep::Kind::AwaitMessage:
        while (connection->received < step.count && !connection->ended) {
          (void)co_await connection->signal.async_wait(k_no_throw);
        }
        break;
      case WebSocketStep::Kind::Close: {
        // g++12: the frame is a named local, not a temporary inside the await.
        const Frame close{Frame::Kind::Close, step.frame.payload, step.frame.close_code};
        ec = co_await send_frame(*socket, close);
        ended = true;
        break;
      }
      case WebSocketStep::Kind::Drop:
        socket->next_layer().bytes().abort();
        ended = true;
        break;
      case WebSocketStep::Kind::StallUpgrade:
        break;
    }
    if (ec || ended) break;
  }
  // Silence, but for pushed frames: the recorder goes on until the client closes.
  for (;;) {
    std::vector<Frame> pushed;
    {
      std::lock_guard lock(mutex);
      pushed.swap(connection->pushed);
    }
    boost::system::error_code ec;
    for (const Frame& frame : pushed) {
      if (ec) break;
      ec = co_await send_frame(*socket, frame);
    }
    if (ec || connection->ended) break;
    // A push made while the frames above were being written cancelled a
    // timer nobody waited on: its frames are looked for here, or they would
    // wait for the client's next message (and a quiet client never sends one).
    // The cancel runs on this thread, so a push after this check wakes the wait.
    bool more = false;
    {
      std::lock_guard lock(mutex);
      more = !connection->pushed.empty();
    }
    if (!more) (void)co_await connection->signal.async_wait(k_no_throw);
  }
  forget_websocket(connection);
  while (!connection->ended) (void)co_await connection->signal.async_wait(k_no_throw);
}

}  // namespace veska::testing
