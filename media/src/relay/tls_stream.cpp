/*
 * Opens a certificate-checked TLS connection to a TURN server and then carries bytes over it in
 * small steps. connect validates the host, resolves it, orders the addresses and tries them one by
 * one under a shared deadline, using a process-wide SSL_CTX. After that, send appends to an
 * outgoing queue, flush drains the queue as far as the connection takes it, and read fetches
 * decrypted bytes. Would-block is an ordinary outcome: the owner has to keep calling flush or
 * send, or queued bytes stay where they are.
 */
#include "veska/media/relay/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "relay/address_rules.hpp"
#include "veska/media/net/tcp_socket.hpp"
#include "veska/media/net/tls_socket.hpp"
#include "veska/media/system_sockets.hpp"

#if defined(_WIN32)
#include "veska/base/system_roots.hpp"
#endif

namespace veska::media::relay {

class TlsClientConfig {
 public:
  explicit TlsClientConfig(SSL_CTX* context) noexcept : m_context(context) {}
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;
  ~TlsClientConfig() { SSL_CTX_free(m_context); }
  [[nodiscard]] SSL_CTX* context() const noexcept { return m_context; }

 private:
  SSL_CTX* m_context;
};

namespace {

using std::chrono::steady_clock;
constexpr std::size_t k_max_certificates = 10000;
constexpr std::size_t k_max_certificate_bytes = 16 * 1024 * 1024;
constexpr std::size_t k_max_addresses = 16;
constexpr std::size_t k_max_attempts = 6;
constexpr auto k_connect_budget = std::chrono::seconds(3);
constexpr auto k_single_connect = std::chrono::seconds(1);
constexpr auto k_tls_wait_step = std::chrono::milliseconds(4);
// What one offer to the connection may hold: the stream's 32 KiB limit of
// plaintext and records inside the connection.
constexpr std::size_t k_connection_buffer = 32768;

// Gathers trust anchors into a store under two limits, a count and a total of bytes read. The
// store is borrowed: build_config frees it or hands it to the context. bytes never passes its
// limit, so the subtraction k_max_certificate_bytes - bytes cannot wrap.
struct CertificateLoad {
  X509_STORE* store = nullptr;
  std::size_t loaded = 0;
  std::size_t bytes = 0;

  [[nodiscard]] bool full() const noexcept { return loaded >= k_max_certificates || bytes >= k_max_certificate_bytes; }

  // Only certificates within their validity anchor anything.
  void add(X509* certificate) {
    // X509_cmp_current_time returns 0 for a date it cannot read, which fails the strict
    // comparison, so such a certificate is left out.
    const bool valid = X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
                       X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
    if (valid && X509_STORE_add_cert(store, certificate) == 1) ++loaded;
    // X509_STORE_add_cert takes its own reference, so this one is released whether or not the
    // certificate was added.
    X509_free(certificate);
  }

#if defined(_WIN32)
  void load_system_store() {
    (void)tls::for_each_system_root([this](std::span<const std::uint8_t> der) {
      if (der.size() > k_max_certificate_bytes - bytes) return false;
      bytes += der.size();
      const unsigned char* at = der.data();
      if (X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size())); certificate != nullptr) {
        add(certificate);
      }
      return !full();
    });
    ERR_clear_error();
  }
#endif

