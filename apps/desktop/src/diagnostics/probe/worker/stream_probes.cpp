/*
 * Runs three audio checks and turns what their streams counted into a report or a failure text. A
 * check picks the default device, builds streams whose callbacks update shared counters, starts
 * them, polls those counters from the calling thread, and drops the streams before
 * finish_stream_probe reads the totals. stream_outcome then turns that result into a summary and a
 * JSON record. The audio callbacks and the polling thread share state through the counters and the
 * tone, so both sides hold them by shared pointer. Dropping the streams must come before the final
 * reading, or the figures could still move between two loads.
 */
#include "diagnostics/probe/worker/stream_probes.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "diagnostics/probe/worker/record.hpp"
#include "veska/platform/audio/probe_streams.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using platform::voice::AudioDevice;
using platform::voice::AudioHost;
using platform::voice::AudioStream;
using platform::voice::DeviceConfig;
using platform::voice::DeviceDirection;
using Clock = std::chrono::steady_clock;

/// How long a device may take to accept a stream.
constexpr auto k_activation_limit = std::chrono::milliseconds(2000);
constexpr auto k_longest_microphone = std::chrono::seconds(10);
/// The quiet tone lasts a second; the stream runs at least a little longer.
constexpr auto k_tone_run = std::chrono::milliseconds(1100);
/// A device that starts late or takes the tone slowly (a suspended sink
/// waking, a loaded machine, a busy engine) still plays all of it, within this.
constexpr auto k_longest_tone_run = std::chrono::milliseconds(3000);

// Rounds down to whole milliseconds: 1999.9 ms gives 1999. The cast to unsigned relies on a
// duration that is not negative, which holds for a steady clock read after its start point.
std::uint64_t elapsed_whole_ms(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

/// A stream that could not start, in the audio layer's words.
std::string start_failure() {
  // The text is the same for any failed start(): the callers look only at whether it succeeded,
  // and no detail is passed in here.
  return platform::voice::StreamError{platform::audio::StreamErrorKind::BackendOther, std::nullopt}.text();
}

/// A capture stream whose audio thread counts every block into `counters`;
/// `tolerant` forgives one discontinuity before the first block.
std::expected<std::unique_ptr<AudioStream>, std::string> build_capture(AudioHost& host, const AudioDevice& device,
                                                                       const DeviceConfig& config,
                                                                       std::shared_ptr<StreamCounters> counters,
                                                                       bool tolerant) {
  platform::voice::DeviceStreamCallbacks callbacks;
  // The closure owns a share of the counters and a copy of the format, because it runs on the
  // audio thread after this function's reference parameters may be gone.
  callbacks.data = [counters, format = config.format](std::span<std::byte> bytes) {
    platform::audio::probe_meter_callback(*counters, format, bytes);
  };
  callbacks.error = [counters, tolerant](platform::audio::StreamErrorKind kind) {
    platform::audio::probe_input_error_callback(*counters, tolerant, kind);
  };
  auto stream = host.build_stream(device, DeviceDirection::Input, config, std::move(callbacks), k_activation_limit);
  // A stream that cannot be built comes back as text, so the checks handle one error type from
  // here on. The caller still has to start the stream it receives.
  if (!stream) return std::unexpected(stream.error().text());
  return std::move(*stream);
}

/// A playback stream whose audio thread writes the test tone while `tone`
/// says so, counting what it writes into `counters`.
std::expected<std::unique_ptr<AudioStream>, std::string> build_playback(AudioHost& host, const AudioDevice& device,
                                                                        const DeviceConfig& config,
                                                                        std::shared_ptr<StreamCounters> counters,
                                                                        std::shared_ptr<platform::audio::ProbeTone> tone) {
  // The rate becomes the tone's length below, and probe_quiet_tone divides by the channel count
  // while polling. Rejecting zero here, before any stream exists, protects both.
  if (config.channels == 0 || config.rate == 0) return std::unexpected(std::string("Некорректная конфигурация звука"));
  auto state = std::make_shared<platform::audio::ProbeToneState>();
  state->tone = std::move(tone);
  state->counters = counters;
  state->channels = config.channels;
  // The length is counted in frames, not samples, so one second is simply the rate: 48000 at 48
  // kHz, whatever the channel count.
  state->total = config.rate;
  platform::voice::DeviceStreamCallbacks callbacks;
  // The closure shares ownership of the tone state, which in turn holds the tone and the counters.
  // The checks keep their own pointer to the same tone to switch it on and to follow its position.
  callbacks.data = [state, format = config.format](std::span<std::byte> bytes) {
    platform::audio::probe_tone_callback(*state, format, bytes);
  };
  callbacks.error = [counters](platform::audio::StreamErrorKind kind) {
    platform::audio::probe_output_error_callback(*counters, kind);
  };
  auto stream = host.build_stream(device, DeviceDirection::Output, config, std::move(callbacks), k_activation_limit);
  if (!stream) return std::unexpected(stream.error().text());
  return std::move(*stream);
}

/// The default output device and its configuration, or why there is none.
struct Output {
  AudioDevice device;
  DeviceConfig config;
};
// The caller supplies the text for an absent device because the two output checks word it
// differently. The other failures, a device without output or without a default configuration,
// read the same for both.
std::expected<Output, std::string> default_output(AudioHost& host, std::string_view missing) {
  const auto device = host.default_device(DeviceDirection::Output);
  if (!device) return std::unexpected(std::string(missing));
  if (!device->output) return std::unexpected(std::string("Device does not support output"));
  const auto config = host.default_config(*device, DeviceDirection::Output);
  if (!config) return std::unexpected(config.error().text());
  return Output{*device, *config};
}

/// How a phase of the system-sound check ended.
enum class Phase : std::uint8_t { Done, TimedOut, Faulted, Cancelled };

/// Every `step` until `reached()`, a fault in either block, the flag, or `limit`.
template <class F>
Phase wait_for(F reached, std::chrono::milliseconds limit, std::chrono::milliseconds step, const StreamCounters& a,
               const StreamCounters& b, const std::atomic<bool>& cancel) {
  // The order of the tests decides which ending wins when several hold at once: a stop, then a
  // fault, then success, then the time limit. Because success is tested before the limit, a
  // condition that comes true during the last sleep still counts as Done. The limit can be overrun
  // by about one step, for example 5 ms on top of 1000 ms.
  const auto start = Clock::now();
  for (;;) {
    if (cancel.load()) return Phase::Cancelled;
    if (a.errors.load() != 0 || b.errors.load() != 0) return Phase::Faulted;
    if (reached()) return Phase::Done;
    if (Clock::now() - start >= limit) return Phase::TimedOut;
    std::this_thread::sleep_for(step);
  }
}

/// The system-sound check's failure text: a stop, else the playback side's
/// faults, else the loopback side's, else the phase's own text.
std::string system_sound_failure_text(Phase phase, std::string_view phase_text, const StreamCounters& playback,
                                      const StreamCounters& loopback) {
  // The counters are consulted again even when the phase merely timed out, since a fault may have
  // arrived between the last poll and the stream's removal. The phase text is used when neither
  // side recorded an error.
  if (phase == Phase::Cancelled) return std::string(k_probe_cancelled);
  if (std::string faults = describe_stream_faults("system-output", playback); !faults.empty()) return faults;
  if (std::string faults = describe_stream_faults("system-loopback", loopback); !faults.empty()) return faults;
  return std::string(phase_text);
}

}  // namespace

