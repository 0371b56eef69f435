/*
 * Runs a DTLS 1.2 association without touching a socket: received datagrams enter through feed,
 * and those OpenSSL writes wait in m_outgoing until the owner pops them. start and feed move the
 * handshake forward, while timeout and handle_timeout drive retransmission. When the handshake
 * ends, complete checks the peer's fingerprint and derives the SRTP keys, and only then is
 * m_established set, which opens the application data path. The first failure is kept and turns
 * later calls to start, feed, write_application and handle_timeout into no-ops.
 */
#include "rtc/dtls/dtls_endpoint.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <mutex>

namespace veska::media::rtc::dtls {
namespace {

constexpr std::size_t k_max_records = 32;
// Type (1), version (2), epoch (2), sequence number (6) and length (2) make 13 bytes, so the
// length sits at offsets 11 and 12.
constexpr std::size_t k_record_header = 13;

EVP_PKEY* as_pkey(void* p) { return static_cast<EVP_PKEY*>(p); }
X509* as_x509(void* p) { return static_cast<X509*>(p); }
SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }

// Gives the SHA-256 digest as uppercase hex pairs joined by colons, 95 characters for 32 bytes, or
// an empty string when hashing fails.
std::string fingerprint_of(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    text += k_hex[digest[i] >> 4];
    text += k_hex[digest[i] & 15];
  }
  return text;
}

// Ignores letter case. Two empty strings do not match, so a failed digest can never equal an empty
// expected fingerprint.
bool same_fingerprint(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Retransmissions start at 100 ms and double up to 3 s: a lost flight on a
// call's first second costs less than OpenSSL's default of one second.
unsigned int retransmit_after(SSL*, unsigned int previous_us) {
  if (previous_us == 0) return 100'000;
  // In microseconds: after 1.6 s the doubled value would be 3.2 s and is cut to 3 s.
  return std::min(previous_us * 2, 3'000'000U);
}

// Certificates are self-signed; the check that matters is the fingerprint
// against the peer's session description, made when the handshake ends.
int accept_certificate(int, X509_STORE_CTX*) { return 1; }

// The write side: every BIO write is one datagram of its own.
int write_datagram(BIO* bio, const char* data, int length) {
  auto* endpoint = static_cast<Endpoint*>(BIO_get_data(bio));
  if (endpoint == nullptr || length < 0) return -1;
  endpoint->push_outgoing({reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)});
  // The full length is reported even if the queue dropped an older datagram to make room, so
  // OpenSSL never sees a blocked write.
  return length;
}

long control_datagram(BIO*, int command, long, void*) {
  switch (command) {
    // Nothing is buffered here, but OpenSSL flushes after a flight and needs a positive answer to
    // go on.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU: return static_cast<long>(Endpoint::k_mtu);
    default: return 0;
  }
}

int create_datagram(BIO* bio) {
  // OpenSSL refuses to write to a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_method() {
  // Built once, on first use, and shared by all endpoints; initialisation of a local static is
  // thread-safe.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "veska-dtls-datagrams");
    BIO_meth_set_write(m, write_datagram);
    BIO_meth_set_ctrl(m, control_datagram);
    BIO_meth_set_create(m, create_datagram);
    return m;
  }();
  return method;
}

std::string openssl_error(std::string_view what) {
  // Reports the oldest queued error and drops the rest, because leftovers would mislead a later
  // SSL_get_error.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

}  // namespace

std::expected<std::shared_ptr<Certificate>, std::string> Certificate::generate() {
  std::shared_ptr<Certificate> certificate(new Certificate());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return std::unexpected(openssl_error("Cannot generate the DTLS key"));
  // Stored at once, so that every early return below frees the key through the destructor; the
  // same goes for the certificate.
  certificate->m_key = key;
  X509* cert = X509_new();
  if (cert == nullptr) return std::unexpected(openssl_error("Cannot create the DTLS certificate"));
  certificate->m_x509 = cert;
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  // Masking the top bit keeps the 32-bit serial from turning negative.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial[0] & 0x7F) << 24 | serial[1] << 16 |
                                                    serial[2] << 8 | serial[3]);
  // Valid from a day ago, which tolerates a peer whose clock runs behind, until 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("veska"), -1, -1, 0);
  // The issuer is a copy of the subject, so the name has to be filled in first.
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) return std::unexpected(openssl_error("Cannot sign the DTLS certificate"));
  // The digest covers the signature too, so it can only be taken after signing.
  certificate->m_fingerprint = fingerprint_of(cert);
  return certificate;
}

Certificate::~Certificate() {
  X509_free(as_x509(m_x509));
  EVP_PKEY_free(as_pkey(m_key));
}

