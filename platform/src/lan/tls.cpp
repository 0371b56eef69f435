/*
 * Provides the encrypted connection between a room's host and its joiners, on OpenSSL and limited
 * to TLS 1.3. The host makes a key and a self-signed certificate for its IP address, and the
 * joiner builds a context whose store holds just the certificate from the invitation. Either
 * context then yields a TlsLanStream over a non-blocking socket. Its handshake, reads and writes
 * share one loop: make the SSL call, classify a failure, wait for the socket within a limit, and
 * call again. The stop flag and the optional deadline cut into every such wait.
 */
#include "veska/platform/lan/tls.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

#include "veska/media/net/tls_socket.hpp"

namespace veska::platform::lan {
namespace {

using std::chrono::steady_clock;

// Order matters in this list and the next: the host picks the first suite here that the client
// also offers.
constexpr const char* k_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* k_groups = "X25519:P-256:P-384";
constexpr LanError k_no_tls13 = "Недоступен TLS 1.3";
constexpr LanError k_no_tls = "Не удалось подготовить TLS";
constexpr LanError k_no_room_key = "Не удалось создать ключ комнаты";
// Long enough that two computers whose clocks differ by days still agree
// the certificate is valid; a room lasts hours.
constexpr long k_valid_before = 7L * 24 * 3600;
constexpr long k_valid_after = 365L * 24 * 3600;

// These deleters let unique_ptr own OpenSSL objects, so an early return frees whatever was already
// made.
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;
using ContextPointer = std::unique_ptr<SSL_CTX, ContextFree>;

// The host's own order of key-exchange groups decides, not the joiner's:
// the library takes the first key share a client sends in any group it
// supports, so the host narrows this connection to the first group of its
// order that the client lists, and a client that sent a share of another
// is asked for one in that group.
int choose_host_group(SSL* ssl, int* /*alert*/, void* /*unused*/) {
  // Pairs a group's number in the TLS message with the library's own identifier, which
  // SSL_set1_groups takes.
  struct Group {
    unsigned id;
    int nid;
  };
  static constexpr Group k_order[] = {{0x001D, NID_X25519}, {0x0017, NID_X9_62_prime256v1}, {0x0018, NID_secp384r1}};
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // The extension is a two-byte length followed by two-byte group ids. For 00 04 00 1D 00 17, size
  // is 6, listed is 4, and the ids at offsets 2 and 4 are 0x001D and 0x0017.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &size) != 1 || size < 2) {
    return SSL_CLIENT_HELLO_SUCCESS;  // the handshake refuses such a client by itself
  }
  const std::size_t listed = static_cast<std::size_t>(data[0]) << 8 | data[1];
  // A length that disagrees with the data, or is odd, is not interpreted here; the handshake goes
  // on with the groups of the context.
  if (listed + 2 != size || listed % 2 != 0) return SSL_CLIENT_HELLO_SUCCESS;
  // The host's order is the outer loop, so a client listing P-256 before X25519 still gets X25519.
  for (const Group& group : k_order) {
    for (std::size_t at = 2; at + 1 < size; at += 2) {
      if ((static_cast<unsigned>(data[at]) << 8 | data[at + 1]) != group.id) continue;
      int nid = group.nid;
      // If narrowing fails, the context's own group list stays in force. The error is cleared so
      // that classify does not later take it for a failure of the handshake.
      if (SSL_set1_groups(ssl, &nid, 1) != 1) ERR_clear_error();
      return SSL_CLIENT_HELLO_SUCCESS;
    }
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

// TLS 1.3 alone, with the suites and groups in their order of preference.
bool restrict_to_tls13(SSL_CTX* context) {
  // Equal minimum and maximum versions leave no room for a downgrade; the first setting that fails
  // makes the whole result false.
  return SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 && SSL_CTX_set_ciphersuites(context, k_suites) == 1 &&
         SSL_CTX_set1_groups_list(context, k_groups) == 1;
}

bool add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject because it is self-signed.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

bool set_random_serial(X509* certificate) {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  // Clearing the top bit leaves 63 random bits, since a set top bit would read as a negative
  // number in DER.
  bytes[0] &= 0x7F;  // a positive serial
  BIGNUM* number = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (number == nullptr) return false;
  // The number is written into the serial object inside the certificate, so there is nothing to
  // store back.
  const bool set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(number);
  return set;
}

// Builds the self-signed certificate that the invitation carries. The IP alternative name is what
// the joiner matches the room's address against, so a certificate made for one address does not
// pass for another.
CertificatePointer make_certificate(EVP_PKEY* key, const media::rtc::Address& room_ip) {
  CertificatePointer certificate(X509_new());
  if (!certificate) return nullptr;
  X509* x = certificate.get();
  X509_NAME* name = X509_get_subject_name(x);
  const auto* common_name = reinterpret_cast<const unsigned char*>("Veska LAN room");
  // The chain stops at the first failure. Signing has to come last, because the signature covers
  // every field set before it. The name belongs to the certificate and is not freed separately.
  const bool made = X509_set_version(x, X509_VERSION_3) == 1 && set_random_serial(x) &&
                    X509_gmtime_adj(X509_getm_notBefore(x), -k_valid_before) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(x), k_valid_after) != nullptr && X509_set_pubkey(x, key) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1 &&
                    X509_set_issuer_name(x, name) == 1 &&
                    add_extension(x, NID_subject_alt_name, "IP:" + ip_text(room_ip)) &&
                    X509_sign(x, key, EVP_sha256()) > 0;
  if (!made) return nullptr;
  return certificate;
}

}  // namespace

std::expected<void, LanError> configure_lan_socket(media::net::TcpSocket& socket, const LanTimings& timings) {
  // Blocking mode holds only until attach switches the socket to non-blocking for its poll waits.
  if (!socket.set_blocking(true) || !socket.set_no_delay() || !socket.set_receive_timeout(timings.socket_timeout) ||
      !socket.set_send_timeout(timings.socket_timeout)) {
    return std::unexpected(LanError("Не удалось настроить соединение LAN"));
  }
  return {};
}

std::expected<RoomKey, LanError> make_room_key() {
  RoomKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    ERR_clear_error();
    return std::unexpected(LanError("Недоступен генератор случайных чисел"));
  }
  return key;
}

