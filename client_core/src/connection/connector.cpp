// Connection opening, TLS set-up and the per-connection time limit (see
// connector.hpp).

#include "connection/connector.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#if defined(_WIN32)
#include "veska/base/system_roots.hpp"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veska::client_core::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Folds only A to Z and so does not depend on the locale; other bytes must match exactly. It
// serves both host names and header names.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// With as_tuple a failed operation comes back as an error_code in the awaited tuple instead of
// being thrown, so each co_await below has to check its code.
constexpr auto k_token = asio::as_tuple(asio::use_awaitable);

// A pinned address, "1.2.3.4", "::1", "1.2.3.4:8443" or "[::1]:8443"; the
// URL's port unless it names its own.
std::optional<tcp::endpoint> pinned_endpoint(std::string_view text, std::uint16_t url_port) {
  std::string_view address = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8443" the closing bracket is at index 4, so the address is the 3 characters "::1"
    // and the rest is ":8443".
    address = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::nullopt;
  std::uint16_t number = url_port;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [ptr, parse_ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so the end pointer is compared
    // too: "80a" is refused. Port 0 and values over 65535 are refused before the narrowing cast
    // could change them.
    if (parse_ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    number = static_cast<std::uint16_t>(value);
  }
  return tcp::endpoint(ip, number);
}

// The waker holds only a weak reference, so a pending timer does not keep a dropped connection
// alive; on_deadline then finds nothing to lock and returns.
void arm_deadline_timer(const std::shared_ptr<runtime::Clock>& clock, runtime::Clock::SteadyTime at,
                        std::weak_ptr<DeadlinedConnection> weak) {
  clock->arm(at, runtime::Waker::from([weak = std::move(weak)] { on_deadline(weak); }));
}

}  // namespace

void on_deadline(const std::weak_ptr<DeadlinedConnection>& weak) {
  auto conn = weak.lock();
  if (!conn) return;
  std::unique_lock lock(conn->m_mutex);
  if (!conn->m_active) {
    // The timer has fired and is not armed again, so the flag must be cleared. If it stayed set,
    // begin_deadline would count on a timer that is gone and the next request would run without a
    // limit.
    conn->m_timer_armed = false;
    return;
  }
  // The deadline was moved on by a later request. With a timer set for second 30 and a new request
  // due at second 40, the timer fires at 30, sees 30 < 40 and is armed again for 40; m_timer_armed
  // stays true throughout.
  if (conn->m_clock->now() < conn->m_deadline) {
    const auto clock = conn->m_clock;
    const auto at = conn->m_deadline;
    // Unlocked before arming, since a clock that wakes a due timer at once would enter on_deadline
    // again on this thread and block on the same mutex.
    lock.unlock();
    arm_deadline_timer(clock, at, weak);
    return;
  }
  conn->m_timer_armed = false;
  // Set under the lock, so either end_deadline comes first and the request counts as finished in
  // time, or this does and end_deadline reports the time-out.
  conn->timed_out = true;
  // Copied while the lock is held, because end_deadline resets m_executor and may run as soon as
  // the lock is released.
  auto executor = conn->m_executor;
  lock.unlock();
  // The queued task locks the weak reference again: the connection may be destroyed between the
  // post and the run, and then there is nothing left to close.
  asio::post(executor, [weak] {
    if (auto alive = weak.lock()) alive->close();
  });
}

void begin_deadline(const std::shared_ptr<DeadlinedConnection>& conn, const std::shared_ptr<runtime::Clock>& clock,
                    runtime::Clock::SteadyTime at, asio::any_io_executor executor) {
  bool arm = false;
  {
    std::lock_guard lock(conn->m_mutex);
    conn->m_active = true;
    conn->m_deadline = at;
    conn->m_executor = std::move(executor);
    // A timer still pending on the same clock is reused. A different clock needs a timer of its
    // own, since the pending one belongs to the old clock.
    if (!conn->m_timer_armed || conn->m_clock != clock) {
      conn->m_timer_armed = true;
      conn->m_clock = clock;
      arm = true;
    }
  }
  // Armed outside the lock: a clock may wake a timer that is already due at once.
  if (arm) arm_deadline_timer(clock, at, conn);
}

bool end_deadline(DeadlinedConnection& conn) {
  std::lock_guard lock(conn.m_mutex);
  conn.m_active = false;
  // Drops the executor so that an idle connection does not hold on to the finished task's context.
  conn.m_executor = {};
  return conn.timed_out;
}