// Returns views into the datagram, not copies, so they last only as long as its bytes. An empty
// datagram, a truncated record or more than 32 records gives nullopt.
std::optional<std::vector<std::span<const std::uint8_t>>> split_records(std::span<const std::uint8_t> datagram) {
  std::vector<std::span<const std::uint8_t>> records;
  std::size_t at = 0;
  while (at < datagram.size()) {
    if (datagram.size() - at < k_record_header || records.size() >= k_max_records) return std::nullopt;
    // Big-endian: bytes 0x01 0x2C give 300, and the record then takes 313 bytes with its header.
    const std::size_t length = (std::size_t{datagram[at + 11]} << 8) | datagram[at + 12];
    // The subtraction cannot wrap, since the check above left at least a full header.
    if (datagram.size() - at - k_record_header < length) return std::nullopt;
    records.push_back(datagram.subspan(at, k_record_header + length));
    at += k_record_header + length;
  }
  if (records.empty()) return std::nullopt;
  return records;
}

std::expected<std::unique_ptr<Endpoint>, std::string> Endpoint::create(std::shared_ptr<Certificate> certificate,
                                                                        Role role, std::string remote_fingerprint) {
  std::unique_ptr<Endpoint> endpoint(new Endpoint());
  endpoint->m_certificate = std::move(certificate);
  endpoint->m_role = role;
  endpoint->m_remote_fingerprint = std::move(remote_fingerprint);
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (ctx == nullptr) return std::unexpected(openssl_error("Cannot create the DTLS context"));
  endpoint->m_ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, as_x509(endpoint->m_certificate->x509())) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, as_pkey(endpoint->m_certificate->key())) != 1) {
    return std::unexpected(openssl_error("Cannot use the DTLS certificate"));
  }
  // The second flag makes a server refuse a client that sends no certificate, which would leave no
  // fingerprint to compare.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_certificate);
  // OpenSSL's SSL_CTX_set_tlsext_use_srtp returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
    return std::unexpected(openssl_error("Cannot offer the SRTP profiles"));
  }
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL* s = SSL_new(ctx);
  if (s == nullptr) return std::unexpected(openssl_error("Cannot create the DTLS session"));
  endpoint->m_ssl = s;
  BIO* read = BIO_new(BIO_s_mem());
  BIO* write = BIO_new(datagram_method());
  if (read == nullptr || write == nullptr) {
    BIO_free(read);
    BIO_free(write);
    return std::unexpected("Cannot create the DTLS buffers");
  }
  // An empty read buffer then means "try again" instead of end of file, so a handshake short of
  // input waits rather than fails.
  BIO_set_mem_eof_return(read, -1);
  // A raw pointer back to the endpoint; it stays valid when the unique_ptr moves, because the
  // object itself does not.
  BIO_set_data(write, endpoint.get());
  // The session now owns both BIOs, so m_read is only borrowed and must not be freed separately.
  SSL_set_bio(s, read, write);
  endpoint->m_read = read;
  // With the query off, OpenSSL sizes its handshake fragments by the MTU set here.
  SSL_set_options(s, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(s, static_cast<long>(k_mtu));
  DTLS_set_timer_cb(s, retransmit_after);
  if (role == Role::Client) {
    SSL_set_connect_state(s);
  } else {
    SSL_set_accept_state(s);
  }
  return endpoint;
}