bool room_key_matches(const RoomKey& expected, std::span<const std::uint8_t, k_room_key_bytes> got) noexcept {
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much of a guessed key was right.
  return CRYPTO_memcmp(expected.data(), got.data(), k_room_key_bytes) == 0;
}

struct RoomCredentials::Impl {
  KeyPointer key;
  CertificatePointer certificate;
};

RoomCredentials::RoomCredentials(std::unique_ptr<Impl> impl, std::vector<std::uint8_t> der)
    : m_impl(std::move(impl)), m_der(std::move(der)) {}
// The moves and the destructor are defaulted here and not in the class, because unique_ptr needs
// the complete Impl to delete it.
RoomCredentials::RoomCredentials(RoomCredentials&&) noexcept = default;
RoomCredentials& RoomCredentials::operator=(RoomCredentials&&) noexcept = default;
RoomCredentials::~RoomCredentials() = default;

std::expected<RoomCredentials, LanError> RoomCredentials::create(const media::rtc::Address& room_ip) {
  auto impl = std::make_unique<Impl>();
  impl->key.reset(EVP_EC_gen("P-256"));
  // Without a key the certificate stays null, so the next test covers both failures.
  if (impl->key) impl->certificate = make_certificate(impl->key.get(), room_ip);
  if (!impl->certificate) {
    ERR_clear_error();
    return std::unexpected(k_no_room_key);
  }
  // The first call with a null output only measures the DER form; the second one writes it.
  const int size = i2d_X509(impl->certificate.get(), nullptr);
  if (size <= 0) return std::unexpected(k_no_room_key);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
  // i2d_X509 moves the pointer past what it wrote, so it gets a separate variable.
  unsigned char* at = der.data();
  if (i2d_X509(impl->certificate.get(), &at) != size) return std::unexpected(k_no_room_key);
  return RoomCredentials(std::move(impl), std::move(der));
}

struct LanServerConfig::Impl {
  ContextPointer context;
};

