#pragma once

/// The LAN connection's protection: the room's own P-256 certificate and
/// key, the 32-byte room key, the TLS 1.3 configurations of both ends (the
/// joining side trusts the invitation's certificate alone, for the room's IP
/// address), and the TLS stream over one of media's TCP sockets. Every wait
/// on the stream is bounded by the socket's time-outs and by the stream's
/// deadline; nothing here ever waits without a limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veska/media/net/tcp_socket.hpp"
#include "veska/platform/lan/wire.hpp"

namespace veska::platform::lan {

/// Blocking mode, TCP_NODELAY, the receive and send time-outs, in this
/// order: "Не удалось настроить соединение LAN" when any step fails.
[[nodiscard]] std::expected<void, LanError> configure_lan_socket(media::net::TcpSocket& socket, const LanTimings& timings);

/// 32 bytes from the system's cryptographic generator: "Недоступен генератор
/// случайных чисел" when it fails.
[[nodiscard]] std::expected<RoomKey, LanError> make_room_key();
/// Looks at all 32 bytes before it decides.
[[nodiscard]] bool room_key_matches(const RoomKey& expected, std::span<const std::uint8_t, k_room_key_bytes> got) noexcept;

/// The room's key pair and self-signed certificate, made once per room.
class RoomCredentials {
 public:
  /// A new P-256 key and a certificate whose only alternative name is the
  /// room's IP: "Не удалось создать ключ комнаты" when either fails.
  [[nodiscard]] static std::expected<RoomCredentials, LanError> create(const media::rtc::Address& room_ip);
  RoomCredentials(RoomCredentials&&) noexcept;
  RoomCredentials& operator=(RoomCredentials&&) noexcept;
  ~RoomCredentials();

  [[nodiscard]] const std::vector<std::uint8_t>& certificate_der() const noexcept { return m_der; }

  struct Impl;
  [[nodiscard]] const Impl& impl() const noexcept { return *m_impl; }

 private:
  RoomCredentials(std::unique_ptr<Impl> impl, std::vector<std::uint8_t> der);
  std::unique_ptr<Impl> m_impl;
  std::vector<std::uint8_t> m_der;
};

/// The host's TLS 1.3 configuration, shared read-only by every peer thread.
class LanServerConfig {
 public:
  /// "Недоступен TLS 1.3" without TLS 1.3 suites or groups, "Не удалось
  /// включить защиту локальной комнаты" when the certificate or key is not taken.
  [[nodiscard]] static std::expected<std::shared_ptr<const LanServerConfig>, LanError> create(
      const RoomCredentials& credentials);
  ~LanServerConfig();
  struct Impl;
  [[nodiscard]] const Impl& impl() const noexcept { return *m_impl; }
  explicit LanServerConfig(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The joining side's TLS 1.3 configuration: the invitation's certificate
/// as the only trust anchor.
class LanClientConfig {
 public:
  /// "Некорректный сертификат приглашения" for bytes that are not one
  /// certificate, "Недоступен TLS 1.3" when the configuration cannot be made.
  [[nodiscard]] static std::expected<LanClientConfig, LanError> create(std::span<const std::uint8_t> certificate_der);
  LanClientConfig(LanClientConfig&&) noexcept;
  LanClientConfig& operator=(LanClientConfig&&) noexcept;
  ~LanClientConfig();
  struct Impl;
  [[nodiscard]] const Impl& impl() const noexcept { return *m_impl; }

 private:
  explicit LanClientConfig(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

/// A TLS 1.3 connection over one TCP socket. A read waits at most the
/// receive limit (then `Transient`), a write at most the send limit, and
/// neither past the deadline, once one is set.
class TlsLanStream final : public LanStream {
 public:
  /// The joining side's connection, checking the server's certificate for
  /// `room_ip`: "Не удалось подготовить TLS" when it cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<TlsLanStream>, LanError> client(media::net::TcpSocket socket,
                                                                                     const LanClientConfig& config,
                                                                                     const media::rtc::Address& room_ip,
                                                                                     const LanTimings& timings);
  /// The host's connection: "Не удалось подготовить TLS".
  [[nodiscard]] static std::expected<std::unique_ptr<TlsLanStream>, LanError> server(
      media::net::TcpSocket socket, std::shared_ptr<const LanServerConfig> config, const LanTimings& timings);
  ~TlsLanStream() override;

  /// Runs the handshake to its end within the send and receive limits and
  /// the deadline. The first read or write runs it too.
  [[nodiscard]] std::expected<void, StreamFault> handshake();

  [[nodiscard]] std::expected<std::size_t, StreamFault> read_some(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] std::expected<void, StreamFault> write_all(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::expected<void, StreamFault> flush() override { return {}; }

  /// The receive time-out from now on, on the socket and in the stream's own waits.
  [[nodiscard]] std::expected<void, LanError> set_receive_limit(std::chrono::milliseconds limit);
  /// No read or write waits past this instant (none: no deadline).
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) noexcept { m_deadline = deadline; }
  /// Once this flag is set, every wait ends at once as a failure.
  void set_stop(const std::atomic<bool>* stop) noexcept { m_stop = stop; }
  [[nodiscard]] const media::net::TcpSocket& socket() const noexcept { return m_socket; }

 private:
  struct Ssl;
  TlsLanStream(media::net::TcpSocket socket, std::unique_ptr<Ssl> ssl, const LanTimings& timings);
  [[nodiscard]] std::chrono::milliseconds limit(std::chrono::milliseconds wait,
                                                std::chrono::steady_clock::time_point start) const;
  /// Waits for the socket within `limit`, in short slices while a stop
  /// flag is watched: true when it is ready, false when the time is up.
  [[nodiscard]] std::expected<bool, StreamFault> wait(bool for_write, std::chrono::milliseconds limit) const;

  media::net::TcpSocket m_socket;
  std::unique_ptr<Ssl> m_ssl;
  std::shared_ptr<const LanServerConfig> m_server_config;
  std::chrono::milliseconds m_receive_limit;
  std::chrono::milliseconds m_send_limit;
  std::optional<std::chrono::steady_clock::time_point> m_deadline;
  const std::atomic<bool>* m_stop = nullptr;
};

}  // namespace veska::platform::lan
