#pragma once

// A TLS relay for the call and room tests and a proxy that resets its
// connection on demand (Linux: coturn runs there only).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "veska/testing/coturn.hpp"

namespace veska::platform::calls::test {

// A TCP forwarder on 127.0.0.1 in front of the relay's TLS port that resets
// the client's connection on demand, as a relay or a middlebox that drops it
// mid-call. Its thread stops by itself once the proxy is dropped.
class ResettingProxy {
 public:
  explicit ResettingProxy(std::uint16_t upstream) : m_upstream(upstream) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~ResettingProxy() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }
  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] int accepted() const { return m_accepted; }
  /// Resets the client's connection (and every later one).
  void reset() { m_reset = true; }

 private:
  void run() {
    int client = -1;
    int server = -1;
    const auto drop = [&] {
      if (client >= 0) {
        const linger abort_on_close{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        ::close(client);
      }
      if (server >= 0) ::close(server);
      client = server = -1;
    };
    while (!m_stop) {
      if (client >= 0 && m_reset) drop();
      std::array<pollfd, 2> watched{pollfd{client >= 0 ? client : m_listener, POLLIN, 0}, pollfd{server, POLLIN, 0}};
      if (::poll(watched.data(), client >= 0 ? 2 : 1, 10) <= 0) continue;
      if (client < 0) {
        client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++m_accepted;
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_upstream);
        if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) drop();
        continue;
      }
      std::array<char, 16384> buffer{};
      for (std::size_t from = 0; from < 2 && client >= 0; ++from) {
        if ((watched[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::recv(watched[from].fd, buffer.data(), buffer.size(), 0);
        const int to = from == 0 ? server : client;
        if (got <= 0 || ::send(to, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) drop();
      }
    }
    drop();
  }

  std::uint16_t m_upstream;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_reset{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// One TLS relay for the whole program: the TLS trust is built once per
// process, from the CA of the first server it sees. No UDP listener, so a
// call or a room reaches it over TLS only.
inline veska::testing::CoturnServer* tls_coturn(std::string& why) {
  static std::string failure;
  static std::unique_ptr<veska::testing::CoturnServer> server = [] {
    auto started = veska::testing::CoturnServer::start({.tls = true, .no_udp = true});
    if (!started) {
      failure = started.error();
      return std::unique_ptr<veska::testing::CoturnServer>{};
    }
    ::setenv("SSL_CERT_FILE", (*started)->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", (*started)->ca_file().parent_path().c_str(), 1);
    return std::move(*started);
  }();
  why = failure;
  return server.get();
}

}  // namespace veska::platform::calls::test
