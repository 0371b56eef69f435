// The loopback server's HTTP serving: reads each request, records it, finds
// its route (or hands it to the unrouted handler) and writes the scripted
// answer, byte for byte as the script says.

#include <algorithm>
#include <cstdio>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "loopback_server.hpp"

namespace veska::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using loopback::k_no_throw;

std::string reason_for(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? std::string("Status") : std::string(text);
}

}  // namespace

asio::awaitable<Response> LoopbackServer::Impl::await_answer(std::shared_ptr<PendingAnswer::State> state) {
  // With no fallback wait set, the timer never expires by itself and only an answer's cancel ends
  // the sleep.
  asio::steady_timer timer(io, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(state->mutex);
    if (state->fallback_after) timer.expires_after(*state->fallback_after);
  }
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->answered) co_return std::move(*state->response);
    }
    // Set and awaited in one turn of the server thread, so an answer's
    // wake-up (posted to this thread) finds the timer waiting.
    state->timer = &timer;
    auto [ec] = co_await timer.async_wait(k_no_throw);
    state->timer = nullptr;
    // No error means the fallback wait ran out. Marking the state answered under the lock settles
    // a race with answer(): if the test got in first, the loop goes round and returns its
    // response; otherwise its later call gets false. A cancelled wait also goes round to the check
    // above.
    if (!ec) {
      std::lock_guard lock(state->mutex);
      if (!state->answered) {
        state->answered = true;
        co_return std::move(state->fallback);
      }
    }
  }
}

// `generation` is the value serve() saw when it read the request. If it read 3 and
// release_stalls() has since made it 4, the release already covers this request and it does not
// wait.
asio::awaitable<void> LoopbackServer::Impl::stall(std::uint64_t generation) {
  asio::steady_timer timer(io, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex);
    if (release_generation != generation) co_return;
  }
  // The set holds a pointer to a timer local to this coroutine, so it must be erased before
  // returning. No lock is needed, as release_stalls() walks the set on this same thread.
  stalled.insert(&timer);
  (void)co_await timer.async_wait(k_no_throw);
  stalled.erase(&timer);
}

asio::awaitable<bool> LoopbackServer::Impl::write_text(AnyStream& stream, const std::string& text) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), k_no_throw);
  (void)n;
  co_return !ec;
}

// The order is fixed: delay, stall before the head, drop, raw bytes, and only then a built
// response. A false result tells serve() to leave the connection, which has been closed or reset
// or has failed a write.
asio::awaitable<bool> LoopbackServer::Impl::answer(AnyStream& stream, const Response& response, bool keep_alive,
                                                   std::uint64_t generation) {
  if (response.delay.count() > 0) {
    asio::steady_timer timer(io, response.delay);
    (void)co_await timer.async_wait(k_no_throw);
  }
  if (response.stall && response.stall_after_chunks == 0) co_await stall(generation);
  if (response.drop) {
    co_await stream.bytes().close();
    co_return false;
  }
  // Raw bytes replace the whole answer: status, headers, chunks and framing are ignored. The tail
  // is repeated until its count is reached or a write fails, which is how a client that hangs up
  // ends a long answer.
  if (!response.raw.empty()) {
    if (co_await write_text(stream, response.raw)) {
      for (std::size_t i = 0; i < response.raw_tail_count; ++i) {
        if (!co_await write_text(stream, response.raw_tail)) break;
      }
    }
    co_await stream.bytes().close();
    // Taken after the last co_await, so the mutex is never held while the coroutine is suspended.
    // The count rises even when a write failed.
    std::lock_guard lock(mutex);
    ++raw_answers_closed;
    co_return false;
  }

  std::size_t total = 0;
  for (const auto& chunk : response.chunks) total += chunk.size();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? reason_for(response.status) : response.reason) + "\r\n";
  switch (response.framing) {
    case BodyFraming::ContentLength:
      head += "Content-Length: " + std::to_string(total) + "\r\n";
      break;
    case BodyFraming::OverAnnounced:
      // Promises more than is sent: 10 body bytes with over_announce 5 give a length of 15, and
      // the close at the end leaves the client 5 bytes short.
      head += "Content-Length: " + std::to_string(total + response.over_announce) + "\r\n";
      break;
    case BodyFraming::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case BodyFraming::CloseDelimited:
      head += "Connection: close\r\n";
      break;
    case BodyFraming::NoLength:
      break;
  }
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!co_await write_text(stream, head)) co_return false;

  // Runs one step past the last chunk so that a stall or an abort can also fall after the whole
  // body. With 3 chunks, i goes from 0 to 3, and 3 means all were sent but, when chunked, not yet
  // the closing zero chunk.
  for (std::size_t i = 0; i <= response.chunks.size(); ++i) {
    // A stall at 0 was already served before the head, so it is left out here. An abort at 0 does
    // count, and resets the connection after the head alone.
    if (response.stall && response.stall_after_chunks == i && i > 0) co_await stall(generation);
    if (response.abort && response.abort_after_chunks == i) {
      stream.bytes().abort();
      co_return false;
    }
    if (i == response.chunks.size()) break;
    const std::string& chunk = response.chunks[i];
    if (response.framing == BodyFraming::Chunked) {
      if (chunk.empty()) continue;  // an empty HTTP chunk would end the body
      char size[32];
      // The size line is hexadecimal, as chunked coding requires: 26 bytes are announced as "1a".
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!co_await write_text(stream, size + chunk + "\r\n")) co_return false;
    } else if (!co_await write_text(stream, chunk)) {
      co_return false;
    }
  }
  if (response.framing == BodyFraming::Chunked && !co_await write_text(stream, std::string("0\r\n\r\n"))) {
    co_return false;
  }
  // Only these two framings tell the client where the body ends, so only they can be followed by
  // another response. The others are closed even if the client asked for keep-alive.
  const bool reusable =
      keep_alive && (response.framing == BodyFraming::ContentLength || response.framing == BodyFraming::Chunked);
  if (!reusable) co_await stream.bytes().close();
  co_return reusable;
}