LanServerConfig::LanServerConfig(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LanServerConfig::~LanServerConfig() = default;

// Builds the host's context, which is shared as const so that many connections can use one
// configuration.
std::expected<std::shared_ptr<const LanServerConfig>, LanError> LanServerConfig::create(const RoomCredentials& credentials) {
  auto impl = std::make_unique<Impl>();
  impl->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->context || !restrict_to_tls13(impl->context.get())) {
    ERR_clear_error();
    return std::unexpected(k_no_tls13);
  }
  SSL_CTX* context = impl->context.get();
  // The context takes its own references to the certificate and the key, so the credentials need
  // not outlive it.
  if (SSL_CTX_use_certificate(context, credentials.impl().certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, credentials.impl().key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    return std::unexpected(LanError("Не удалось включить защиту локальной комнаты"));
  }
  // Joiners are not asked for a certificate; they show they belong by sending the room key once
  // the channel is encrypted.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  // Nothing is resumed: a closed connection is never reopened, so the host
  // sends no session tickets.
  SSL_CTX_set_num_tickets(context, 0);
  // The server-preference option makes the order in k_suites decide instead of the client's.
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_client_hello_cb(context, choose_host_group, nullptr);
  return std::make_shared<const LanServerConfig>(std::move(impl));
}

struct LanClientConfig::Impl {
  ContextPointer context;
};

LanClientConfig::LanClientConfig(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LanClientConfig::LanClientConfig(LanClientConfig&&) noexcept = default;
LanClientConfig& LanClientConfig::operator=(LanClientConfig&&) noexcept = default;
LanClientConfig::~LanClientConfig() = default;

// The store begins empty and receives only this certificate, so a host is accepted for holding the
// invitation's key, not for being signed by a public authority.
std::expected<LanClientConfig, LanError> LanClientConfig::create(std::span<const std::uint8_t> certificate_der) {
  const unsigned char* at = certificate_der.data();
  CertificatePointer anchor(d2i_X509(nullptr, &at, static_cast<long>(certificate_der.size())));
  // d2i_X509 moves the pointer past the certificate it read. It must land exactly at the end, so
  // extra bytes after a valid certificate are refused.
  X509_STORE* store = anchor && at == certificate_der.data() + certificate_der.size() ? X509_STORE_new() : nullptr;
  if (store == nullptr || X509_STORE_add_cert(store, anchor.get()) != 1) {
    // X509_STORE_free accepts null, so this path serves both a bad certificate and a failed
    // insertion.
    X509_STORE_free(store);
    ERR_clear_error();
    return std::unexpected(LanError("Некорректный сертификат приглашения"));
  }
  auto impl = std::make_unique<Impl>();
  impl->context.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->context || !restrict_to_tls13(impl->context.get())) {
    X509_STORE_free(store);
    ERR_clear_error();
    return std::unexpected(k_no_tls13);
  }
  // The context owns the store from here on, so the manual frees above must not be repeated below
  // this line.
  SSL_CTX_set_cert_store(impl->context.get(), store);
  // With SSL_VERIFY_PEER a certificate that fails the check ends the handshake, before any
  // application data is sent.
  SSL_CTX_set_verify(impl->context.get(), SSL_VERIFY_PEER, nullptr);
  return LanClientConfig(std::move(impl));
}

struct TlsLanStream::Ssl {
  SSL* ssl = nullptr;
  ~Ssl() { SSL_free(ssl); }
};

// Both limits start at the socket timeout; set_receive_limit later changes the receiving one
// alone.
TlsLanStream::TlsLanStream(media::net::TcpSocket socket, std::unique_ptr<Ssl> ssl, const LanTimings& timings)
    : m_socket(std::move(socket)),
      m_ssl(std::move(ssl)),
      m_receive_limit(timings.socket_timeout),
      m_send_limit(timings.socket_timeout) {}

TlsLanStream::~TlsLanStream() = default;

namespace {

// The stream waits with poll on a non-blocking socket, so that every wait
// has its own limit; a peer that left fails the write, never raises SIGPIPE.
std::unique_ptr<SSL, decltype(&SSL_free)> attach(SSL_CTX* context, media::net::TcpSocket& socket) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), &SSL_free);
  // The SSL is bound to the native handle before the callers move the socket into the stream, so
  // moving a TcpSocket must keep that handle.
  if (!ssl || !socket.set_blocking(false) || !media::net::attach_tls_socket(ssl.get(), socket.native_handle())) {
    ERR_clear_error();
    return {nullptr, &SSL_free};
  }
  return ssl;
}

}  // namespace