Endpoint::~Endpoint() {
  SSL_free(as_ssl(m_ssl));
  SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

void Endpoint::push_outgoing(std::span<const std::uint8_t> bytes) {
  // When full, the oldest datagram goes; for a handshake flight this is like loss on the network,
  // which retransmission repairs.
  if (m_outgoing.size() >= k_max_outgoing) m_outgoing.pop_front();
  m_outgoing.emplace_back(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> Endpoint::pop_outgoing() {
  if (m_outgoing.empty()) return std::nullopt;
  auto bytes = std::move(m_outgoing.front());
  m_outgoing.pop_front();
  return bytes;
}

// Returns false before establishment, after a failure, and for empty or oversized input. On
// success the encrypted datagram is already in m_outgoing, put there by write_datagram during
// SSL_write.
bool Endpoint::write_application(std::span<const std::uint8_t> bytes) {
  if (!m_established || failed() || bytes.empty() || bytes.size() > k_max_application_write) return false;
  const int written = SSL_write(as_ssl(m_ssl), bytes.data(), static_cast<int>(bytes.size()));
  if (written <= 0) {
    ERR_clear_error();
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> Endpoint::pop_application() {
  if (m_application.empty()) return std::nullopt;
  auto bytes = std::move(m_application.front());
  m_application.pop_front();
  return bytes;
}

// For a client this queues the first flight; a server finds nothing to read and waits. Repeated
// calls do nothing.
void Endpoint::start() {
  if (m_started || failed()) return;
  m_started = true;
  advance_handshake();
}

void Endpoint::feed(std::span<const std::uint8_t> datagram) {
  if (failed()) return;
  // A datagram whose record lengths do not add up is not handed to OpenSSL.
  if (!split_records(datagram)) return;
  // Incoming data starts the endpoint as well, so a server works without a call to start.
  m_started = true;
  BIO_write(static_cast<BIO*>(m_read), datagram.data(), static_cast<int>(datagram.size()));
  if (!m_established) {
    advance_handshake();
  }
  // Application data is kept for the data channels, bounded; reading also
  // lets OpenSSL answer alerts. A datagram holds at most 32 records.
  if (m_established) {
    std::uint8_t record[16384];
    // One pass more than the record limit: after 32 records the last read finds the buffer empty
    // and ends the loop.
    for (int i = 0; i < 33; ++i) {
      const int read = SSL_read(as_ssl(m_ssl), record, sizeof record);
      if (read > 0) {
        // A full queue drops the newest record, though it is still read so that the ones behind it
        // are reached.
        if (m_application.size() < k_max_application_queue) m_application.emplace_back(record, record + read);
        continue;
      }
      const int error = SSL_get_error(as_ssl(m_ssl), read);
      if (error == SSL_ERROR_ZERO_RETURN) fail("DTLS association closed by the peer");
      if (error == SSL_ERROR_SSL) fail(openssl_error("DTLS failure"));
      break;
    }
  }
  // Whatever was not consumed (a record OpenSSL discarded) goes.
  (void)BIO_reset(static_cast<BIO*>(m_read));
}

void Endpoint::advance_handshake() {
  const int result = SSL_do_handshake(as_ssl(m_ssl));
  if (result == 1) {
    complete();
    return;
  }
  const int error = SSL_get_error(as_ssl(m_ssl), result);
  // The normal state between flights: more datagrams are needed, and the next feed resumes here.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return;
  }
  fail(openssl_error("DTLS handshake failed"));
}

// Every check must pass before m_keys and m_established are set, so an endpoint that fails here
// never exposes keys.
void Endpoint::complete() {
  X509* peer = SSL_get1_peer_certificate(as_ssl(m_ssl));
  if (peer == nullptr) {
    fail("DTLS peer sent no certificate");
    return;
  }
  const std::string fingerprint = fingerprint_of(peer);
  X509_free(peer);
  if (!same_fingerprint(fingerprint, m_remote_fingerprint)) {
    fail("DTLS certificate does not match the fingerprint of the session description");
    return;
  }
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(as_ssl(m_ssl));
  if (profile == nullptr) {
    fail("DTLS peer negotiated no SRTP profile");
    return;
  }
  SrtpKeys keys;
  std::size_t key_bytes = 16;
  std::size_t salt_bytes = 14;
  if (profile->id == SRTP_AEAD_AES_128_GCM) {
    keys.profile = SrtpProfile::AeadAes128Gcm;
    salt_bytes = 12;
  } else if (profile->id == SRTP_AES128_CM_SHA1_80) {
    keys.profile = SrtpProfile::Aes128CmSha1_80;
  } else {
    fail("DTLS peer negotiated an unsupported SRTP profile");
    return;
  }
  // Both sides' keys and salts: 2 * (16 + 12) = 56 bytes for GCM, 2 * (16 + 14) = 60 for the other
  // profile.
  std::vector<std::uint8_t> material(2 * (key_bytes + salt_bytes));
  static constexpr char k_label[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(as_ssl(m_ssl), material.data(), material.size(), k_label, sizeof k_label - 1, nullptr,
                                 0, 0) != 1) {
    fail(openssl_error("Cannot export the SRTP keys"));
    return;
  }
  const auto part = [&](std::size_t at, std::size_t size) {
    return std::vector<std::uint8_t>(material.begin() + static_cast<std::ptrdiff_t>(at),
                                     material.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  // The material holds client key, server key, client salt, server salt; with GCM they start at 0,
  // 16, 32 and 44. Each salt is then appended to its own key.
  auto client = part(0, key_bytes);
  auto server = part(key_bytes, key_bytes);
  const auto client_salt = part(2 * key_bytes, salt_bytes);
  const auto server_salt = part(2 * key_bytes + salt_bytes, salt_bytes);
  client.insert(client.end(), client_salt.begin(), client_salt.end());
  server.insert(server.end(), server_salt.begin(), server_salt.end());
  // Each side sends with the keys of its own role, so one peer's local keys are the other's remote
  // keys.
  keys.local = m_role == Role::Client ? client : server;
  keys.remote = m_role == Role::Client ? server : client;
  m_keys = std::move(keys);
  m_established = true;
}

void Endpoint::handle_timeout() {
  if (!m_started || m_established || failed()) return;
  // Zero means no timer had expired, so calling too early is harmless; only a negative result ends
  // the association.
  if (DTLSv1_handle_timeout(as_ssl(m_ssl)) < 0) fail(openssl_error("DTLS retransmission failed"));
}

// The time left until handle_timeout is due, or nullopt when no retransmission timer runs.
std::optional<std::chrono::microseconds> Endpoint::timeout() const {
  if (!m_started || m_established || failed()) return std::nullopt;
  timeval left{};
  if (DTLSv1_get_timeout(as_ssl(m_ssl), &left) != 1) return std::nullopt;
  return std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
}

void Endpoint::fail(std::string reason) {
  // The first reason stays, since later errors may only follow from it.
  if (m_failure.empty()) m_failure = std::move(reason);
  ERR_clear_error();
}

}  // namespace veska::media::rtc::dtls