asio::awaitable<void> LoopbackServer::Impl::serve(AnyStream stream) {
  // Lives outside the loop because a read may take in the start of the next request; those bytes
  // must be there for the next round.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Raises Beast's default limit to 64 MiB. A larger body makes the read fail, and the
    // connection ends without a record or an answer.
    parser.body_limit(64U * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, k_no_throw);
    (void)n;
    if (ec) co_return;
    http::request<http::string_body> request = parser.release();

    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
    record.body = request.body();
    const std::string path(loopback::path_of(record.target));

    std::optional<Response> response;
    std::optional<WebSocketScript> script;
    RequestHandler handler;
    std::optional<RecordedRequest> handed;
    std::uint64_t generation = 0;
    {
      // Route, generation and record are handled under one lock, and the response is copied out,
      // so a test can replace routes while an answer is being written. The request is recorded
      // before it is answered, so a client that has its answer will find it in requests().
      std::lock_guard lock(mutex);
      generation = release_generation;
      if (beast::websocket::is_upgrade(request)) {
        if (auto it = websocket_routes.find(path); it != websocket_routes.end()) {
          auto& route = it->second;
          // The last script repeats once the list runs out: with two scripts, connections get
          // indexes 0, 1, 1 and so on.
          script = route.scripts[std::min(route.served, route.scripts.size() - 1)];
          ++route.served;
        }
      }
      // An upgrade request without a WebSocket route falls through to the ordinary routes and may
      // get a plain HTTP answer.
      if (!script) {
        // A route for the whole target (with its query) goes before the route for its path.
        if (auto it = routes.find(std::pair(record.method, record.target)); it != routes.end()) {
          response = it->second;
        } else if (auto by_path = routes.find(std::pair(record.method, path)); by_path != routes.end()) {
          response = by_path->second;
        } else if (unrouted) {
          handler = unrouted;
          handed = record;
        }
      }
      records.push_back(std::move(record));
    }
    if (script) {
      co_await serve_websocket(std::move(stream), std::move(request), std::move(*script), generation);
      co_return;
    }
    if (handler) {
      auto state = std::make_shared<PendingAnswer::State>();
      state->gate = gate;
      // Called with the mutex released, so the handler may use the server's own locking calls. It
      // runs on the server thread, so a handler that blocks holds up every connection; a slow
      // answer should be given later through the PendingAnswer.
      handler(*handed, PendingAnswer(state));
      response = co_await await_answer(std::move(state));
    }
    if (!response) {
      response.emplace();
      response->status = 404;
    }
    if (!co_await answer(stream, *response, request.keep_alive(), generation)) co_return;
  }
}

}  // namespace veska::testing
