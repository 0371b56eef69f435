// A minute of a 1:1 call between two direct-call engines over loopback: both
// sides' microphones and speakers are fake devices that the benchmark runs at
// real-time pace (10 ms buffers), so each side sends 50 voice packets a
// second through the whole capture chain (echo cancellation, noise
// suppression on its pass-through tier), Opus, SRTP and the socket, and plays
// the peer's. The figures are the CPU time of each side's `veska-voice`
// worker over the measured span, read from the thread's own CPU clock, as a
// share of one core.
//
// In a real call each side is its own computer. Run on two or more cores
// (`taskset -c 0,14`), each side's worker is kept on a core of its own, so
// the two echo cancellers do not evict each other's caches and the figure is
// one side's, as on its own machine; on one core both share it (the harder
// figure, also worth reading).

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"

namespace {

using namespace std::chrono_literals;
using veska::platform::calls::CallEvent;
using veska::platform::calls::VoiceCall;
using veska::platform::testing::FakeAudioHost;
using veska::platform::voice::DeviceDirection;

/// One side: its fake devices and its worker's CPU clock, once the worker runs.
struct Side {
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<std::atomic<clockid_t>> cpu_clock = std::make_shared<std::atomic<clockid_t>>(-1);
  /// The core its worker is kept on, or -1 to leave it with the process's.
  int core = -1;

  Side() {
    FakeAudioHost::Device microphone;
    microphone.name = "mic";
    microphone.description = "Микрофон";
    microphone.direction = DeviceDirection::Input;
    microphone.config = {48000, 1, veska::platform::audio::SampleFormat::Float32};
    FakeAudioHost::Device speaker;
    speaker.name = "out";
    speaker.description = "Колонки";
    speaker.direction = DeviceDirection::Output;
    speaker.config = {48000, 2, veska::platform::audio::SampleFormat::Float32};
    host->set_devices({microphone, speaker});
    host->set_default(DeviceDirection::Input, "mic");
    host->set_default(DeviceDirection::Output, "out");
  }

  veska::platform::calls::CallEngine engine() const {
    return [host = host, cpu_clock = cpu_clock, core = core](veska::platform::calls::CallWorkerInput& input) {
      clockid_t id{};
      if (pthread_getcpuclockid(pthread_self(), &id) == 0) cpu_clock->store(id);
      if (core >= 0) {
        cpu_set_t only{};
        CPU_ZERO(&only);
        CPU_SET(core, &only);
        (void)pthread_setaffinity_np(pthread_self(), sizeof(only), &only);
      }
      veska::platform::calls::CallEngineOptions options;
      options.devices.host = host;
      return veska::platform::calls::run_call_engine(input, options);
    };
  }

  /// The worker's CPU time so far, in seconds.
  [[nodiscard]] double cpu_seconds() const {
    timespec now{};
    if (clock_gettime(cpu_clock->load(), &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
};

std::optional<CallEvent> next_event(VoiceCall& call, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto event = call.events()->try_take()) return event;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

/// Runs both sides' devices in 10 ms buffers until `stop`: a speech-like
/// tone into each microphone, each speaker drained. The two talkers differ
/// in pitch and rhythm, as two people do: with one signal in both
/// microphones each side's capture is a copy of what it plays, an echo no
/// call has, and the figure depends on whether the canceller happens to lock
/// onto it and take the talker's own voice out before the encoder.
void run_devices(Side& a, Side& b, const std::atomic<bool>& stop) {
  struct Voice {
    Side* side;
    double pitch;
    double rhythm;
  };
  const std::array<Voice, 2> voices = {Voice{&a, 220, 4}, Voice{&b, 170, 3}};
  std::vector<float> microphone(480);
  std::vector<float> speaker(960);
  std::uint64_t position = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stop.load(std::memory_order_relaxed)) {
    for (const Voice& voice : voices) {
      for (std::size_t i = 0; i < microphone.size(); ++i) {
        const double t = static_cast<double>(position + i) / 48000.0;
        // A voice whose loudness comes and goes a few times a second.
        microphone[i] = static_cast<float>(0.2 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * voice.rhythm * t)) *
                                           std::sin(2 * std::numbers::pi * voice.pitch * t));
      }
      (void)voice.side->host->run_device_stream(DeviceDirection::Input, std::as_writable_bytes(std::span(microphone)));
      (void)voice.side->host->run_device_stream(DeviceDirection::Output, std::as_writable_bytes(std::span(speaker)));
    }
    position += microphone.size();
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
}

void BM_DirectCallMinute(benchmark::State& state) {
  // The pass-through tier: the suppressor's bypass, with its delay.
  veska::platform::noise_suppression_status().mode.store(3);
  const auto span = std::chrono::seconds(state.range(0));
  // The cores this run may use, lowest first: with two, one for each side.
  std::vector<int> cores;
  if (cpu_set_t allowed{}; sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &allowed)) cores.push_back(i);
    }
  }
  for (auto _ : state) {
    Side a;
    Side b;
    if (cores.size() >= 2) {
      a.core = cores[0];
      b.core = cores[1];
    }
    auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, a.engine());
    if (!caller) return state.SkipWithError("the caller did not start");
    auto offer = next_event(*caller);
    if (!offer || offer->kind != CallEvent::Kind::LocalOffer) return state.SkipWithError("no offer");
    auto callee = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, std::nullopt, b.engine());
    if (!callee) return state.SkipWithError("the callee did not start");
    auto answer = next_event(*callee);
    if (!answer || answer->kind != CallEvent::Kind::LocalAnswer) return state.SkipWithError("no answer");
    if (!caller->apply_answer(answer->text)) return state.SkipWithError("the answer was refused");
    auto up_a = next_event(*caller);
    auto up_b = next_event(*callee);
    if (!up_a || up_a->kind != CallEvent::Kind::Connected || !up_b || up_b->kind != CallEvent::Kind::Connected) {
      return state.SkipWithError("the call did not connect");
    }
    std::atomic<bool> stop{false};
    std::thread devices([&] { run_devices(a, b, stop); });
    // The devices open at the audio worker's next pass (every 200 ms).
    std::this_thread::sleep_for(1s);
    const auto& status_a = *caller->status();
    const auto& status_b = *callee->status();
    const std::uint64_t sent_a = status_a.audio_counters[0].load();
    const std::uint64_t sent_b = status_b.audio_counters[0].load();
    const double cpu_a = a.cpu_seconds();
    const double cpu_b = b.cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["caller_cpu_pct"] = 100.0 * (a.cpu_seconds() - cpu_a) / wall;
    state.counters["callee_cpu_pct"] = 100.0 * (b.cpu_seconds() - cpu_b) / wall;
    state.counters["caller_packets_per_s"] = static_cast<double>(status_a.audio_counters[0].load() - sent_a) / wall;
    state.counters["callee_packets_per_s"] = static_cast<double>(status_b.audio_counters[0].load() - sent_b) / wall;
    state.counters["own_core_each"] = cores.size() >= 2 ? 1 : 0;
    stop = true;
    devices.join();
  }
}
BENCHMARK(BM_DirectCallMinute)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
