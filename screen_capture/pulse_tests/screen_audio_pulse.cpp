// Screen sound against a private PulseAudio daemon (with_private_pulse.sh)
// with a second null sink: `pacat` players of known tones stand in for the
// shared application and the others. Each player is detached from this
// process (its parent leaves at once), so that only the rules under test
// decide whether it belongs to a process tree.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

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

/// A detached `pacat` playing `file` on `sink`; its process id.
std::uint32_t play(const std::filesystem::path& file, const char* sink) {
  const std::string command = std::string("sh -c 'pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=40") +
                              " --device=" + sink + " \"" + file.string() + "\" >/dev/null 2>&1 & echo $!'";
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
  ~Listening() {
    m_stop->store(true);
    m_thread.join();
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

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