  void load_file(const std::filesystem::path& path) {
    if (full()) return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    // Read as large as the file says, never past what is left of the budget.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    // With 10 MiB already read and an 8 MiB file, only 6 MiB are taken. A certificate cut off at
    // that point fails to parse, which ends the loop below; those before it still count.
    std::string text(static_cast<std::size_t>(std::min<std::uintmax_t>(size, k_max_certificate_bytes - bytes)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    bytes += text.size();
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return;
    while (loaded < k_max_certificates) {
      X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (certificate == nullptr) break;
      add(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
};

std::shared_ptr<const TlsClientConfig> build_config() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  CertificateLoad load{store};
#if defined(_WIN32)
  // Windows keeps its trusted roots in its own store, not in files.
  load.load_system_store();
#else
  const char* file = std::getenv("SSL_CERT_FILE");
  load.load_file(file != nullptr ? file : X509_get_default_cert_file());
  const char* dir = std::getenv("SSL_CERT_DIR");
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(dir != nullptr ? dir : X509_get_default_cert_dir(), error), end;
       !error && it != end && files.size() < k_max_certificates; it.increment(error)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) load.load_file(path);
#endif
  // Without a single root no server could be verified, so no context is made and connect fails
  // before it opens a socket.
  if (load.loaded == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    X509_STORE_free(store);
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The context takes over the store here, which is why the error paths above free it and nothing
  // below does.
  SSL_CTX_set_cert_store(context, store);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Both modes serve flush: a write may accept part of the offer, and a retry may come from
  // another address because m_outgoing can reallocate between calls.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return std::make_shared<const TlsClientConfig>(context);
}

bool is_ip_literal(std::string_view host) {
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in6_addr six{};
  in_addr four{};
  return inet_pton(AF_INET, text.c_str(), &four) == 1 || inet_pton(AF_INET6, text.c_str(), &six) == 1;
}

// One final dot is allowed and dropped. For "a.." that leaves "a.": label "a" moves start to 2,
// equal to the size, so the loop runs once more, meets an empty label and returns false.
bool is_dns_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
    if (dot == host.size()) break;
  }
  return true;
}

}  // namespace

// Builds the configuration on first use and shares it between threads. The outcome is kept, null
// included, so later changes to certificate files or environment variables have no effect in this
// process.
std::shared_ptr<const TlsClientConfig> turn_tls_client_config() {
  static std::once_flag once;
  static std::shared_ptr<const TlsClientConfig> config;
  std::call_once(once, [] { config = build_config(); });
  return config;
}

// Puts the local family first and keeps the resolver's order within each family: with an IPv4
// local address, v6a, v4a, v6b, v4b becomes v4a, v4b, v6a, v6b. The cap of 16 applies while
// filtering, before this reordering.
std::vector<rtc::Address> tls_connect_order(const std::vector<rtc::Address>& resolved, const rtc::Address& local_ip) {
  std::vector<rtc::Address> usable;
  for (const auto& address : resolved) {
    if (usable.size() == k_max_addresses) break;
    if (is_usable(address)) usable.push_back(address);
  }
  std::stable_partition(usable.begin(), usable.end(),
                        [&](const rtc::Address& address) { return address.v6 == local_ip.v6; });
  return usable;
}

struct TurnTlsStream::Impl {
  std::shared_ptr<const TlsClientConfig> config;
  net::TcpSocket socket;
  SSL* ssl = nullptr;
  // The destructor body runs before the members are destroyed, so the SSL goes while its socket is
  // still open. SSL_free accepts null, as left by a failed SSL_new.
  ~Impl() { SSL_free(ssl); }
};

TurnTlsStream::TurnTlsStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TurnTlsStream::~TurnTlsStream() = default;

std::expected<std::unique_ptr<TurnTlsStream>, std::string> TurnTlsStream::connect(std::string_view host,
                                                                                  std::uint16_t port,
                                                                                  const rtc::Address& local_ip,
                                                                                  const std::atomic<bool>& stop,
                                                                                  const TlsResolver& resolver) {
  // Digits and dots also satisfy is_dns_name, so an IPv4 literal has to be caught separately.
  // Server name indication carries host names, not IP literals.
  const bool literal = is_ip_literal(host);
  if (!literal && !is_dns_name(host)) return std::unexpected(std::string("Некорректное имя TURN TLS"));
  if (literal || port == 0) return std::unexpected(std::string("Некорректный адрес TURN TLS"));
  const std::string name(host);
  const auto resolved = resolver ? resolver(name, port) : net::resolve_stream_host(name, port);
  if (!resolved) return std::unexpected(std::string("Не найден TURN TLS"));
  std::vector<rtc::Address> order = tls_connect_order(*resolved, local_ip);
  for (auto& address : order) address.port = port;
  auto config = turn_tls_client_config();
  if (!config) return std::unexpected(std::string("Нет доверенных сертификатов для TURN TLS"));

  const auto deadline = steady_clock::now() + k_connect_budget;
  const auto expired = [&] { return stop.load(std::memory_order_relaxed) || steady_clock::now() >= deadline; };
  for (std::size_t attempt = 0; attempt < std::min(order.size(), k_max_attempts); ++attempt) {
    if (expired()) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    // The TCP connect gets at most 1 s: with 2700 ms left it is given 1000 ms, with 400 ms left
    // 400 ms. The lower bound covers a remainder that truncates to zero just before the deadline.
    auto socket = net::TcpSocket::connect(order[attempt], std::clamp(remaining, std::chrono::milliseconds(1),
                                                                     std::chrono::milliseconds(k_single_connect)));
    if (!socket) continue;
    impl->socket = std::move(*socket);
    impl->ssl = SSL_new(config->context());
    // A relay that drops the connection fails the write, never raises SIGPIPE.
    if (impl->ssl == nullptr || !net::attach_tls_socket(impl->ssl, impl->socket.native_handle()) ||
        SSL_set_tlsext_host_name(impl->ssl, name.c_str()) != 1 || SSL_set1_host(impl->ssl, name.c_str()) != 1) {
      ERR_clear_error();
      continue;
    }
    SSL_set_connect_state(impl->ssl);
    bool done = false;
    while (!expired()) {
      const int result = SSL_do_handshake(impl->ssl);
      if (result == 1) {
        done = true;
        break;
      }
      // WANT_READ and WANT_WRITE mean the handshake is merely waiting for the socket. Another
      // error, a failed certificate or name check included, gives up this address and moves on to
      // the next.
      const int error = SSL_get_error(impl->ssl, result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      std::this_thread::sleep_for(k_tls_wait_step);
    }
    ERR_clear_error();
    if (done) return std::unique_ptr<TurnTlsStream>(new TurnTlsStream(std::move(impl)));
  }
  return std::unexpected(std::string("Не удалось установить защищённое соединение с TURN"));
}

std::expected<std::pair<rtc::Address, rtc::Address>, std::string> TurnTlsStream::addresses() const {
  const auto a = m_impl->socket.local_address();
  const auto b = m_impl->socket.remote_address();
  if (!a || !b) return std::unexpected(std::string("Неизвестны адреса соединения TURN TLS"));
  return std::pair{*a, *b};
}

namespace {

// Must run right after the failed call, on the same thread. SSL_get_error and ERR_peek_error look
// at the thread's error queue, so both come before ERR_clear_error. The would-block test relies on
// read and flush resetting the socket error before their SSL call. A peer that closes without a
// TLS close alert shows up in two forms, and both become UnexpectedEnd.
StreamError classify(SSL* ssl, int result) {
  const int error = SSL_get_error(ssl, result);
  const unsigned long reason = ERR_peek_error();
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return StreamError::WouldBlock;
  if (error == SSL_ERROR_SYSCALL && net::last_socket_call_would_block()) return StreamError::WouldBlock;
  if ((error == SSL_ERROR_SSL && ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (error == SSL_ERROR_SYSCALL && reason == 0)) {
    return StreamError::UnexpectedEnd;
  }
  return StreamError::Failed;
}

}  // namespace

std::expected<std::size_t, StreamError> TurnTlsStream::read(std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  net::clear_last_socket_error();
  const int result = SSL_read_ex(m_impl->ssl, buffer.data(), buffer.size(), &got);
  if (result == 1) return got;
  if (SSL_get_error(m_impl->ssl, result) == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return 0;
  }
  return std::unexpected(classify(m_impl->ssl, result));
}

// Unsent bytes are those in m_outgoing from m_head on. Would-block ends the loop and still counts
// as success, so success does not mean that the queue is empty.
std::expected<void, StreamError> TurnTlsStream::flush() {
  while (m_head < m_outgoing.size()) {
    // OpenSSL wants a retried write to offer the same bytes and no fewer. m_head stays put on
    // would-block and the queue grows only at its end, so a retry meets that. With 50000 bytes
    // queued and 16384 accepted, the next offer is min(33616, 32768) = 32768.
    const std::size_t offer = std::min(m_outgoing.size() - m_head, k_connection_buffer);
    std::size_t written = 0;
    net::clear_last_socket_error();
    const int result = SSL_write_ex(m_impl->ssl, m_outgoing.data() + m_head, offer, &written);
    if (result != 1) {
      const StreamError error = classify(m_impl->ssl, result);
      if (error == StreamError::WouldBlock) break;
      return std::unexpected(error);
    }
    m_head += written;
  }
  if (m_head == m_outgoing.size()) {
    m_outgoing.clear();
    m_head = 0;
  } else if (m_head > k_tls_outgoing_limit / 2) {
    m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
  return {};
}

// Takes the message whole or not at all: 0 means it did not fit and nothing of it was queued,
// since a fragment would break the framing of the byte stream. A full count means accepted, not
// necessarily sent.
std::expected<std::size_t, StreamError> TurnTlsStream::send(std::span<const std::uint8_t> bytes) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  if (queued() + bytes.size() > k_tls_outgoing_limit) return 0;
  m_outgoing.insert(m_outgoing.end(), bytes.begin(), bytes.end());
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return bytes.size();
}

}  // namespace veska::media::relay
