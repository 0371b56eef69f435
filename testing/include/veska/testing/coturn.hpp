#pragma once

// A real TURN server for the relay's tests and benchmark: Debian's coturn
// `turnserver`, started in a throwaway folder on 127.0.0.1 with free ports,
// long random credentials, realm "veska.test" and (optionally) a TLS
// listener whose certificate a fresh test CA issued for "localhost". Tests
// trust it through `ca_file`. Without the package `start` says so, and the
// tests skip rather than pass.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace veska::testing {

class CoturnServer {
 public:
  struct Options {
    bool tls = true;
    /// The longest allocation lifetime the server grants, in seconds (0: its default).
    unsigned max_lifetime = 0;
    /// Listens on ::1 too (relaying stays on 127.0.0.1, so IPv6 allocations are refused).
    bool listen_ipv6 = false;
    /// No UDP listener: a client's UDP attempt is refused, as behind a
    /// firewall that lets only TCP through.
    bool no_udp = false;
  };

  /// Whether Debian's coturn is installed.
  [[nodiscard]] static bool available();
  [[nodiscard]] static std::expected<std::unique_ptr<CoturnServer>, std::string> start(Options options);
  [[nodiscard]] static std::expected<std::unique_ptr<CoturnServer>, std::string> start() { return start(Options{}); }
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;
  /// Stops the server and removes its folder.
  ~CoturnServer();

  /// Plain TURN over UDP and TCP.
  [[nodiscard]] std::uint16_t port() const noexcept { return m_port; }
  /// TURN over TLS (0 without TLS).
  [[nodiscard]] std::uint16_t tls_port() const noexcept { return m_tls_port; }
  [[nodiscard]] const std::string& username() const noexcept { return m_username; }
  [[nodiscard]] const std::string& password() const noexcept { return m_password; }
  /// The PEM file of the CA that issued the TLS listener's certificate.
  [[nodiscard]] const std::filesystem::path& ca_file() const noexcept { return m_ca_file; }
  /// The server's own log, for a failing test's message.
  [[nodiscard]] std::string log() const;

 private:
  CoturnServer() = default;
  [[nodiscard]] static std::expected<std::unique_ptr<CoturnServer>, std::string> start_once(const Options& options);
  std::filesystem::path m_folder;
  std::filesystem::path m_ca_file;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
  std::uint16_t m_tls_port = 0;
  std::string m_username;
  std::string m_password;
};

}  // namespace veska::testing
