// Screen sound against a private PulseAudio daemon (with_private_pulse.sh)
// with a second null sink: `pacat` players of known tones stand in for the
// shared application and the others. Each player is detached from this
// process (its parent leaves at once), so that only the rules under test
// decide whether it belongs to a process tree.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "veska/runtime/thread.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::screen_capture {
namespace {

using namespace std::chrono_literals;
namespace session = media::session;

/// Ten seconds of a stereo float tone, as pacat plays it raw.
std::filesystem::path tone_file(const std::filesystem::path& folder, int hertz) {
  const auto path = folder / ("tone-" + std::to_string(hertz) + ".raw");
  std::vector<float> samples(48'000 * 10 * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const float v = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * double(i) / 48'000));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  return path;
}

/// A detached `pacat` playing `file` on `sink` (of `server`, else the
/// environment's); its process id.
std::uint32_t play(const std::filesystem::path& file, const char* sink, const std::string& server = {}) {
  const std::string command = std::string("sh -c 'pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=40") +
                              (server.empty() ? "" : " --server=" + server) + " --device=" + sink + " \"" +
                              file.string() + "\" >/dev/null 2>&1 & echo $!'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  unsigned pid = 0;
  if (std::fscanf(out, "%u", &pid) != 1) pid = 0;
  ::pclose(out);
  return pid;
}