std::optional<Endpoint> split_url(std::string_view url, UrlKind kind) {
  Endpoint t;
  const std::string_view secure = kind == UrlKind::Http ? "https://" : "wss://";
  const std::string_view plain = kind == UrlKind::Http ? "http://" : "ws://";
  if (url.starts_with(secure)) {
    t.tls = true;
    url.remove_prefix(secure.size());
    t.port = 443;
  } else if (url.starts_with(plain)) {
    url.remove_prefix(plain.size());
    t.port = 80;
  } else {
    return std::nullopt;
  }
  for (const char c : url) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative and be refused
    // as a control character.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // The authority ends at the first of these three, so a query may follow the host directly. When
  // none is found, substr takes the whole text.
  const std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  // A fragment is for the client alone and is not sent to a server, so it is cut before the path
  // is built.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are needed because an IPv6 address has colons itself; the host is kept without
    // them, as make_address and the certificate check expect. The text inside is not parsed here:
    // open() refuses it if it is no address.
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    t.ip_literal = true;
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be a number from 1 to 65535; overflow shows in ec and trailing
    // characters show in ptr.
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(value);
  }
  t.host.assign(host);
  if (!t.ip_literal) {
    error_code ec;
    (void)asio::ip::make_address_v4(t.host, ec);
    // An IPv4 address has no brackets to mark it, so parsing decides. The flag makes open() skip
    // the name lookup and check the certificate against an address.
    t.ip_literal = !ec;
  }
  t.authority.assign(authority);
  // Cuts a default port and its colon: for https, "example.org:443" has 15 characters, and 15 - 3
  // - 1 leaves the 11 of "example.org". A port of 8443 stays in the authority.
  if (!port.empty() && t.port == (t.tls ? 443 : 80)) t.authority.assign(authority.substr(0, authority.size() - port.size() - 1));
  // A request target must start with a slash, so no path becomes "/" and "?a=1" becomes "/?a=1".
  t.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return t;
}

#if !defined(_WIN32)
namespace {

// The system's roots are looked up by issuer in the hashed folder when a
// chain is verified, instead of reading OpenSSL's bundle file whole: that
// keeps every one of its certificates parsed in memory (about a megabyte)
// for the client's whole life, where a connection needs one or two. A file
// named by SSL_CERT_FILE is still read whole, as the user asked; a system
// without the folder falls back to OpenSSL's defaults.
std::expected<void, HttpError> trust_system_roots(SSL_CTX* ctx, const std::string& folder_option) {
  const char* const folder_variable = std::getenv(X509_get_default_cert_dir_env());
  const std::string folders = !folder_option.empty()                              ? folder_option
                              : folder_variable != nullptr && *folder_variable != 0 ? folder_variable
                                                                                    : X509_get_default_cert_dir();
  // A folder the caller names stands alone; the environment's file goes with its folder.
  const char* const file = folder_option.empty() ? std::getenv(X509_get_default_cert_file_env()) : nullptr;
  std::error_code ignored;
  const std::string first = folders.substr(0, folders.find(':'));
  // Only the first folder of a list decides between the hashed lookup and OpenSSL's defaults. The
  // error_code overload keeps a missing or unreadable folder from throwing.
  if (!std::filesystem::is_directory(first, ignored)) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return std::unexpected(HttpError(HttpError::Kind::Builder, "system roots: the default paths cannot be read"));
    }
    return {};
  }
  X509_STORE* const store = SSL_CTX_get_cert_store(ctx);
  X509_LOOKUP* const lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  // This registers the folders without loading certificates from them. The lookup belongs to the
  // store, so it is not freed here.
  if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, folders.c_str(), X509_FILETYPE_PEM) != 1) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "system roots: the folder cannot be used"));
  }
  if (file != nullptr && *file != 0 && SSL_CTX_load_verify_locations(ctx, file, nullptr) != 1) {
    return std::unexpected(HttpError(HttpError::Kind::Builder, "system roots: SSL_CERT_FILE cannot be read"));
  }
  // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it. An entry left over
  // from this set-up could make a later TLS operation on this thread look failed.
  ERR_clear_error();
  return {};
}

}  // namespace
#endif

