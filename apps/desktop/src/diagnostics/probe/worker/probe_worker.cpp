#include "veska/desktop/diagnostics/probe/probe_worker.hpp"

#include "diagnostics/probe/worker/devices_probe.hpp"
#include "diagnostics/probe/worker/transport_probe.hpp"

#include <chrono>
#include <utility>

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
  return {};
}

void ProbeChannel::send(ProbeOutcome outcome) {
  const std::lock_guard lock(m_guard);
  if (!m_outcome && !m_closed) m_outcome = std::move(outcome);
}

void ProbeChannel::close() {
  const std::lock_guard lock(m_guard);
  m_closed = true;
}

ProbeChannel::State ProbeChannel::poll(std::optional<ProbeOutcome>& out) {
  const std::lock_guard lock(m_guard);
  if (m_outcome) {
    out = std::exchange(m_outcome, std::nullopt);
    return State::Ready;
  }
  return m_closed ? State::Closed : State::Pending;
}

namespace {

ProbeOutcome run_probe(ProbeKind kind, std::uint64_t history_size, const ProbeCancelFlag& cancel) {
  if (kind == ProbeKind::LocalTransport) return run_transport_probe(cancel.raised);
  if (kind == ProbeKind::Devices) {
    const std::shared_ptr<platform::voice::AudioHost> host = platform::voice::make_system_audio_host();
    return devices_outcome(*host);
  }
  if (kind != ProbeKind::HistoryPreparation) return ProbeFailed{"Эта проверка в стенде пока недоступна"};
  const auto start = std::chrono::steady_clock::now();
  auto history = TestHistory::build(history_size);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!history) return ProbeFailed{std::string(test_history_error_text(history.error()))};
  return ProbeHistoryReady{
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
      std::move(*history)};
}

}  // namespace

void run_probe_worker(std::shared_ptr<ProbeChannel> channel, ProbeKind kind, std::uint64_t history_size,
                      std::shared_ptr<ProbeCancelFlag> cancel) {
  // Nothing leaves the thread: a failure to build is an ended run without
  // an outcome, which the interface reports.
  try {
    channel->send(run_probe(kind, history_size, *cancel));
  } catch (...) {
  }
  channel->close();
}

}  // namespace veska::desktop::diagnostics::probe