/// Goertzel power of the left channel at `hertz`.
double power(const std::vector<float>& left, double hertz) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hertz / 48'000);
  double s1 = 0;
  double s2 = 0;
  for (const float x : left) {
    const double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

/// Sound taken from a running capture for `span`, after `settle` dropped.
class Listening {
 public:
  explicit Listening(ScreenAudioTarget target)
      : m_queue(std::make_shared<session::BoundedQueue<session::StereoFrame>>(8)),
        m_stop(std::make_shared<std::atomic<bool>>(false)),
        m_thread(spawn_screen_audio(target, m_queue, m_stop)) {}
  ~Listening() { stop(); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  /// Stops the capture and waits for its thread.
  void stop() {
    m_stop->store(true);
    if (m_thread.joinable()) m_thread.join();
  }

  /// Whether a block came within `limit`; the blocks before it are dropped.
  bool wait_for_sound(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (m_queue->try_pop()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  /// The left channel of the blocks that came within `span`.
  std::vector<float> take(std::chrono::milliseconds span) {
    std::vector<float> left;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      while (auto block = m_queue->try_pop()) {
        for (std::size_t i = 0; i < block->size(); i += 2) left.push_back((*block)[i]);
      }
      std::this_thread::sleep_for(5ms);
    }
    return left;
  }

 private:
  std::shared_ptr<session::BoundedQueue<session::StereoFrame>> m_queue;
  session::StopToken m_stop;
  runtime::NamedThread m_thread;
};

/// How many decibels the first tone stands above the second.
double above(const std::vector<float>& left, double first, double second) {
  return 10 * std::log10((power(left, first) + 1e-9) / (power(left, second) + 1e-9));
}

TEST(PulseScreenAudio, TakesTheChosenProcessesSoundOnly) {
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=veska_second rate=48000 channels=2 >/dev/null"), 0);
  const std::filesystem::path folder = testing::make_temp_folder("veska-screen-sound-");
  const auto high = tone_file(folder, 1000);
  const auto low = tone_file(folder, 500);
  const std::uint32_t a = play(high, "veska_sink");
  const std::uint32_t b = play(low, "veska_second");
  ASSERT_NE(a, 0U);
  ASSERT_NE(b, 0U);

  {
    // A player's first frames reach its sink up to two seconds after it
    // starts (the sink has rendered that far ahead, or resumes from its
    // suspension): the count starts once its sound is there.
    Listening included({0, a});
    ASSERT_TRUE(included.wait_for_sound(10s)) << "no sound of the included player within 10 s";
    (void)included.take(1000ms);
    const auto left = included.take(1000ms);
    ASSERT_GT(left.size(), 24'000U) << "no sound of the included player";
    EXPECT_GE(above(left, 1000, 500), 30);
  }
  {
    Listening excluded({1, a});
    (void)excluded.take(1000ms);
    const auto left = excluded.take(1000ms);
    ASSERT_GT(left.size(), 24'000U);
    EXPECT_GE(above(left, 500, 1000), 30);
  }
  // All but this program: both players; one killed takes only its own sound
  // away, and a player started later joins.
  Listening everything({1, static_cast<std::uint32_t>(::getpid())});
  (void)everything.take(1000ms);
  const auto both = everything.take(1000ms);
  EXPECT_GT(power(both, 1000), 1000 * power(both, 750));
  EXPECT_GT(power(both, 500), 1000 * power(both, 750));
  ::kill(static_cast<pid_t>(a), SIGKILL);
  (void)everything.take(1000ms);
  const auto without_a = everything.take(1000ms);
  ASSERT_GT(without_a.size(), 24'000U);
  EXPECT_GE(above(without_a, 500, 1000), 30);
  const std::uint32_t c = play(high, "veska_second");
  ASSERT_NE(c, 0U);
  (void)everything.take(1000ms);
  const auto with_c = everything.take(1000ms);
  EXPECT_GT(power(with_c, 1000), 1000 * power(with_c, 750));
  ::kill(static_cast<pid_t>(b), SIGKILL);
  ::kill(static_cast<pid_t>(c), SIGKILL);
  std::filesystem::remove_all(folder);
}

/// This process's threads that carry the screen sound's name.
int screen_sound_threads() {
  const std::string wanted = runtime::os_thread_name("veska-screen-audio");
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == wanted) ++found;
  }
  return found;
}

// The share's sound belongs to its link: stopping it, or dropping the link,
// returns only once its thread has ended, and nothing reaches the queue
// after that.
TEST(PulseScreenAudio, StoppingTheSoundEndsItsThreadBeforeItReturns) {
  const std::filesystem::path folder = testing::make_temp_folder("veska-screen-sound-");
  const auto tone = tone_file(folder, 1000);
  for (const bool drop_the_link : {false, true}) {
    SCOPED_TRACE(drop_the_link ? "the link dropped" : "the sound stopped");
    const std::uint32_t player = play(tone, "veska_sink");
    ASSERT_NE(player, 0U);
    auto link = media::session::VoiceSessionLink::create();
    const auto queue = link->screen_audio_frames;
    (void)ScreenShare::start_audio(*link, {0, player});
    // Running in its loop: the player's sound has reached the queue.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!queue->try_pop() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no sound of the player within 10 s";
    ASSERT_EQ(screen_sound_threads(), 1);

    const auto asked = std::chrono::steady_clock::now();
    if (drop_the_link) {
      link.reset();
    } else {
      ScreenShare::stop_audio(*link);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(screen_sound_threads(), 0) << "the thread still ran when the stop returned";
    while (queue->try_pop()) {
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(queue->try_pop().has_value()) << "a block arrived after the stop";
    ::kill(static_cast<pid_t>(player), SIGKILL);
  }
  std::filesystem::remove_all(folder);
}

/// A go-between on a Unix socket in front of the sound server, for one
/// client at a time: it passes the bytes both ways until `hold`, then keeps
/// the client's further requests (counting their bytes), so a question the
/// client asks after that is never answered. It passes bytes only, no file
/// descriptors: its client must not ask for shared memory
/// (`without_shared_memory`).
class HoldingProxy {
 public:
  HoldingProxy(const std::filesystem::path& path, std::string upstream)
      : m_path(path), m_upstream(std::move(upstream)), m_stop(::eventfd(0, EFD_CLOEXEC)) {
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unix_address(m_path.string());
    if (m_listener < 0 || m_stop < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
      throw std::runtime_error("the go-between cannot listen");
    }
    m_thread = std::thread([this] { serve(); });
  }
  ~HoldingProxy() {
    const std::uint64_t one = 1;
    (void)::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_listener);
    ::close(m_stop);
    std::filesystem::remove(m_path);
  }
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  [[nodiscard]] std::string address() const { return "unix:" + m_path.string(); }
  void hold() { m_holding.store(true); }
  [[nodiscard]] std::size_t held() const { return m_held.load(); }

 private:
  static sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    return address;
  }

  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() {
    for (;;) {
      pollfd waiting[2] = {{m_stop, POLLIN, 0}, {m_listener, POLLIN, 0}};
      if (::poll(waiting, 2, -1) < 0 || (waiting[0].revents & POLLIN) != 0) return;
      const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = unix_address(m_upstream.substr(m_upstream.find(':') + 1));
      const bool stopped = server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           pass(client, server);
      ::close(client);
      if (server >= 0) ::close(server);
      if (stopped) return;
    }
  }

  /// Passes one connection's bytes until a side closes (false) or the
  /// go-between stops (true).
  bool pass(int client, int server) {
    char buffer[65'536];
    for (;;) {
      pollfd waiting[3] = {{m_stop, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(waiting, 3, -1) < 0) return true;
      if ((waiting[0].revents & POLLIN) != 0) return true;
      if (waiting[1].revents != 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return false;
        if (m_holding.load()) {
          m_held += static_cast<std::size_t>(n);
        } else if (!write_all(server, buffer, static_cast<std::size_t>(n))) {
          return false;
        }
      }
      if (waiting[2].revents != 0) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0 || !write_all(client, buffer, static_cast<std::size_t>(n))) return false;
      }
    }
  }

  std::filesystem::path m_path;
  std::string m_upstream;
  int m_stop;
  int m_listener = -1;
  std::atomic<bool> m_holding{false};
  std::atomic<std::size_t> m_held{0};
  std::thread m_thread;
};

/// A client configuration of the sound server's library that keeps every
/// sample on the socket.
std::filesystem::path without_shared_memory(const std::filesystem::path& folder) {
  const auto path = folder / "client.conf";
  std::ofstream(path) << "enable-shm = no\nenable-memfd = no\nautospawn = no\n";
  return path;
}

/// Sets an environment variable for a scope, before any thread reads it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
    if (const char* before = std::getenv(name)) m_before = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (m_before) {
      ::setenv(m_name, m_before->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_before;
};

// A sound stopped while a query to the server is unanswered frees that
// query's record: the server's client library drops unanswered queries
// without calling them back when the connection closes. The capture talks
// through a go-between that keeps its requests from the moment its first
// stream runs; a player that starts then makes it ask about that player,
// and it is stopped with the question open. LeakSanitizer (the sanitizer
// build) then finds nothing left; the plain build checks the stop only.
TEST(PulseScreenAudio, StoppingWithAQueryUnansweredLeavesNothingBehind) {
  const char* server = std::getenv("PULSE_SERVER");
  ASSERT_NE(server, nullptr) << "runs under with_private_pulse.sh";
  const std::string real_server = server;
  const std::filesystem::path folder = testing::make_temp_folder("veska-screen-sound-");
  const auto tone = tone_file(folder, 1000);
  const std::uint32_t first = play(tone, "veska_sink");
  ASSERT_NE(first, 0U);
  std::uint32_t late = 0;
  {
    HoldingProxy proxy(folder / "server", real_server);
    const ScopedEnvironment through_proxy("PULSE_SERVER", proxy.address());
    const ScopedEnvironment over_the_socket("PULSE_CLIENTCONFIG", without_shared_memory(folder).string());
    Listening listening({1, static_cast<std::uint32_t>(::getpid())});
    ASSERT_TRUE(listening.wait_for_sound(10s)) << "no sound of the player within 10 s";
    proxy.hold();
    late = play(tone, "veska_sink", real_server);
    ASSERT_NE(late, 0U);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (proxy.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(proxy.held(), 0U) << "the capture asked nothing about the late player within 10 s";
    const auto asked = std::chrono::steady_clock::now();
    listening.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(screen_sound_threads(), 0);
  }
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ::kill(static_cast<pid_t>(late), SIGKILL);
  std::filesystem::remove_all(folder);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the stopped capture left blocks behind (see the report above)";
#endif
}

// Starts, replacing starts, stops and dropped links in a row while the
// cores are busy: each returns with no screen-sound thread left behind it.
TEST(PulseScreenAudio, StartsAndStopsOnBusyCoresLeaveNoThreadRunning) {
  const testing::BusyCores busy;
  const auto began = std::chrono::steady_clock::now();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto link = media::session::VoiceSessionLink::create();
    (void)ScreenShare::start_audio(*link, {1, static_cast<std::uint32_t>(::getpid())});
    if (round % 2 == 1) (void)ScreenShare::start_audio(*link, {0, static_cast<std::uint32_t>(::getpid())});
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(round % 60));
    if (round % 4 < 2) {
      ScreenShare::stop_audio(*link);
    } else {
      link.reset();
    }
    ASSERT_EQ(screen_sound_threads(), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

}  // namespace
}  // namespace veska::screen_capture