std::size_t Connector::held_certificates() const {
  X509_STORE* const store = SSL_CTX_get_cert_store(const_cast<boost::asio::ssl::context&>(m_tls).native_handle());
  std::size_t count = 0;
  // The lock is needed because handshakes on other threads may add certificates to the store while
  // it is counted; get0 returns the store's own stack, not a copy.
  if (store == nullptr || X509_STORE_lock(store) != 1) return 0;
  STACK_OF(X509_OBJECT)* const objects = X509_STORE_get0_objects(store);
  for (int i = 0; objects != nullptr && i < sk_X509_OBJECT_num(objects); ++i) {
    // The stack can also hold revocation lists, which are not counted.
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  X509_STORE_unlock(store);
  return count;
}

std::expected<std::shared_ptr<Connector>, HttpError> Connector::create(ConnectorOptions options) {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<Connector> connector(new Connector(std::move(options)));
  SSL_CTX* ctx = connector->m_tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Without verify_peer a client handshake would go on despite a failed chain or name check, and
  // the names set in open() would have no effect.
  connector->m_tls.set_verify_mode(asio::ssl::verify_peer);
  error_code ec;
  if (connector->m_options.system_roots) {
#if defined(_WIN32)
    X509_STORE* roots = SSL_CTX_get_cert_store(ctx);
    const bool opened = tls::for_each_system_root([roots](std::span<const std::uint8_t> der) {
      const unsigned char* at = der.data();
      // A certificate OpenSSL cannot read is left out; the others still count.
      if (X509* parsed = d2i_X509(nullptr, &at, static_cast<long>(der.size())); parsed != nullptr) {
        // The store takes a reference of its own, so the parsed certificate is freed here whether
        // or not it was added.
        X509_STORE_add_cert(roots, parsed);  // a duplicate is refused, harmlessly
        X509_free(parsed);
      }
      return true;
    });
    if (!opened) {
      return std::unexpected(HttpError(HttpError::Kind::Builder, "system roots: the ROOT store cannot be opened"));
    }
#else
    auto trusted = trust_system_roots(ctx, connector->m_options.system_roots_folder);
    if (!trusted) return std::unexpected(trusted.error());
#endif
  }
  if (!connector->m_options.extra_root_pem.empty()) {
    connector->m_tls.add_certificate_authority(asio::buffer(connector->m_options.extra_root_pem), ec);
    if (ec) return std::unexpected(HttpError(HttpError::Kind::Builder, "extra root: " + ec.message()));
  }
  return connector;
}

// The coroutine reads m_options and m_tls through this, so the Connector must stay alive until it
// has finished.
runtime::Async<std::expected<OpenStream, std::string>> Connector::open(Endpoint target,
                                                                       asio::any_io_executor executor) {
  tcp::socket socket(executor);
  error_code ec;
  const std::vector<std::string>* pinned = nullptr;
  for (const auto& [name, addresses] : m_options.pinned_addresses) {
    // The loop does not stop at a match, so the last of several entries for one name is used.
    if (ascii_iequals(name, target.host)) pinned = &addresses;
  }
  if (pinned == nullptr && !m_options.pinned_addresses.empty()) {
    // A client pinned to its approved names reaches no other: a lookup of
    // its own could lead anywhere, a redirect's host among them.
    co_return std::unexpected(std::string("no pinned address for the host"));
  }
  if (target.ip_literal && pinned == nullptr) {
    const auto address = asio::ip::make_address(target.host, ec);
    if (ec) co_return std::unexpected("bad address: " + ec.message());
    auto [connect_ec] = co_await socket.async_connect(tcp::endpoint(address, target.port), k_token);
    ec = connect_ec;
  } else if (pinned != nullptr) {
    // Only the pinned addresses, in their order: the name is not looked up.
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& text : *pinned) {
      const auto endpoint = pinned_endpoint(text, target.port);
      // One malformed entry fails the whole call before any connection is tried, even if the
      // entries before it are good.
      if (!endpoint) co_return std::unexpected(std::string("bad pinned address"));
      endpoints.push_back(*endpoint);
    }
    if (endpoints.empty()) co_return std::unexpected(std::string("no pinned address"));
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, k_token);
    ec = connect_ec;
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_ec, results] = co_await resolver.async_resolve(target.host, std::to_string(target.port), k_token);
    if (resolve_ec) co_return std::unexpected("resolve: " + resolve_ec.message());
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, results, k_token);
    ec = connect_ec;
  }
  if (ec) co_return std::unexpected("connect: " + ec.message());
  // Turns off Nagle's algorithm, so small writes are not held back. A failure only costs speed,
  // and ec is not looked at again.
  socket.set_option(tcp::no_delay(true), ec);
  // Counted once TCP is connected, so a connection whose TLS handshake fails afterwards is
  // included.
  ++m_opened;
  OpenStream out;
  if (!target.tls) {
    socket.non_blocking(true, ec);
    out.plain.emplace(std::move(socket));
    co_return out;
  }
  out.tls = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), m_tls);
  SSL* ssl = out.tls->native_handle();
  if (target.ip_literal) {
    // An address is checked as an address, and no SNI names it.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) != 1) {
      co_return std::unexpected("bad address for verification");
    }
  } else {
    // The two calls do different work: the first sends the name so that the server can pick a
    // certificate, the second makes verification compare the certificate with it. Both must come
    // before the handshake, and both use the URL's host even when a pinned address was dialled.
    if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1 || SSL_set1_host(ssl, target.host.c_str()) != 1) {
      co_return std::unexpected("bad host name for TLS");
    }
  }
  auto [handshake_ec] = co_await out.tls->async_handshake(asio::ssl::stream_base::client, k_token);
  if (handshake_ec) co_return std::unexpected("TLS handshake: " + handshake_ec.message());
  co_return out;
}

}  // namespace veska::client_core::detail
