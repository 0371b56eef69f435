#pragma once

// The kit served by its own process (`veska-test-service`), started by a
// test or a benchmark that runs the real client program against it: the
// service's port and CA file, its commands over its standard input, and its
// end. Linux only (POSIX processes and pipes).
//
//   auto service = ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder,
//                                        {"--password", "kit-pass", "--peer-messages", "30"}).value();
//   … SSL_CERT_FILE=service.ca_file() veska-desktop --server service.origin() …
//   const auto lines = service.ask("requests");

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace veska::testing {

class ServiceProcess {
 public:
  using Seconds = std::chrono::seconds;

  /// Starts `program` with `arguments`, its port and CA files in `folder`,
  /// and waits until it listens (at most `limit`).
  [[nodiscard]] static std::expected<ServiceProcess, std::string> start(const std::filesystem::path& program,
                                                                        const std::filesystem::path& folder,
                                                                        std::vector<std::string> arguments,
                                                                        Seconds limit = Seconds(30)) {
    ServiceProcess service;
    service.m_port_file = folder / "service-port";
    service.m_ca_file = folder / "service-ca.pem";
    std::vector<std::string> text{program.string(), "--port-file", service.m_port_file.string(), "--ca-file",
                                  service.m_ca_file.string()};
    text.insert(text.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    std::vector<char*> argv;
    for (std::string& argument : text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, output[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&service.m_pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(input[0]);
    ::close(output[1]);
    service.m_input = input[1];
    service.m_output = output[0];
    if (spawned != 0) {
      service.m_pid = -1;
      return std::unexpected("cannot start " + program.string());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(service.m_port_file)) {
      if (const auto ended = service.reap()) {
        return std::unexpected("the service ended with status " + std::to_string(*ended) + " before it listened");
      }
      if (std::chrono::steady_clock::now() > deadline) return std::unexpected("the service did not listen in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(service.m_port_file) >> service.m_port;
    if (service.m_port == 0) return std::unexpected("the port file holds no port");
    return service;
  }

  ServiceProcess(ServiceProcess&& other) noexcept { *this = std::move(other); }
  ServiceProcess& operator=(ServiceProcess&& other) noexcept {
    std::swap(m_pid, other.m_pid);
    std::swap(m_input, other.m_input);
    std::swap(m_output, other.m_output);
    std::swap(m_port, other.m_port);
    std::swap(m_status, other.m_status);
    std::swap(m_pending, other.m_pending);
    std::swap(m_port_file, other.m_port_file);
    std::swap(m_ca_file, other.m_ca_file);
    return *this;
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_input >= 0) ::close(m_input);
    if (m_output >= 0) ::close(m_output);
  }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  [[nodiscard]] const std::filesystem::path& ca_file() const { return m_ca_file; }
  [[nodiscard]] const std::filesystem::path& port_file() const { return m_port_file; }
  [[nodiscard]] pid_t pid() const { return m_pid; }

  /// Sends one command and reads its answer: the lines up to "end" for
  /// "requests", "reads" and "sign-ins", else its one line. None when it does not come
  /// within `limit`.
  [[nodiscard]] std::optional<std::vector<std::string>> ask(std::string_view command, Seconds limit = Seconds(10)) {
    const std::string line = std::string(command) + "\n";
    if (m_input < 0 || ::write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return std::nullopt;
    }
    const bool listing = command == "requests" || command == "reads" || command == "sign-ins";
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto next = read_line(deadline)) {
      if (listing && *next == "end") return lines;
      lines.push_back(std::move(*next));
      if (!listing) return lines;
    }
    return std::nullopt;
  }

  /// How many served requests' "METHOD TARGET" start with `prefix`; none
  /// when the service does not answer.
  [[nodiscard]] std::optional<std::size_t> count_requests(std::string_view prefix) {
    const auto lines = ask("requests");
    if (!lines) return std::nullopt;
    std::size_t count = 0;
    for (const std::string& request : *lines) count += request.starts_with(prefix) ? 1 : 0;
    return count;
  }

  /// Ends the service by `signal`, or by closing its input when `signal` is
  /// 0, and waits for it: its wait status, none after `limit`.
  std::optional<int> stop(int signal = SIGTERM, Seconds limit = Seconds(10)) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    if (signal == 0) {
      ::close(m_input);
      m_input = -1;
    } else {
      ::kill(m_pid, signal);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reap()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
  }

 private:
  ServiceProcess() = default;

  std::optional<int> reap() {
    if (!m_status && m_pid > 0) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    }
    return m_status;
  }

  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const auto end = m_pending.find('\n'); end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{.fd = m_output, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(m_output, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::uint16_t m_port = 0;
  std::optional<int> m_status;
  std::string m_pending;
  std::filesystem::path m_port_file;
  std::filesystem::path m_ca_file;
};

}  // namespace veska::testing
