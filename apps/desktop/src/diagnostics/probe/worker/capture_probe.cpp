/*
 * Runs a timed capture of one window and turns what was counted into a result that can be shown
 * and recorded. The frame stream writes into a shared block of counters while the probing thread
 * only waits; once the stream has stopped, the block is read into a report, which then becomes a
 * summary and a record. The stream comes from a passed-in function, so the ownership checks and
 * the wait do not depend on the system engine.
 */
#include "diagnostics/probe/worker/capture_probe.hpp"

#include <thread>
#include <utility>

#include "diagnostics/probe/worker/record.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_capture_time = std::chrono::seconds(3);

/// Counts each frame and keeps the latest one's size; the pixels are not read.
class FrameCounter final : public screen_capture::FrameSink {
 public:
  explicit FrameCounter(std::shared_ptr<CaptureCounters> counters) : m_counters(std::move(counters)) {}
  void frame_arrived(const screen_capture::ArrivedFrame& frame, screen_capture::StopRequest&) override {
    // The size is stored before the count rises, so a reader that sees a nonzero count also finds
    // a size.
    m_counters->width.store(frame.width);
    m_counters->height.store(frame.height);
    m_counters->frames.fetch_add(1);
  }

 private:
  std::shared_ptr<CaptureCounters> m_counters;
};

// Adapts the engine's thread handle to the interface that the wait loop polls and stops.
class EngineCapture final : public RunningCapture {
 public:
  explicit EngineCapture(screen_capture::CaptureThreadHandle handle) : m_handle(std::move(handle)) {}
  bool finished() const override { return m_handle.finished(); }
  std::expected<void, std::string> stop() override { return m_handle.stop(); }

 private:
  screen_capture::CaptureThreadHandle m_handle;
};

}  // namespace

std::expected<std::unique_ptr<RunningCapture>, std::string> start_system_capture(screen_capture::CaptureOptions options) {
  auto handle = screen_capture::spawn_capture_thread(std::move(options));
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::make_unique<EngineCapture>(std::move(*handle));
}

CaptureProbeResult probe_own_window_capture(const screen_capture::CaptureSources& sources, std::string_view title,
                                            std::uint32_t own_process, const std::shared_ptr<CaptureCounters>& counters,
                                            const std::atomic<bool>& cancel, const StartCapture& start) {
  if (cancel.load()) return std::unexpected(std::string(k_probe_cancelled));
  auto found = sources.find_titled_window(title);
  if (!found) return std::unexpected(std::string(found.error().text()));
  // The lookup can miss in three ways, each with its own text: it failed, it found no window, or
  // the window carries no process id. An unknown owner is refused just like a foreign one.
  if (!*found) return std::unexpected(std::string("Окно стенда не найдено"));
  if (!(*found)->process_id) return std::unexpected(std::string("Не удалось узнать процесс окна стенда"));
  if (*(*found)->process_id != own_process) return std::unexpected(std::string("Стенд захватывает только собственное окно"));

  screen_capture::CaptureOptions options;
  options.target = std::move(**found);
  // The lambda and each sink hold their own reference, so the counters stay alive as long as a
  // sink does, even past this call.
  options.make_sink = [counters] { return std::make_unique<FrameCounter>(counters); };
  // Taken before the start, so start-up uses up part of the three seconds. The reported time also
  // includes the stop, and can therefore exceed 3000 ms.
  const auto started = Clock::now();
  if (cancel.load()) return std::unexpected(std::string(k_probe_cancelled));
  auto capture = start(std::move(options));
  if (!capture) return std::unexpected(std::move(capture.error()));
  // The flag and the stream's end are polled between sleeps, so either is noticed after about 20
  // ms, not at once.
  while (Clock::now() - started < k_capture_time && !cancel.load() && !(*capture)->finished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The capture thread is joined before the counters are judged.
  if (auto stopped = (*capture)->stop(); !stopped) return std::unexpected(std::move(stopped.error()));
  // The flag is read again here, so a cancellation raised during the stop still marks the report.
  return finish_capture_probe(*counters, started, cancel.load());
}

CaptureProbeResult finish_capture_probe(const CaptureCounters& counters, Clock::time_point start, bool cancelled) {
  // Cancellation is an error only when no frame came. A run cancelled after 12 frames still yields
  // a report of those 12, with its flag set.
  if (counters.frames.load() == 0) {
    return std::unexpected(std::string(cancelled ? k_probe_cancelled : "Захват запустился, но ни одного кадра не получено"));
  }
  CaptureProbeReport report;
  report.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  report.frames = counters.frames.load();
  report.width = counters.width.load();
  report.height = counters.height.load();
  report.cancelled = cancelled;
  return report;
}

ProbeOutcome capture_outcome(const CaptureProbeResult& result) {
  if (!result) return ProbeFailed{result.error()};
  const CaptureProbeReport& r = *result;
  ProbeFinished finished;
  finished.summary = std::string(r.cancelled ? "Захват остановлен. " : "") + "Получено " + std::to_string(r.frames) +
                     " " + std::string(russian_count_form(r.frames, "кадр", "кадра", "кадров")) + " своего окна, " +
                     std::to_string(r.width) + " × " + std::to_string(r.height) +
                     ". Кадры не сохранены.";
  // The elapsed time goes only into the record; the summary leaves it out.
  finished.record = probe_record("capture", {record_member("frames", std::to_string(r.frames)),
                                             record_member("width", std::to_string(r.width)),
                                             record_member("height", std::to_string(r.height)),
                                             record_member("elapsed_ms", std::to_string(r.elapsed_ms)),
                                             record_member("cancelled", r.cancelled ? "true" : "false")});
  return finished;
}

}  // namespace veska::desktop::diagnostics::probe
