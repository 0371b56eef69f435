#pragma once

// DTLS 1.2 over memory buffers (OpenSSL 3): one endpoint per session with an
// ECDSA P-256 certificate of its own, the peer's certificate checked against
// the SHA-256 fingerprint of its session description, and the SRTP keys
// exported ("EXTRACTOR-dtls_srtp") once the handshake completes.
//
// OpenSSL keeps its retransmission timer on the real clock: `timeout()` is
// the real time left, and `handle_timeout()` resends only once that much
// real time has passed, whatever the caller's clock says.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::media::rtc::dtls {

/// A session's own key and self-signed certificate.
class Certificate {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<Certificate>, std::string> generate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  /// "AB:CD:…" (SHA-256, upper-case hex).
  [[nodiscard]] const std::string& fingerprint() const noexcept { return m_fingerprint; }
  [[nodiscard]] void* key() const noexcept { return m_key; }
  [[nodiscard]] void* x509() const noexcept { return m_x509; }

 private:
  Certificate() = default;
  void* m_key = nullptr;   // EVP_PKEY
  void* m_x509 = nullptr;  // X509
  std::string m_fingerprint;
};

enum class Role : std::uint8_t { Client, Server };
enum class SrtpProfile : std::uint8_t { Aes128CmSha1_80, AeadAes128Gcm };

struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
  std::vector<std::uint8_t> local;   // key then salt, for what we send
  std::vector<std::uint8_t> remote;  // key then salt, for what we receive
};

/// Splits a datagram into DTLS records: nothing when a record's length runs
/// past the datagram, a header is cut off or there are more than 32 records.
[[nodiscard]] std::optional<std::vector<std::span<const std::uint8_t>>> split_records(
    std::span<const std::uint8_t> datagram);

class Endpoint {
 public:
  static constexpr std::size_t k_mtu = 1200;
  static constexpr std::size_t k_max_outgoing = 64;

  [[nodiscard]] static std::expected<std::unique_ptr<Endpoint>, std::string> create(
      std::shared_ptr<Certificate> certificate, Role role, std::string remote_fingerprint);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  [[nodiscard]] Role role() const noexcept { return m_role; }
  /// The client sends its first flight.
  void start();
  /// One received datagram.
  void feed(std::span<const std::uint8_t> datagram);
  void handle_timeout();
  /// The real time left before a retransmission is due, while handshaking.
  [[nodiscard]] std::optional<std::chrono::microseconds> timeout() const;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> pop_outgoing();
  [[nodiscard]] bool has_outgoing() const noexcept { return !m_outgoing.empty(); }

  [[nodiscard]] bool established() const noexcept { return m_established; }
  [[nodiscard]] bool failed() const noexcept { return !m_failure.empty(); }
  [[nodiscard]] const std::string& failure() const noexcept { return m_failure; }
  [[nodiscard]] const std::optional<SrtpKeys>& keys() const noexcept { return m_keys; }

  /// Application data (a data channel's SCTP packets) once established: one
  /// record per write, at most `k_max_application_write` bytes. Received
  /// records wait, at most `k_max_application_queue` of them.
  static constexpr std::size_t k_max_application_write = 1140;
  static constexpr std::size_t k_max_application_queue = 512;
  [[nodiscard]] bool write_application(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> pop_application();

  /// Used by the write side of the memory transport.
  void push_outgoing(std::span<const std::uint8_t> bytes);

 private:
  Endpoint() = default;
  void advance_handshake();
  void complete();
  void fail(std::string reason);

  std::shared_ptr<Certificate> m_certificate;
  Role m_role = Role::Client;
  std::string m_remote_fingerprint;
  void* m_ctx = nullptr;  // SSL_CTX
  void* m_ssl = nullptr;  // SSL
  void* m_read = nullptr; // BIO (memory)
  bool m_started = false;
  bool m_established = false;
  std::string m_failure;
  std::optional<SrtpKeys> m_keys;
  std::deque<std::vector<std::uint8_t>> m_outgoing;
  std::deque<std::vector<std::uint8_t>> m_application;
};

}  // namespace veska::media::rtc::dtls
