#pragma once

/// TURN over TLS: one TLS client connection on one non-blocking TCP socket
/// to the relay's TLS endpoint, with a bounded queue of outgoing bytes the
/// connection has not taken yet. Everything after the connect is
/// non-blocking; the connect itself keeps to a 3 s budget (resolution aside).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/media/rtc/address.hpp"

namespace veska::media::relay {

/// The process-wide TLS client settings of TURN over TLS: the trusted root
/// certificates and the verification rules. Immutable, shared.
class TlsClientConfig;

/// Built once per process on first use: every certificate of SSL_CERT_FILE
/// (else OpenSSL's default file) and of SSL_CERT_DIR (else OpenSSL's default
/// folder), on Windows those of the system's store "ROOT", at most 10,000
/// certificates and 16 MiB read, unparsable ones and those outside their
/// validity skipped. Nothing, for the rest of the
/// process, when none was loaded.
[[nodiscard]] std::shared_ptr<const TlsClientConfig> turn_tls_client_config();

inline constexpr std::size_t k_tls_outgoing_limit = 524288;

enum class StreamError : std::uint8_t {
  WouldBlock,
  /// The socket reached its end without a TLS closure.
  UnexpectedEnd,
  Failed,
};

/// The system resolver's answer for a host and port, in its order; nothing
/// when it failed. Tests put their own in its place.
using TlsResolver = std::function<std::optional<std::vector<rtc::Address>>(const std::string& host, std::uint16_t port)>;

/// The addresses a connect tries, in order: the usable ones of `resolved`
/// (at most 16), those of the local interface's IP version first.
[[nodiscard]] std::vector<rtc::Address> tls_connect_order(const std::vector<rtc::Address>& resolved,
                                                           const rtc::Address& local_ip);

class TurnTlsStream {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<TurnTlsStream>, std::string> connect(
      std::string_view host, std::uint16_t port, const rtc::Address& local_ip, const std::atomic<bool>& stop,
      const TlsResolver& resolver = {});
  ~TurnTlsStream();
  TurnTlsStream(const TurnTlsStream&) = delete;
  TurnTlsStream& operator=(const TurnTlsStream&) = delete;

  /// The local and the remote end of the TCP connection.
  [[nodiscard]] std::expected<std::pair<rtc::Address, rtc::Address>, std::string> addresses() const;
  /// Decrypted bytes; 0 when the server closed the TLS session.
  [[nodiscard]] std::expected<std::size_t, StreamError> read(std::span<std::uint8_t> buffer);
  /// All the bytes queued, or 0 when they would pass the 512 KiB queue.
  [[nodiscard]] std::expected<std::size_t, StreamError> send(std::span<const std::uint8_t> bytes);
  /// Hands queued bytes to the connection as far as the socket takes them;
  /// a socket that would block is no error.
  [[nodiscard]] std::expected<void, StreamError> flush();
  [[nodiscard]] std::size_t queued() const noexcept { return m_outgoing.size() - m_head; }

 private:
  struct Impl;
  explicit TurnTlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
  std::vector<std::uint8_t> m_outgoing;
  std::size_t m_head = 0;
};

}  // namespace veska::media::relay
