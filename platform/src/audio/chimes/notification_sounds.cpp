// The chime worker and its player. The player opens the chosen (else the
// default) output device per attempt, renders the chime at the device's
// rate, plays it on a stream of its own and waits until the device reports
// the last frame heard; three attempts, 0, 65 and 160 ms apart. Every wait
// reads the player's clock and is cut short by its stop.

#include <array>
#include <exception>
#include <system_error>

#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/audio/chimes.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;
using voice::DeviceDirection;

constexpr std::array<std::chrono::milliseconds, 3> k_attempt_waits{0ms, 65ms, 160ms};
constexpr auto k_wait = 2s;
constexpr std::string_view k_interrupted = "Воспроизведение было прервано";

/// Waits until `ready()` holds, `clock` reaches `deadline` or the wake is
/// stopped; `ready()` runs under the wake's lock. Returns whether it held.
template <typename Ready>
bool wait_until(const std::shared_ptr<ChimeWake>& wake, runtime::Clock& clock, runtime::Clock::SteadyTime deadline,
                Ready ready) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t timer = clock.arm(deadline, runtime::Waker::from([fired, wake]() noexcept {
    fired->store(true);
    try {
      wake->notify();
    } catch (...) {
      // A lock that throws leaves the waiter to its next wake.
    }
  }));
  bool held = false;
  {
    std::unique_lock lock(wake->mutex);
    wake->changed.wait(lock, [&] {
      held = ready();
      return held || fired->load() || wake->stopped.load();
    });
  }
  clock.disarm(timer);
  return held;
}

/// One attempt of `play_chime_now`: nothing when the chime was heard, else
/// the reason.
std::optional<std::string_view> attempt(ChimeKind kind, std::uint8_t volume, voice::AudioHost& host,
                                        runtime::Clock& clock, const std::shared_ptr<ChimeWake>& wake) {
  const auto device = open_selected_output_device(host);
  if (!device) return "Устройство вывода недоступно";
  if (!device->output) return "Недоступен формат вывода";
  const auto config = host.default_config(*device, DeviceDirection::Output);
  if (!config) return "Недоступен формат вывода";
  if (config->rate == 0 || config->channels == 0) return "Некорректный формат вывода";
  std::vector<float> frames = render_chime(kind, config->rate, volume);
  if (!chime_stream_format(config->format)) return "Неподдерживаемый формат вывода";

  ChimeEvents events(wake);
  auto state = std::make_shared<ChimeStreamState>();
  state->completion = events.sender();
  state->frames = std::move(frames);
  state->channels = config->channels;
  state->sample_rate = config->rate;
  auto error_sender = std::make_shared<ChimeEvents::Sender>(events.sender());
  voice::DeviceStreamCallbacks callbacks;
  callbacks.timed_output = [state, format = config->format](std::span<std::byte> buffer,
                                                             const voice::OutputTiming& timing) {
    fill_chime_buffer(*state, format, buffer, timing);
  };
  callbacks.error = [error_sender](StreamErrorKind) { chime_stream_error_callback(*error_sender); };
  state.reset();
  error_sender.reset();
  auto stream = host.build_stream(*device, DeviceDirection::Output, *config, std::move(callbacks), k_activation_limit);
  if (!stream) return "Не удалось открыть устройство вывода";
  if (!(*stream)->start()) return "Не удалось начать воспроизведение";

  std::optional<ChimeEvent> report;
  wait_until(wake, clock, clock.now() + k_wait, [&] {
    if (!report) report = events.try_recv();
    return report.has_value() || events.senders_gone();
  });
  if (wake->stopped.load()) return k_interrupted;
  if (!report) return "Устройство вывода не ответило";
  if (report->kind == ChimeEvent::Kind::Failed) return report->text;
  if (report->remaining > k_wait) return "Слишком большая задержка устройства вывода";

  std::optional<ChimeEvent> late;
  bool gone = false;
  wait_until(wake, clock, clock.now() + report->remaining, [&] {
    if (!late) late = events.try_recv();
    gone = events.senders_gone();
    return late.has_value() || gone;
  });
  stream->reset();
  events.close();
  if (late || gone || wake->stopped.load()) return k_interrupted;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> play_chime_now(ChimeKind kind, std::uint8_t volume, const ChimePlayer& player) {
  if (volume == 0) return std::nullopt;
  const std::uint8_t level = std::min<std::uint8_t>(volume, 100);
  const std::shared_ptr<ChimeWake> wake = player.wake ? player.wake : std::make_shared<ChimeWake>();
  const std::shared_ptr<runtime::Clock> clock = player.clock ? player.clock : runtime::real_clock();
  std::optional<std::string_view> failure;
  for (const auto pause : k_attempt_waits) {
    if (pause > 0ms) {
      wait_until(wake, *clock, clock->now() + pause, [] { return false; });
    }
    if (wake->stopped.load()) return failure ? failure : k_interrupted;
    const std::shared_ptr<voice::AudioHost> host = player.host ? player.host : voice::audio_host();
    failure = attempt(kind, level, *host, *clock, wake);
    if (!failure) return std::nullopt;
  }
  return failure;
}

// ---- the worker ----

NotificationSounds::NotificationSounds(Play play, std::shared_ptr<ChimeWake> wake)
    : m_play(std::move(play)), m_wake(wake ? std::move(wake) : std::make_shared<ChimeWake>()) {}

std::unique_ptr<NotificationSounds> NotificationSounds::start(Play play, std::shared_ptr<ChimeWake> wake) {
  std::unique_ptr<NotificationSounds> sounds(new NotificationSounds(std::move(play), std::move(wake)));
  try {
    sounds->m_thread = std::thread([raw = sounds.get()] {
      runtime::name_current_thread("veska-ui-sound");
      raw->run();
    });
  } catch (const std::system_error&) {
    sounds->m_closed.store(true);
  }
  return sounds;
}

NotificationSounds::~NotificationSounds() {
  m_closed.store(true);
  m_wake->stopped.store(true);
  m_wake->notify();
  if (m_thread.joinable()) m_thread.join();
}

bool NotificationSounds::offer(ChimeRequest request) {
  if (m_closed.load()) return false;
  if (!m_queue.try_push(request)) return false;
  m_wake->notify();
  return true;
}

void NotificationSounds::run() {
  for (;;) {
    std::optional<ChimeRequest> held;
    {
      std::unique_lock lock(m_wake->mutex);
      m_wake->changed.wait(lock, [&] {
        held = m_queue.try_pop();
        return held.has_value() || m_wake->stopped.load();
      });
    }
    if (m_wake->stopped.load()) return;
    while (auto newer = m_queue.try_pop()) held = newer;
    try {
      m_play(*held);
    } catch (...) {
      // A chime is a courtesy: nothing of its failure leaves the worker.
    }
  }
}

void play_chime(std::uint8_t kind, std::uint8_t volume) {
  if (volume == 0 || kind >= k_chime_kinds) return;
  // The clock and the host the worker reads are made first, so that they
  // are torn down after it at the process's end.
  static const std::unique_ptr<NotificationSounds> sounds = [] {
    (void)runtime::real_clock();
    (void)voice::audio_host();
    auto wake = std::make_shared<ChimeWake>();
    return NotificationSounds::start(
        [wake](ChimeRequest request) {
          (void)play_chime_now(static_cast<ChimeKind>(request.kind), request.volume_percent, ChimePlayer{{}, {}, wake});
        },
        wake);
  }();
  (void)sounds->offer(ChimeRequest{kind, volume});
}

}  // namespace veska::platform::audio
