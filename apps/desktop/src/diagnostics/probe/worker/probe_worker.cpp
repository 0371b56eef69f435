/*
 * Runs one chosen check on a worker thread and hands its outcome to whoever polls the channel. The
 * worker sends at most one outcome and then closes; the poller sees pending, then the outcome
 * once, then closed. One mutex guards both the outcome and the closed flag, so neither side sees a
 * half-made change.
 */
#include "veska/desktop/diagnostics/probe/probe_worker.hpp"

#include "diagnostics/probe/worker/capture_probe.hpp"
#include "diagnostics/probe/worker/devices_probe.hpp"
#include "diagnostics/probe/worker/stream_probes.hpp"
#include "diagnostics/probe/worker/transport_probe.hpp"

#include <chrono>
#include <utility>

#include "veska/launcher/process.hpp"

namespace veska::desktop::diagnostics::probe {

std::string_view probe_title(ProbeKind kind) {
  switch (kind) {
    case ProbeKind::Devices: return "Устройства";
    case ProbeKind::Microphone: return "Микрофон · 5 секунд";
    case ProbeKind::QuietTone: return "Тихий тестовый звук";
    case ProbeKind::SystemSound: return "Системный звук · тестовый сигнал";
    case ProbeKind::WindowCapture: return "Захват своего окна · 3 секунды";
    case ProbeKind::LocalTransport: return "Локальная передача звука";
    case ProbeKind::HistoryPreparation: return "Подготовка истории";
  }
  // Reached only by a value outside the listed kinds. Without a default label, compilers can warn
  // when a new kind is not handled.
  return {};
}

void ProbeChannel::send(ProbeOutcome outcome) {
  const std::lock_guard lock(m_guard);
  // The first outcome wins: a second one sent before the poll, or any sent after the close, is
  // dropped.
  if (!m_outcome && !m_closed) m_outcome = std::move(outcome);
}

void ProbeChannel::close() {
  const std::lock_guard lock(m_guard);
  m_closed = true;
}

ProbeChannel::State ProbeChannel::poll(std::optional<ProbeOutcome>& out) {
  const std::lock_guard lock(m_guard);
  if (m_outcome) {
    // A moved-from optional still holds a value, so the exchange is what empties the slot and
    // keeps the outcome from being delivered twice.
    out = std::exchange(m_outcome, std::nullopt);
    return State::Ready;
  }
  // Looked at only when no outcome waits, so one sent just before the close is still delivered
  // first.
  return m_closed ? State::Closed : State::Pending;
}

namespace {

ProbeOutcome run_probe(ProbeKind kind, std::uint64_t history_size, const ProbeRunBlocks& blocks) {
  const std::atomic<bool>& cancel = blocks.cancel->raised;
  switch (kind) {
    case ProbeKind::Devices: return devices_outcome(*platform::voice::audio_host());
    case ProbeKind::Microphone:
      return stream_outcome(kind, probe_microphone(*platform::voice::audio_host(), std::chrono::seconds(5),
                                                   blocks.stream, cancel));
    case ProbeKind::QuietTone:
      return stream_outcome(kind, probe_quiet_tone(*platform::voice::audio_host(), blocks.stream, cancel));
    case ProbeKind::SystemSound:
      return stream_outcome(kind, probe_system_sound(*platform::voice::audio_host(), blocks.stream, cancel));
    case ProbeKind::WindowCapture:
      return capture_outcome(probe_own_window_capture(*screen_capture::system_capture_sources(), k_probe_window_title,
                                                      static_cast<std::uint32_t>(launcher::current_process_id()),
                                                      blocks.capture, cancel));
    case ProbeKind::LocalTransport: return run_transport_probe(cancel);
    // The one kind that leaves the switch, for the build below. It alone uses history_size, and it
    // does not look at the cancel flag.
    case ProbeKind::HistoryPreparation: break;
  }
  const auto start = std::chrono::steady_clock::now();
  auto history = TestHistory::build(history_size);
  // Read before the result is checked and wrapped, so the time covers the build alone.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!history) return ProbeFailed{std::string(test_history_error_text(history.error()))};
  return ProbeHistoryReady{
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
      std::move(*history)};
}

}  // namespace

void run_probe_worker(std::shared_ptr<ProbeChannel> channel, ProbeKind kind, std::uint64_t history_size,
                      ProbeRunBlocks blocks) {
  // Nothing leaves the thread: a failure to build is an ended run without
  // an outcome, which the interface reports.
  try {
    channel->send(run_probe(kind, history_size, blocks));
  } catch (...) {
  }
  // Reached on both paths: without it, a run that threw would leave the poller at Pending for
  // good. It must follow the send, which drops outcomes once the channel is closed.
  channel->close();
}

}  // namespace veska::desktop::diagnostics::probe
