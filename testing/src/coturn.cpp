#include "veska/testing/coturn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "veska/testing/test_certificates.hpp"
#include "veska/testing/temp_folder.hpp"

extern char** environ;

namespace veska::testing {
namespace {

constexpr const char* k_turnserver = "/usr/bin/turnserver";

std::string random_text(std::size_t length) {
  static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string text;
  // sizeof counts the terminating NUL of the literal, so the subtraction leaves the 62 letters and
  // digits; without it a NUL could land inside a user name or password.
  for (std::size_t i = 0; i < length; ++i) text += k_letters[random() % (sizeof k_letters - 1)];
  return text;
}

// A port free for both UDP and TCP on 127.0.0.1 right now.
std::uint16_t free_port() {
  // Port 0 in the first bind lets the kernel pick a UDP port, getsockname writes the pick back
  // into address, and the TCP bind then tries that same number. Both sockets stay open until the
  // check is done. After 50 failed tries the result is 0, which start_once treats as no port.
  for (int tries = 0; tries < 50; ++tries) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(udp);
      continue;
    }
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool both = ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(tcp);
    ::close(udp);
    if (both) return ntohs(address.sin_port);
  }
  return 0;
}

bool accepts_tcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Whether a STUN Binding request to the UDP port is answered within 100 ms.
bool answers_udp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // 100000 microseconds are the 100 ms; without this limit recv would block for good when nothing
  // answers.
  const timeval wait{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char answer[512];
  // The answer is judged by its length alone: 20 bytes or more count. A timed out recv returns -1
  // and so fails the test.
  const bool ok = ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 20 &&
                  ::recv(fd, answer, sizeof answer, 0) >= 20;
  ::close(fd);
  return ok;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

bool CoturnServer::available() { return ::access(k_turnserver, X_OK) == 0; }

std::expected<std::unique_ptr<CoturnServer>, std::string> CoturnServer::start(Options options) {
  if (!available()) return std::unexpected(std::string("coturn is not installed (Debian package coturn)"));
  // A free port can be taken between the probe and the server's bind: try
  // again with new ports.
  std::expected<std::unique_ptr<CoturnServer>, std::string> started = start_once(options);
  // With the call above this makes at most three tries. Assigning the next result destroys nothing
  // but an error text, since a failed try has already removed its own folder and process.
  for (int attempt = 1; attempt < 3 && !started; ++attempt) started = start_once(options);
  return started;
}

std::expected<std::unique_ptr<CoturnServer>, std::string> CoturnServer::start_once(const Options& options) {
  std::unique_ptr<CoturnServer> server(new CoturnServer);
  // From here the object owns the folder, so each return of an error below also deletes it.
  server->m_folder = make_temp_folder("veska-coturn-");
  server->m_username = "u" + random_text(40);
  server->m_password = "p" + random_text(60);
  server->m_port = free_port();
  server->m_tls_port = options.tls ? free_port() : 0;
  // free_port closes its sockets before it returns, so two calls can yield the same number; equal
  // ports count as a failed try.
  if (server->m_port == 0 || (options.tls && (server->m_tls_port == 0 || server->m_tls_port == server->m_port))) {
    return std::unexpected(std::string("no free port for coturn"));
  }
  std::vector<std::string> args = {k_turnserver,
                                   "-n",
                                   "--listening-ip", "127.0.0.1",
                                   "--relay-ip", "127.0.0.1",
                                   "--listening-port", std::to_string(server->m_port),
                                   "--allow-loopback-peers",
                                   "--lt-cred-mech",
                                   "--user", server->m_username + ":" + server->m_password,
                                   "--realm", "veska.test",
                                   "--no-cli",
                                   "--no-dtls",
                                   "--pidfile", (server->m_folder / "turnserver.pid").string(),
                                   "--log-file", (server->m_folder / "turn.log").string(),
                                   "--simple-log",
                                   "--db", (server->m_folder / "turndb").string(),
                                   // Relayed ports above the ephemeral range, where the listening
                                   // ports of other servers (picked by binding port 0) never are.
                                   "--min-port", "61000", "--max-port", "65535"};
  if (options.listen_ipv6) args.insert(args.end(), {"--listening-ip", "::1"});
  if (options.no_udp) args.push_back("--no-udp");
  if (options.max_lifetime != 0) {
    args.insert(args.end(), {"--max-allocate-lifetime", std::to_string(options.max_lifetime)});
  }
  if (options.tls) {
    auto certificates = make_test_certificates();
    if (!certificates) return std::unexpected(certificates.error());
    server->m_ca_file = server->m_folder / "ca.pem";
    const auto cert = server->m_folder / "server.pem";
    const auto key = server->m_folder / "server.key";
    if (!write_file(server->m_ca_file, certificates->ca_pem) || !write_file(cert, certificates->server_cert_pem) ||
        !write_file(key, certificates->server_key_pem)) {
      return std::unexpected(std::string("cannot write coturn's certificate"));
    }
    args.insert(args.end(), {"--tls-listening-port", std::to_string(server->m_tls_port), "--cert", cert.string(),
                             "--pkey", key.string()});
  } else {
    args.push_back("--no-tls");
  }
  // The pointers refer to the strings inside args, so args must not change between here and the
  // spawn. The null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = (server->m_folder / "stdout.log").string();
  // Descriptor 1 is opened on the file first and then copied to 2, so both outputs land in
  // stdout.log, where log() finds them. The reverse order would send errors elsewhere.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&server->m_pid, k_turnserver, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // The destructor signals and waits only for an id above 0, so -1 keeps it away from a process
    // that was not created.
    server->m_pid = -1;
    return std::unexpected(std::string("cannot start turnserver"));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each pass, 20 ms apart, probes the plain TCP port, UDP unless it is turned off, and the TLS
  // port if asked for. Callers thus get a server whose listeners have answered.
  while (!accepts_tcp(server->m_port) || (!options.no_udp && !answers_udp(server->m_port)) ||
         (options.tls && !accepts_tcp(server->m_tls_port))) {
    int status = 0;
    // A match means the child has ended and is already reaped. Its id may be reused by the system,
    // so it is cleared before the destructor could signal it.
    if (::waitpid(server->m_pid, &status, WNOHANG) == server->m_pid) {
      server->m_pid = -1;
      return std::unexpected("turnserver ended at start: " + server->log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("turnserver did not listen within 5 s: " + server->log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return server;
}

CoturnServer::~CoturnServer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    bool ended = false;
    // SIGTERM gets about one second, 100 polls of 10 ms. After that SIGKILL and a blocking wait
    // end and reap the process, so the folder is removed once nothing writes to it.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
    }
  }
  std::error_code error;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, error);
}

std::string CoturnServer::log() const {
  std::ostringstream text;
  for (const char* name : {"stdout.log", "turn.log"}) {
    std::ifstream in(m_folder / name);
    text << in.rdbuf();
  }
  std::string all = text.str();
  // Keeps the tail, where the reason of a failure is likeliest: of 5000 bytes the first 1000 are
  // dropped.
  if (all.size() > 4000) all = all.substr(all.size() - 4000);
  return all;
}

}  // namespace veska::testing
