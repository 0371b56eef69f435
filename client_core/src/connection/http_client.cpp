// The transport of the service client: HTTP/1.1 on Asio sockets, TLS through
// OpenSSL, responses parsed by Beast. This and the other transport sources
// are the only ones that see Asio, Beast or OpenSSL.

#include "veska/client_core/connection/http_client.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <cerrno>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>

#include "veska/base/log.hpp"
#include "connection/connector.hpp"
#include "connection/http_client_parts.hpp"

namespace veska::client_core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr log::Logger k_log{"client_core"};
constexpr auto k_token = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t k_read_size = 16 * 1024;
constexpr std::size_t k_max_piece = 64 * 1024;
// Bytes of an answer held unparsed: beyond them a line (a chunk header with
// an endless extension, a trailer line) is refused as a framing error
// instead of growing the buffer without end. The body itself never waits
// here: it is parsed straight into the caller's string.
constexpr std::size_t k_max_buffered = 64 * 1024;
constexpr std::string_view k_framing_error = "response framing error: more than 65536 bytes without a line end";

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}


std::string describe(const error_code& ec) { return ec.message(); }

}  // namespace

std::string_view method_name(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Head: return "HEAD";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

namespace {
void cleanse(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}
}  // namespace

void wipe(HttpRequest& request) noexcept {
  if (request.body) cleanse(*request.body);
  for (auto& header : request.headers) {
    if (header.sensitivity == Sensitivity::Sensitive) cleanse(header.value);
  }
}

bool is_usable_header_value(std::string_view value) noexcept {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

/// One connection to a server, with the bytes read ahead of the parser.
struct HttpConnection final : detail::DeadlinedConnection {
  explicit HttpConnection(detail::OpenStream stream, asio::execution_context* on)
      : context(on), plain(std::move(stream.plain)), tls(std::move(stream.tls)) {}

  asio::execution_context* context = nullptr;
  std::optional<tcp::socket> plain;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> tls;
  beast::flat_buffer buffer;
  bool reused = false;

  tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }

  auto read_some(asio::mutable_buffer b) {
    return tls ? tls->async_read_some(b, k_token) : plain->async_read_some(b, k_token);
  }
  // g++12: a conditional expression awaited inside a coroutine destroys its buffer sequence twice;
  // so this is a plain function, not a coroutine.
  auto write_all(const std::vector<asio::const_buffer>& buffers) {
    return tls ? asio::async_write(*tls, buffers, k_token) : asio::async_write(*plain, buffers, k_token);
  }
  void close() noexcept override {
    error_code ignored;
    socket().close(ignored);
  }

  /// False when the server has closed an idle connection or sent bytes
  /// nobody asked for. Never blocks: a zero-timeout poll, then a read that
  /// leaves the bytes where they are; with TLS, also the bytes its engine
  /// already holds. An idle connection has nothing to read: the session
  /// tickets of TLS 1.3 come before the first answer and are taken with it,
  /// and a server's close_notify is bytes, not yet the end of the stream.
  bool still_open() {
    if (buffer.size() > 0) return false;
    if (tls && SSL_pending(tls->native_handle()) > 0) return false;
#if defined(_WIN32)
    // Windows' poll has no half-close event: the peer's end of the stream
    // shows as a readable socket whose peek gives 0 bytes.
    WSAPOLLFD probe{};
    probe.fd = socket().native_handle();
    probe.events = POLLIN;
    const int ready = ::WSAPoll(&probe, 1, 0);
    if (ready == 0) return true;
    if (ready < 0 || (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    char byte = 0;
    // Readable, so the peek returns at once: 0 is the end of the stream,
    // more an unasked-for byte.
    const int got = ::recv(probe.fd, &byte, 1, MSG_PEEK);
    return got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    pollfd probe{};
    probe.fd = socket().native_handle();
    probe.events = POLLIN | POLLRDHUP;
    const int ready = ::poll(&probe, 1, 0);
    if (ready == 0) return true;
    if (ready < 0) return errno == EINTR;
    if ((probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    char byte = 0;
    const auto got = ::recv(probe.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // 0 is the end of the stream; more is an unasked-for byte.
    if (got >= 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
  }
};

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  HttpClientOptions options;
  std::shared_ptr<detail::Connector> connector;
  std::mutex mutex;
  std::map<std::string, std::deque<std::shared_ptr<HttpConnection>>> idle;
  std::atomic<std::size_t> most_buffered = 0;

  void note_buffered(std::size_t size) noexcept {
    std::size_t seen = most_buffered.load(std::memory_order_relaxed);
    while (size > seen && !most_buffered.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }

  std::shared_ptr<HttpConnection> take_idle(const std::string& key, asio::execution_context* context) {
    std::lock_guard lock(mutex);
    auto found = idle.find(key);
    if (found == idle.end()) return nullptr;
    auto& list = found->second;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if ((*it)->context == context) {
        auto conn = std::move(*it);
        list.erase(std::next(it).base());
        return conn;
      }
    }
    return nullptr;
  }

  void give_back(const std::string& key, std::shared_ptr<HttpConnection> conn) {
    conn->reused = true;
    std::lock_guard lock(mutex);
    auto& list = idle[key];
    list.push_back(std::move(conn));
    while (list.size() > options.max_idle_per_host) list.pop_front();
  }
};

struct HttpResponse::Impl {
  std::shared_ptr<HttpClient::Impl> client;
  std::shared_ptr<HttpConnection> conn;
  std::string key;
  std::string url;
  std::optional<http::response_parser<http::buffer_body>> parser;

  void reset_parser(HttpMethod method) {
    parser.emplace();
    if (method == HttpMethod::Head) parser->skip(true);
    parser->body_limit(boost::none);
    parser->header_limit(64 * 1024);
  }
  bool finished = false;

  HttpError body_error(std::string detail) {
    HttpError error(HttpError::Kind::Body, std::move(detail));
    if (conn && conn->timed_out) error = std::move(error).timed_out();
    return std::move(error).with_url(url);
  }

  /// Drops the connection after a body failure and describes it.
  HttpError fail_body(std::string detail) {
    HttpError error = body_error(std::move(detail));
    if (conn) {
      detail::end_deadline(*conn);
      conn->close();
      conn.reset();
    }
    return error;
  }

  void finish() {
    if (finished) return;
    finished = true;
    const bool timed_out = conn && detail::end_deadline(*conn);
    // A 204 or 304 that announces a body anyway would have its bytes read as
    // the next answer: such a connection is not used again.
    const unsigned status = parser->get().result_int();
    const auto announced = parser->get()[http::field::content_length];
    const bool stray_body = (status == 204 || status == 304) && !announced.empty() && announced != "0";
    if (conn && parser->keep_alive() && conn->buffer.size() == 0 && !timed_out && !stray_body) {
      client->give_back(key, std::move(conn));
    } else if (conn) {
      conn->close();
    }
    conn.reset();
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() {
  if (m_impl && m_impl->conn && m_impl->parser->is_done()) {
    m_impl->finish();  // an answer without a body leaves the connection reusable
    return;
  }
  // A body left unread leaves the connection in an unknown state: close it.
  if (m_impl && m_impl->conn) {
    detail::end_deadline(*m_impl->conn);
    m_impl->conn->close();
  }
}

std::uint16_t HttpResponse::status() const noexcept {
  return static_cast<std::uint16_t>(m_impl->parser->get().result_int());
}

std::optional<std::uint64_t> HttpResponse::content_length() const noexcept {
  const auto length = m_impl->parser->content_length();
  if (!length) return std::nullopt;
  return static_cast<std::uint64_t>(*length);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto& fields = m_impl->parser->get();
  for (const auto& field : fields) {
    if (detail::ascii_iequals(field.name_string(), name)) return std::string(field.value());
  }
  return std::nullopt;
}

const std::string& HttpResponse::url() const noexcept { return m_impl->url; }

runtime::Async<std::expected<std::size_t, HttpError>> HttpResponse::read_some(std::string& out, std::size_t max) {
  Impl& s = *m_impl;
  if (max > k_max_piece) max = k_max_piece;
  for (;;) {
    if (s.finished || s.parser->is_done()) {
      s.finish();
      co_return 0;
    }
    if (!s.conn) co_return std::unexpected(s.body_error("connection closed"));
    auto& body = s.parser->get().body();
    const std::size_t before = out.size();
    out.resize(before + max);
    body.data = out.data() + before;
    body.size = max;
    error_code ec;
    if (s.conn->buffer.size() > 0) {
      const std::size_t used = s.parser->put(s.conn->buffer.data(), ec);
      s.conn->buffer.consume(used);
    }
    const std::size_t produced = max - body.size;
    out.resize(before + produced);
    body.data = nullptr;
    body.size = 0;
    if (ec && ec != http::error::need_more && ec != http::error::need_buffer) {
      co_return std::unexpected(s.fail_body(describe(ec)));
    }
    if (produced > 0) {
      if (s.parser->is_done()) s.finish();
      co_return produced;
    }
    if (s.parser->is_done()) continue;
    if (s.conn->buffer.size() > 0 && ec != http::error::need_more) continue;
    if (s.conn->buffer.size() >= k_max_buffered) co_return std::unexpected(s.fail_body(std::string(k_framing_error)));
    auto [read_ec, n] = co_await s.conn->read_some(s.conn->buffer.prepare(k_read_size));
    s.conn->buffer.commit(n);
    s.client->note_buffered(s.conn->buffer.size());
    if (read_ec == asio::error::eof || (read_ec == asio::ssl::error::stream_truncated)) {
      error_code eof_ec;
      s.parser->put_eof(eof_ec);
      if (eof_ec) {
        co_return std::unexpected(s.fail_body(describe(eof_ec)));
      }
      continue;
    }
    if (read_ec) {
      co_return std::unexpected(s.fail_body(describe(read_ec)));
    }
  }
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  if (!impl->options.clock) impl->options.clock = runtime::real_clock();
  if (!impl->options.limits_clock) impl->options.limits_clock = impl->options.clock;
  auto connector = detail::Connector::create(detail::ConnectorOptions{.extra_root_pem = impl->options.extra_root_pem,
                                                                      .system_roots = impl->options.system_roots,
                                                                      .pinned_addresses = impl->options.pinned_addresses});
  if (!connector) return std::unexpected(std::move(connector).error());
  impl->connector = std::move(*connector);
  return HttpClient(std::move(impl));
}

const std::shared_ptr<runtime::Clock>& HttpClient::clock() const noexcept { return m_impl->options.clock; }
runtime::Clock::Duration HttpClient::timeout() const noexcept { return m_impl->options.timeout; }
const std::string& HttpClient::user_agent() const noexcept { return m_impl->options.user_agent; }
std::size_t HttpClient::connections_opened() const noexcept { return m_impl->connector->opened(); }

std::shared_ptr<detail::Connector> detail::HttpClientParts::connector(const HttpClient& client) {
  return client.m_impl->connector;
}
std::size_t HttpClient::most_bytes_buffered() const noexcept { return m_impl->most_buffered.load(); }

namespace {

[[nodiscard]] std::expected<std::string, HttpError> head_text(const HttpRequest& request, const detail::Endpoint& target,
                                                const std::string& user_agent) {
  // The head carries the bearer token: sized before it is filled, so no
  // grown-and-freed copy of it is left unwiped (the head itself is wiped).
  std::size_t size = method_name(request.method).size() + target.path.size() + target.authority.size() + 128 +
                     user_agent.size();
  for (const auto& header : request.headers) size += header.name.size() + header.value.size() + 4;
  std::string out;
  out.reserve(size);
  out += method_name(request.method);
  out += ' ';
  out += target.path;
  out += " HTTP/1.1\r\nHost: ";
  out += target.authority;
  out += "\r\n";
  if (!user_agent.empty()) {
    out += "User-Agent: ";
    out += user_agent;
    out += "\r\n";
  }
  bool has_accept = false;
  for (const auto& header : request.headers) {
    if (header.name.empty()) return std::unexpected(HttpError(HttpError::Kind::Builder, "empty header name"));
    for (const char c : header.name) {
      if (!is_token_char(c)) return std::unexpected(HttpError(HttpError::Kind::Builder, "invalid header name"));
    }
    if (!is_usable_header_value(header.value)) {
      // The name only: the value may be a secret.
      return std::unexpected(HttpError(HttpError::Kind::Builder, "invalid value of header " + header.name));
    }
    if (detail::ascii_iequals(header.name, "accept")) has_accept = true;
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  if (!has_accept) out += "Accept: */*\r\n";
  if (request.streamed_body) {
    out += "Content-Length: ";
    out += std::to_string(request.streamed_body->length);
    out += "\r\n";
  } else if (request.body) {
    out += "Content-Length: ";
    out += std::to_string(request.body->size());
    out += "\r\n";
  } else if (request.method == HttpMethod::Post || request.method == HttpMethod::Put ||
             request.method == HttpMethod::Patch) {
    out += "Content-Length: 0\r\n";
  }
  out += "\r\n";
  return out;
}

/// Writes a streamed body after its head: exactly the announced length, read
/// from the source piece by piece. Anything else is the failure's text; the
/// caller then closes the connection, so a body cut short or grown never
/// reaches the server as a complete request.
runtime::Async<std::optional<std::string>> write_streamed_body(HttpConnection& conn, StreamedBody& body) {
  std::string piece;
  std::uint64_t sent = 0;
  while (sent < body.length) {
    piece.clear();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(k_max_piece, body.length - sent));
    auto read = co_await body.read(piece, want);
    if (!read) co_return "body source: " + read.error();
    if (*read == 0 || piece.empty()) co_return std::string("body source ended before its announced length");
    if (piece.size() > want) co_return std::string("body source gave more than asked");
    std::vector<asio::const_buffer> buffers{asio::buffer(piece)};
    auto [ec, written] = co_await conn.write_all(buffers);
    (void)written;
    if (ec) co_return "write: " + describe(ec);
    sent += piece.size();
  }
  // The source must end exactly at the announced length: a file that grew
  // while it was sent no longer is the file that was measured.
  piece.clear();
  auto rest = co_await body.read(piece, 1);
  if (!rest) co_return "body source: " + rest.error();
  if (*rest > 0 || !piece.empty()) co_return std::string("body source outgrew its announced length");
  co_return std::nullopt;
}

}  // namespace

runtime::Async<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  std::shared_ptr<Impl> client = m_impl;
  const auto target = detail::split_url(request.url);
  if (!target) co_return std::unexpected(HttpError(HttpError::Kind::Builder, "unusable URL"));
  auto head = head_text(request, *target, client->options.user_agent);
  if (!head) {
    wipe(request);
    co_return std::unexpected(std::move(head).error().with_url(request.url));
  }
  // The head may hold a token and the body a password: both are wiped once
  // the request is over, however it ends.
  struct WipeOnExit {
    HttpRequest& request;
    std::string& head;
    ~WipeOnExit() {
      wipe(request);
      cleanse(head);
    }
  } wipe_on_exit{request, *head};
  std::vector<asio::const_buffer> buffers;

  auto executor = co_await asio::this_coro::executor;
  auto* context = &asio::query(executor, asio::execution::context);
  const auto clock = client->options.limits_clock;
  const auto deadline_at = clock->now() + request.timeout.value_or(client->options.timeout);
  std::string key = target->tls ? "https://" : "http://";
  key += target->host;
  key += ':';
  key += std::to_string(target->port);

  auto impl = std::make_unique<HttpResponse::Impl>();
  impl->client = client;
  impl->key = key;
  impl->url = std::move(request.url);
  impl->reset_parser(request.method);

  const auto request_error = [&](std::string detail, const std::shared_ptr<HttpConnection>& conn) {
    HttpError error(HttpError::Kind::Request, std::move(detail));
    if ((conn && conn->timed_out) || clock->now() >= deadline_at) error = std::move(error).timed_out();
    k_log.debug("request failed: ", error.debug());
    return std::move(error).with_url(impl->url);
  };

  // A kept-alive connection may have been closed by the server meanwhile.
  // Nothing reaches the server twice: the request goes out again on a new
  // connection only when the kept one failed before any byte of it was
  // written, or, for a GET or HEAD without a security grant, when it closed
  // before any byte of the answer (a server may close an idle connection
  // just as a request is written; failing the next GET for that would be
  // wrong, and reading twice does no harm). A written POST, PUT, PATCH or
  // DELETE, and a request spending a grant, are never sent again.
  const bool resend_after_write =
      (request.method == HttpMethod::Get || request.method == HttpMethod::Head) && !request.single_use;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<HttpConnection> conn = attempt == 0 ? client->take_idle(key, context) : nullptr;
    // The server may have closed an idle connection at any moment, even just
    // after its last answer: each one is checked before it carries a
    // request, and one found gone is dropped for the next (or a new one).
    while (conn && !conn->still_open()) {
      conn->close();
      conn = client->take_idle(key, context);
    }
    const bool reused = conn != nullptr;
    if (!conn) {
      // The connection is closed by the deadline once it exists; until then
      // the deadline races the connection attempt.
      auto opening = client->connector->open(*target, executor);
      const auto& connect_timeout = client->options.connect_timeout;
      const auto connect_deadline = connect_timeout ? std::min(deadline_at, clock->now() + *connect_timeout) : deadline_at;
      auto opened = co_await runtime::with_deadline(std::move(opening), clock, connect_deadline);
      if (!opened) co_return std::unexpected(request_error("connect: timed out", nullptr));
      if (!*opened) co_return std::unexpected(request_error(std::move(*opened).error(), nullptr));
      conn = std::make_shared<HttpConnection>(std::move(**opened), context);
    }
    detail::begin_deadline(conn, clock, deadline_at, executor);

    // A small request nearly always fits the socket's send buffer: writing it
    // at once saves a trip through the executor on every kept-alive request.
    std::size_t sent = 0;
    error_code write_ec;
    if (conn->plain) {
      std::array<asio::const_buffer, 2> all = {asio::buffer(*head),
                                              request.body ? asio::buffer(*request.body) : asio::const_buffer()};
      sent = conn->plain->write_some(all, write_ec);
      if (write_ec == asio::error::would_block || write_ec == asio::error::try_again) write_ec = {};
    }
    const std::size_t total = head->size() + (request.body ? request.body->size() : 0);
    if (!write_ec && sent < total) {
      buffers.clear();
      if (sent < head->size()) buffers.push_back(asio::buffer(*head) + sent);
      if (request.body) {
        const std::size_t body_sent = sent > head->size() ? sent - head->size() : 0;
        buffers.push_back(asio::buffer(*request.body) + body_sent);
      }
      auto [async_ec, written] = co_await conn->write_all(buffers);
      sent += written;
      write_ec = async_ec;
    }
    if (write_ec) {
      detail::end_deadline(*conn);
      conn->close();
      if (reused && sent == 0 && !conn->timed_out) continue;
      co_return std::unexpected(request_error("write: " + describe(write_ec), conn));
    }
    if (request.streamed_body) {
      // Past this point the source has been read from: the request is
      // never sent again.
      auto streamed = co_await write_streamed_body(*conn, *request.streamed_body);
      if (streamed) {
        detail::end_deadline(*conn);
        conn->close();
        co_return std::unexpected(request_error(std::move(*streamed), conn));
      }
    }

    bool received_any = conn->buffer.size() > 0;
    bool retry = false;
    for (;;) {
      error_code ec;
      if (conn->buffer.size() > 0) {
        const std::size_t used = impl->parser->put(conn->buffer.data(), ec);
        conn->buffer.consume(used);
        if (impl->parser->is_header_done()) {
          const unsigned status = impl->parser->get().result_int();
          if (status < 100 || status >= 200) break;
          // An interim answer (100 Continue, 103 Early Hints) is followed by
          // the real one. 101 would switch protocols, which was never asked for.
          if (status == 101) {
            detail::end_deadline(*conn);
            conn->close();
            co_return std::unexpected(request_error("head: unexpected 101 answer", conn));
          }
          impl->reset_parser(request.method);
          continue;
        }
        if (ec && ec != http::error::need_more) {
          detail::end_deadline(*conn);
          conn->close();
          co_return std::unexpected(request_error("head: " + describe(ec), conn));
        }
      }
      auto [read_ec, n] = co_await conn->read_some(conn->buffer.prepare(k_read_size));
      conn->buffer.commit(n);
      client->note_buffered(conn->buffer.size());
      if (n > 0) received_any = true;
      if (read_ec && n == 0) {
        detail::end_deadline(*conn);
        conn->close();
        if (reused && !received_any && !conn->timed_out && resend_after_write) {
          retry = true;
          break;
        }
        co_return std::unexpected(request_error("head: " + describe(read_ec), conn));
      }
    }
    if (retry) {
      impl->reset_parser(request.method);
      continue;
    }
    impl->parser->eager(true);
    impl->conn = std::move(conn);
    co_return HttpResponse(std::move(impl));
  }
  co_return std::unexpected(request_error("connection closed", nullptr));
}

}  // namespace veska::client_core