// A zero or negative duration returns without sleeping. Otherwise the return may come about one 10
// ms sleep late, both after the time is up and after a stop.
void wait_until_elapsed(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel) {
  const auto start = Clock::now();
  while (Clock::now() - start < duration && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string describe_stream_faults(std::string_view direction, const StreamCounters& counters) {
  // The event count alone decides whether there is a fault; the bits below only name its kinds.
  // Callers rely on the empty string to mean that the stream may go on to be reported.
  const std::uint64_t events = counters.errors.load();
  if (events == 0) return {};
  // The position in this table is the bit number in error_bits, so entries cannot be reordered or
  // inserted without changing the code that sets the bits.
  static constexpr std::array<std::string_view, 6> k_kinds = {"Xrun / разрыв данных",       "устройство изменилось",
                                                              "поток потерял актуальность", "устройство недоступно",
                                                              "доступ запрещён",            "другая ошибка"};
  const std::uint32_t bits = counters.error_bits.load();
  std::string kinds;
  // Several kinds are joined with commas in bit order. With bits 0 and 3 set (value 9) the text
  // reads "Xrun / разрыв данных, устройство недоступно".
  for (std::size_t bit = 0; bit < k_kinds.size(); ++bit) {
    if ((bits & (1U << bit)) == 0) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += k_kinds[bit];
  }
  char peak[32];
  // snprintf cuts an extremely large peak to fit the 32 bytes and still ends it with a zero, so
  // the text below can take the buffer as a C string.
  std::snprintf(peak, sizeof peak, "%.4f", static_cast<double>(counters.max_peak.load()));
  // After "после" both counts take the genitive: "1 блока", "5 блоков".
  const std::uint64_t blocks = counters.callbacks_at_first_error.load();
  const std::uint64_t samples = counters.samples_at_first_error.load();
  return "Ошибка " + std::string(direction) + ": " + kinds + "; событий " + std::to_string(events) + ", блоков " +
         std::to_string(counters.callbacks.load()) + ", пик " + peak + "; первая ошибка после " +
         std::to_string(blocks) + " " + std::string(russian_count_form(blocks, "блока", "блоков", "блоков")) + " / " +
         std::to_string(samples) + " " + std::string(russian_count_form(samples, "сэмпла", "сэмплов", "сэмплов")) +
         ". Проверка не пройдена.";
}

StreamProbeResult finish_stream_probe(std::string_view direction, std::uint32_t sample_rate, std::uint16_t channels,
                                      const StreamCounters& counters, Clock::time_point start,
                                      const std::atomic<bool>& cancel) {
  // Faults are judged first, so a faulty run fails even if it was also stopped. A report therefore
  // exists only for a stream that counted no error, which stream_outcome depends on.
  if (std::string faults = describe_stream_faults(direction, counters); !faults.empty()) {
    return std::unexpected(std::move(faults));
  }
  const std::uint64_t callbacks = counters.callbacks.load();
  // No block at all means there is nothing to report, also after an early stop. The test for zero
  // channels keeps the division below defined.
  if (callbacks == 0 || channels == 0) return std::unexpected(std::string("Устройство не передало ни одного блока звука"));
  StreamProbeReport report;
  // The report keeps a view of this text, not a copy, so it must outlive the report. The checks
  // here pass string literals.
  report.direction = direction;
  // The time is taken now, so it covers the run from the given start point and also the removal of
  // the streams.
  report.elapsed_ms = elapsed_whole_ms(Clock::now() - start);
  report.callbacks = callbacks;
  // Samples are counted across all channels: 96000 samples in stereo are 48000 frames.
  report.sample_frames = counters.samples.load() / channels;
  report.startup_discontinuities = counters.xrun_forgiven.load();
  report.sample_rate = sample_rate;
  report.maximum_peak = counters.max_peak.load();
  report.channels = channels;
  // The flag is read at this moment, so a stop raised after the wait ended, but before this line,
  // still marks the report as stopped.
  report.cancelled = cancel.load();
  return report;
}

StreamProbeResult probe_microphone(AudioHost& host, std::chrono::nanoseconds duration,
                                   const std::shared_ptr<StreamCounters>& counters, const std::atomic<bool>& cancel) {
  // Exactly ten seconds is accepted; zero, negative and longer durations are refused before the
  // device is touched.
  if (duration <= std::chrono::nanoseconds::zero() || duration > k_longest_microphone) {
    return std::unexpected(std::string("Проверка микрофона ограничена 10 секундами"));
  }
  if (cancel.load()) return std::unexpected(std::string(k_probe_cancelled));
  const auto device = host.default_device(DeviceDirection::Input);
  if (!device) return std::unexpected(std::string("Микрофон по умолчанию недоступен"));
  if (!device->input) return std::unexpected(std::string("Device does not support input"));
  const auto config = host.default_config(*device, DeviceDirection::Input);
  if (!config) return std::unexpected(config.error().text());
  // The sample format is checked before a stream is built, so an unsupported one ends with its own
  // message and opens nothing.
  if (!platform::audio::probe_stream_format(config->format)) {
    return std::unexpected(std::string("Формат микрофона пока не поддержан испытательным стендом"));
  }
  // The last argument is false: unlike the loopback capture, the microphone stream is not granted
  // a forgiven discontinuity at its start.
  auto stream = build_capture(host, *device, *config, counters, false);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const auto start = Clock::now();
  // On this early return the unique pointer destroys the stream, so a failed start needs no
  // cleanup of its own.
  if (!(*stream)->start()) return std::unexpected(start_failure());
  wait_until_elapsed(duration, cancel);
  // No callback runs once the stream is gone: the counters hold still.
  stream->reset();
  return finish_stream_probe("input", config->rate, config->channels, *counters, start, cancel);
}

StreamProbeResult probe_quiet_tone(AudioHost& host, const std::shared_ptr<StreamCounters>& counters,
                                   const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::unexpected(std::string(k_probe_cancelled));
  auto output = default_output(host, "Устройство вывода по умолчанию недоступно");
  if (!output) return std::unexpected(std::move(output.error()));
  auto tone = std::make_shared<platform::audio::ProbeTone>();
  // The tone is switched on before the stream exists, so it can begin with the first block. The
  // system-sound check instead switches it on partway through its run.
  tone->playing.store(true);
  if (!platform::audio::probe_stream_format(output->config.format)) {
    return std::unexpected(std::string("Формат вывода пока не поддержан испытательным стендом"));
  }
  auto stream = build_playback(host, output->device, output->config, counters, tone);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const auto start = Clock::now();
  if (!(*stream)->start()) return std::unexpected(start_failure());
  // The device takes the tone at its own pace from whenever it really
  // starts, so the stream runs until the whole second is written and the
  // device has asked for a tenth of a second past it (the streams buffer
  // 40 ms, so by then the tone's end has left the buffer and played).
  const std::uint64_t rate = output->config.rate;
  const std::uint64_t channels = output->config.channels;
  const auto played = [&] {
    // Both halves count frames. At 48 kHz stereo, position must reach 48000 and the sample count
    // 105600, since 105600 / 2 = 52800 = 48000 + 4800.
    return tone->position.load() >= rate && counters->samples.load() / channels >= rate + rate / 10;
  };
  while (!cancel.load() && counters->errors.load() == 0) {
    const auto elapsed = Clock::now() - start;
    // The run lasts at least 1100 ms even if the device takes everything sooner, and ends at 3000
    // ms even if the tone is unfinished. Between the two it stops at the first poll that finds the
    // tone played.
    if ((elapsed >= k_tone_run && played()) || elapsed >= k_longest_tone_run) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stream->reset();
  // A stop still gives the report, marked as stopped; a fault, or a device
  // that took nothing at all, is described by the report's own text.
  if (!cancel.load() && counters->errors.load() == 0 && counters->callbacks.load() != 0 &&
      tone->position.load() < rate) {
    // Reached when the time limit cut off a stream that was running without errors, for example
    // with position at 30000 of 48000 frames after three seconds.
    return std::unexpected(std::string("Тестовый сигнал не был выведен полностью"));
  }
  return finish_stream_probe("output", output->config.rate, output->config.channels, *counters, start, cancel);
}

StreamProbeResult probe_system_sound(AudioHost& host, const std::shared_ptr<StreamCounters>& counters,
                                     const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::unexpected(std::string(k_probe_cancelled));
  auto output = default_output(host, "Устройство вывода недоступно");
  if (!output) return std::unexpected(std::move(output.error()));
  const DeviceConfig& config = output->config;
  // Playback gets counters of its own, while the caller's counters belong to the loopback. Sharing
  // one set would let the blocks written to the output pass for sound that was captured.
  auto played = std::make_shared<StreamCounters>();
  auto tone = std::make_shared<platform::audio::ProbeTone>();
  if (!platform::audio::probe_stream_format(config.format)) {
    return std::unexpected(std::string("Формат loopback пока не поддержан"));
  }
  auto playback = build_playback(host, output->device, config, played, tone);
  if (!playback) return std::unexpected(std::move(playback.error()));
  // The capture reuses the output's configuration, so the format check above covers both streams.
  // It is tolerant, and a forgiven startup discontinuity later appears in the summary.
  auto loopback = build_capture(host, host.loopback_device(output->device), config, counters, true);
  if (!loopback) return std::unexpected(std::move(loopback.error()));

  const auto start = Clock::now();
  if (!(*playback)->start()) return std::unexpected(start_failure());
  using std::chrono::milliseconds;
  // Silence first, until both streams deliver; then the whole tone; then a
  // short tail for the last of it to come back.
  std::string_view phase_text = "Вывод звука не запустился";
  // phase_text is set before its wait, so a timeout is reported in the words of the step that did
  // not finish. Two played blocks are required before the capture is started.
  Phase phase = wait_for([&] { return played->callbacks.load() >= 2; }, milliseconds(1000), milliseconds(5), *played,
                         *counters, cancel);
  if (phase == Phase::Done) {
    if (!(*loopback)->start()) return std::unexpected(start_failure());
    phase_text = "Захват системного звука не запустился";
    phase = wait_for([&] { return counters->callbacks.load() >= 2; }, milliseconds(1000), milliseconds(5), *played,
                     *counters, cancel);
  }
  if (phase == Phase::Done) {
    // The tone begins only after the capture has delivered two blocks, so its opening is not lost
    // to a loopback that is still starting.
    tone->playing.store(true);
    phase_text = "Тестовый сигнал не был выведен полностью";
    // One second of tone gets two seconds to be written. At 48 kHz the wait ends when position
    // reaches 48000.
    phase = wait_for([&] { return tone->position.load() >= config.rate; }, milliseconds(2000), milliseconds(5),
                     *played, *counters, cancel);
  }
  // A stop during this tail leaves the phase at Done, so the run still yields a report, marked as
  // stopped. A stop noticed in an earlier phase becomes a failure instead.
  if (phase == Phase::Done) wait_until_elapsed(milliseconds(200), cancel);
  // Both streams are dropped before either set of counters is judged, on the failure path as well,
  // since the failure text also reads them.
  loopback->reset();
  playback->reset();
  if (phase != Phase::Done) return std::unexpected(system_sound_failure_text(phase, phase_text, *played, *counters));

  // The playback report is used only as a check: its error ends the run, while its figures are
  // discarded in favour of the loopback's.
  if (auto played_report = finish_stream_probe("system-output", config.rate, config.channels, *played, start, cancel);
      !played_report) {
    return std::unexpected(std::move(played_report.error()));
  }
  auto heard = finish_stream_probe("system-loopback", config.rate, config.channels, *counters, start, cancel);
  if (!heard) return heard;
  // A completed run needs a peak of at least 0.0001; 0.00005 fails, and so does NaN, because the
  // comparison is then false. A stopped run skips this test, as the tone may not have had time to
  // return.
  if (heard->cancelled || heard->maximum_peak >= 0.0001F) return heard;
  return std::unexpected(std::string("Loopback не обнаружил тестовый сигнал; проверьте маршрут вывода"));
}

ProbeOutcome stream_outcome(ProbeKind kind, const StreamProbeResult& result) {
  if (!result) return ProbeFailed{result.error()};
  const StreamProbeReport& r = *result;
  ProbeFinished finished;
  finished.summary = std::string(probe_title(kind)) + ": " + std::to_string(r.callbacks) + " " +
                     std::string(russian_count_form(r.callbacks, "блок", "блока", "блоков")) + ", " +
                     std::to_string(r.sample_rate) + " Гц, " + std::to_string(r.channels) + " " +
                     std::string(russian_count_form(r.channels, "канал", "канала", "каналов")) +
                     (r.cancelled ? ". Остановлено" : ". Завершено");
  // The zero in this sentence needs no counter: finish_stream_probe refuses a stream with any
  // counted error, so a report can carry only forgiven discontinuities.
  if (r.startup_discontinuities != 0) {
    finished.summary += " Начальная отметка запуска: " + std::to_string(r.startup_discontinuities) +
                        ". Разрывов после начала данных: 0.";
  }
  // The system sound check says whether its tone came back through the loopback.
  if (kind == ProbeKind::SystemSound && !r.cancelled) {
    // The text ends with a full stop here only if the startup sentence was added, so this avoids
    // doubling it.
    if (!finished.summary.ends_with('.')) finished.summary += '.';
    // Infinity passes the peak threshold in probe_system_sound, and would print as a word rather
    // than a level.
    if (std::isfinite(r.maximum_peak)) {
      char peak[32];
      std::snprintf(peak, sizeof peak, "%.4f", static_cast<double>(r.maximum_peak));
      finished.summary += " Тестовый сигнал вернулся через loopback, пик " + std::string(peak) + ".";
    } else {
      finished.summary += " Уровень вернувшегося сигнала не измерен.";
    }
  }
  // Any kind other than the first two takes the last word, so a new stream check needs its own
  // case here.
  const std::string_view word =
      kind == ProbeKind::Microphone ? "microphone" : (kind == ProbeKind::QuietTone ? "tone" : "system-audio");
  // The values are ready JSON: direction is quoted without escaping, which suits the fixed words
  // used above. A peak that is not finite becomes null through json_double.
  finished.record = probe_record(
      word, {record_member("direction", "\"" + std::string(r.direction) + "\""),
             record_member("elapsed_ms", std::to_string(r.elapsed_ms)),
             record_member("sample_rate", std::to_string(r.sample_rate)),
             record_member("channels", std::to_string(r.channels)),
             record_member("callbacks", std::to_string(r.callbacks)),
             record_member("sample_frames", std::to_string(r.sample_frames)),
             record_member("maximum_peak", json_double(static_cast<double>(r.maximum_peak))),
             record_member("startup_discontinuities", std::to_string(r.startup_discontinuities)),
             record_member("cancelled", r.cancelled ? "true" : "false")});
  return finished;
}

}  // namespace veska::desktop::diagnostics::probe