std::expected<std::unique_ptr<TlsLanStream>, LanError> TlsLanStream::client(media::net::TcpSocket socket,
                                                                            const LanClientConfig& config,
                                                                            const media::rtc::Address& room_ip,
                                                                            const LanTimings& timings) {
  auto ssl = attach(config.impl().context.get(), socket);
  // The server identity is the room's IP address, matched against the
  // certificate's IP alternative name; no host name is ever looked up.
  const std::string ip = ip_text(room_ip);
  if (!ssl || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), ip.c_str()) != 1) {
    ERR_clear_error();
    return std::unexpected(k_no_tls);
  }
  SSL_set_connect_state(ssl.get());
  // The wrapper is allocated before release(), so if the allocation throws, the SSL still has an
  // owner.
  auto owned = std::make_unique<Ssl>();
  owned->ssl = ssl.release();
  return std::unique_ptr<TlsLanStream>(new TlsLanStream(std::move(socket), std::move(owned), timings));
}

std::expected<std::unique_ptr<TlsLanStream>, LanError> TlsLanStream::server(media::net::TcpSocket socket,
                                                                            std::shared_ptr<const LanServerConfig> config,
                                                                            const LanTimings& timings) {
  auto ssl = attach(config->impl().context.get(), socket);
  if (!ssl) return std::unexpected(k_no_tls);
  SSL_set_accept_state(ssl.get());
  auto owned = std::make_unique<Ssl>();
  owned->ssl = ssl.release();
  auto stream = std::unique_ptr<TlsLanStream>(new TlsLanStream(std::move(socket), std::move(owned), timings));
  // The stream keeps a share of the configuration for as long as it lives, so the host may drop
  // its own.
  stream->m_server_config = std::move(config);
  return stream;
}

