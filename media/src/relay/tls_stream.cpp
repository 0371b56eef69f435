#include "veska/media/relay/tls_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "relay/address_rules.hpp"
#include "veska/media/socket_address.hpp"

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
constexpr auto k_wait_step = std::chrono::milliseconds(4);
// What one offer to the connection may hold: the stream's 32 KiB limit of
// plaintext and records inside the connection.
constexpr std::size_t k_connection_buffer = 32768;

struct CertificateLoad {
  X509_STORE* store = nullptr;
  std::size_t loaded = 0;
  std::size_t bytes = 0;

  void load_file(const std::filesystem::path& path) {
    if (loaded >= k_max_certificates || bytes >= k_max_certificate_bytes) return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string text(k_max_certificate_bytes - bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    bytes += text.size();
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return;
    while (loaded < k_max_certificates) {
      X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (certificate == nullptr) break;
      // Only certificates within their validity anchor anything.
      const bool valid = X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
                         X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
      if (valid && X509_STORE_add_cert(store, certificate) == 1) ++loaded;
      X509_free(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
};

std::shared_ptr<const TlsClientConfig> build_config() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  CertificateLoad load{store};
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
  SSL_CTX_set_cert_store(context, store);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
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

std::optional<std::vector<rtc::Address>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<rtc::Address> addresses;
  for (const addrinfo* at = found; at != nullptr && addresses.size() < 256; at = at->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof storage));
    if (auto address = from_sockaddr(storage)) addresses.push_back(*address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// A TCP connection within `limit`; the socket, non-blocking with no-delay, or -1.
int connect_tcp(const rtc::Address& address, std::chrono::milliseconds limit) {
  const int fd = ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  socklen_t length = 0;
  const sockaddr_storage remote = to_sockaddr(address, length);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), length) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t error_length = sizeof error;
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<const TlsClientConfig> turn_tls_client_config() {
  static std::once_flag once;
  static std::shared_ptr<const TlsClientConfig> config;
  std::call_once(once, [] { config = build_config(); });
  return config;
}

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
  int fd = -1;
  SSL* ssl = nullptr;
  ~Impl() {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

TurnTlsStream::TurnTlsStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TurnTlsStream::~TurnTlsStream() = default;

std::expected<std::unique_ptr<TurnTlsStream>, std::string> TurnTlsStream::connect(std::string_view host,
                                                                                  std::uint16_t port,
                                                                                  const rtc::Address& local_ip,
                                                                                  const std::atomic<bool>& stop,
                                                                                  const TlsResolver& resolver) {
  const bool literal = is_ip_literal(host);
  if (!literal && !is_dns_name(host)) return std::unexpected(std::string("Некорректное имя TURN TLS"));
  if (literal || port == 0) return std::unexpected(std::string("Некорректный адрес TURN TLS"));
  const std::string name(host);
  const auto resolved = resolver ? resolver(name, port) : system_resolve(name, port);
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
    impl->fd = connect_tcp(order[attempt], std::clamp(remaining, std::chrono::milliseconds(1),
                                                      std::chrono::milliseconds(k_single_connect)));
    if (impl->fd < 0) continue;
    impl->ssl = SSL_new(config->context());
    if (impl->ssl == nullptr || SSL_set_fd(impl->ssl, impl->fd) != 1 ||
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
      const int error = SSL_get_error(impl->ssl, result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      std::this_thread::sleep_for(k_wait_step);
    }
    ERR_clear_error();
    if (done) return std::unique_ptr<TurnTlsStream>(new TurnTlsStream(std::move(impl)));
  }
  return std::unexpected(std::string("Не удалось установить защищённое соединение с TURN"));
}

std::expected<std::pair<rtc::Address, rtc::Address>, std::string> TurnTlsStream::addresses() const {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_length = sizeof local;
  socklen_t remote_length = sizeof remote;
  if (::getsockname(m_impl->fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(m_impl->fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) {
    return std::unexpected(std::string("Неизвестны адреса соединения TURN TLS"));
  }
  auto a = from_sockaddr(local);
  auto b = from_sockaddr(remote);
  if (!a || !b) return std::unexpected(std::string("Неизвестны адреса соединения TURN TLS"));
  return std::pair{*a, *b};
}

namespace {

StreamError classify(SSL* ssl, int result) {
  const int error = SSL_get_error(ssl, result);
  const unsigned long reason = ERR_peek_error();
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return StreamError::WouldBlock;
  if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) return StreamError::WouldBlock;
  if ((error == SSL_ERROR_SSL && ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (error == SSL_ERROR_SYSCALL && reason == 0)) {
    return StreamError::UnexpectedEnd;
  }
  return StreamError::Failed;
}

}  // namespace

std::expected<std::size_t, StreamError> TurnTlsStream::read(std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  errno = 0;
  const int result = SSL_read_ex(m_impl->ssl, buffer.data(), buffer.size(), &got);
  if (result == 1) return got;
  if (SSL_get_error(m_impl->ssl, result) == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return 0;
  }
  return std::unexpected(classify(m_impl->ssl, result));
}

std::expected<void, StreamError> TurnTlsStream::flush() {
  while (m_head < m_outgoing.size()) {
    const std::size_t offer = std::min(m_outgoing.size() - m_head, k_connection_buffer);
    std::size_t written = 0;
    errno = 0;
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

std::expected<std::size_t, StreamError> TurnTlsStream::send(std::span<const std::uint8_t> bytes) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  if (queued() + bytes.size() > k_tls_outgoing_limit) return 0;
  m_outgoing.insert(m_outgoing.end(), bytes.begin(), bytes.end());
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return bytes.size();
}

}  // namespace veska::media::relay