// Time left for one wait, measured from the start of the operation. With a 5000 ms limit and 1000
// ms gone it gives 4000; a deadline 300 ms away cuts that to 300; once past, it gives 0.
std::chrono::milliseconds TlsLanStream::limit(std::chrono::milliseconds wait, steady_clock::time_point start) const {
  auto end = start + wait;
  if (m_deadline) end = std::min(end, *m_deadline);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// True means the socket is ready, false that the limit ran out, and Broken that the poll failed or
// a stop was asked for.
std::expected<bool, StreamFault> TlsLanStream::wait(bool for_write, std::chrono::milliseconds limit) const {
  constexpr std::chrono::milliseconds k_slice{50};
  const auto end = steady_clock::now() + limit;
  for (;;) {
    if (m_stop != nullptr && m_stop->load(std::memory_order_acquire)) return std::unexpected(StreamFault::Broken);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    // With a stop flag set, the wait is cut into slices so the flag is noticed within about 50 ms:
    // a limit of 120 ms becomes roughly 50, 50 and 20.
    const auto slice = std::clamp(left, std::chrono::milliseconds(0), m_stop != nullptr ? k_slice : left);
    auto ready = for_write ? m_socket.wait_writable(slice) : m_socket.wait_readable(slice);
    if (!ready) return std::unexpected(StreamFault::Broken);
    // Readiness is tested before the limit, so even a zero limit polls once and can succeed.
    if (*ready) return true;
    if (left <= slice) return false;
  }
}

namespace {

enum class Step : std::uint8_t { Again, Closed, Broken };

// What one SSL call's failure means: wait and call again, or the end.
Step classify(SSL* ssl, int result, bool& wants_write) {
  // SSL_get_error looks at the thread's error queue, so it must run before the queue is cleared.
  // Clearing then keeps this failure from colouring the verdict on the next call.
  const int error = SSL_get_error(ssl, result);
  const unsigned long reason = ERR_peek_error();
  ERR_clear_error();
  wants_write = error == SSL_ERROR_WANT_WRITE;
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Step::Again;
  if (error == SSL_ERROR_ZERO_RETURN) return Step::Closed;
  // The peer closed the connection without the TLS goodbye; this counts as a close, not as damage.
  if (error == SSL_ERROR_SSL && ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return Step::Closed;
  if (error == SSL_ERROR_SYSCALL) {
    if (media::net::last_socket_call_would_block()) return Step::Again;
    // An empty error queue means the socket itself ended the exchange, which is treated as the
    // peer having gone.
    if (reason == 0) return Step::Closed;
  }
  return Step::Broken;
}

}  // namespace

std::expected<void, StreamFault> TlsLanStream::handshake() {
  // The start is taken once, outside the loop, so the limits bound the whole handshake and not
  // each message.
  const auto start = steady_clock::now();
  for (;;) {
    media::net::clear_last_socket_error();
    const int result = SSL_do_handshake(m_ssl->ssl);
    if (result == 1) return {};
    bool wants_write = false;
    const Step step = classify(m_ssl->ssl, result, wants_write);
    if (step == Step::Closed) return std::unexpected(StreamFault::Closed);
    if (step == Step::Broken) return std::unexpected(StreamFault::Broken);
    // A handshake or a read may need to write, and a write may need to read, so the direction and
    // the limit follow what OpenSSL asked for.
    const auto ready = wait(wants_write, limit(wants_write ? m_send_limit : m_receive_limit, start));
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(StreamFault::Transient);
  }
}

// Zero means the peer closed, except for an empty buffer, which also gives zero without touching
// the connection. A timeout is Transient and leaves the session usable; keep_alive relies on this
// to poll for counts.
std::expected<std::size_t, StreamFault> TlsLanStream::read_some(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const auto start = steady_clock::now();
  for (;;) {
    std::size_t got = 0;
    media::net::clear_last_socket_error();
    const int result = SSL_read_ex(m_ssl->ssl, buffer.data(), buffer.size(), &got);
    if (result == 1) return got;
    bool wants_write = false;
    const Step step = classify(m_ssl->ssl, result, wants_write);
    if (step == Step::Closed) return std::size_t{0};
    if (step == Step::Broken) return std::unexpected(StreamFault::Broken);
    const auto ready = wait(wants_write, limit(wants_write ? m_send_limit : m_receive_limit, start));
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(StreamFault::Transient);
  }
}

std::expected<void, StreamFault> TlsLanStream::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The start is renewed on every pass, so the limit applies to each wait; the total is bounded
    // only when set_deadline was called, as for the offer and answer.
    const auto start = steady_clock::now();
    std::size_t written = 0;
    media::net::clear_last_socket_error();
    // After a wait the call is repeated with the same pointer and length, as OpenSSL requires,
    // because sent moves only on success.
    const int result = SSL_write_ex(m_ssl->ssl, bytes.data() + sent, bytes.size() - sent, &written);
    if (result == 1) {
      sent += written;
      continue;
    }
    bool wants_write = false;
    const Step step = classify(m_ssl->ssl, result, wants_write);
    if (step == Step::Closed) return std::unexpected(StreamFault::Closed);
    if (step == Step::Broken) return std::unexpected(StreamFault::Broken);
    const auto ready = wait(wants_write, limit(wants_write ? m_send_limit : m_receive_limit, start));
    // Unlike in a read, a timeout here is Broken: part of the message may already be out, and the
    // caller cannot tell where to resume.
    if (!ready || !*ready) return std::unexpected(StreamFault::Broken);
  }
  return {};
}

std::expected<void, LanError> TlsLanStream::set_receive_limit(std::chrono::milliseconds limit) {
  // The socket's own timeout is changed first; if that fails, m_receive_limit keeps its old value.
  if (auto set = m_socket.set_receive_timeout(limit); !set) return std::unexpected(LanError::foreign(set.error().text));
  m_receive_limit = limit;
  return {};
}

}  // namespace veska::platform::lan
