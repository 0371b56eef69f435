#pragma once

// A self-test of the probe window runs on a worker thread of its own and
// sends exactly one outcome back through a channel with room for one; the
// interface thread polls the channel and never waits on it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/desktop/diagnostics/probe/test_history.hpp"
#include "veska/desktop/russian_count.hpp"
#include "veska/platform/audio/probe_streams.hpp"

namespace veska::desktop::diagnostics::probe {

/// The probe window's title, which the window capture self-test finds it
/// by; it names the system the probe runs on.
#if defined(_WIN32)
inline constexpr std::string_view k_probe_window_title = "Veska — Windows P1";
#else
inline constexpr std::string_view k_probe_window_title = "Veska — Linux P1";
#endif

enum class ProbeKind : std::uint8_t {
  Devices,
  Microphone,
  QuietTone,
  SystemSound,
  WindowCapture,
  LocalTransport,
  HistoryPreparation,
};

/// The kind's name in the status line while it runs.
[[nodiscard]] std::string_view probe_title(ProbeKind kind);

/// Set by the interface thread to stop the running self-test; never cleared.
struct ProbeCancelFlag {
  std::atomic<bool> raised{false};
};

/// The live counters of an audio self-test's stream, written by its audio
/// thread and read by the window while it runs.
using StreamCounters = platform::audio::ProbeCounters;

/// The live counters of the window capture self-test: frames so far and the
/// latest frame's size.
struct CaptureCounters {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<std::uint32_t> height{0};
};

/// One member of a self-test's JSON record: a value already written as
/// JSON, or an object of members in their order.
struct ProbeRecordMember {
  std::string key;
  std::string literal;
  std::vector<ProbeRecordMember> object;
  bool is_object = false;
};
using ProbeRecord = std::vector<ProbeRecordMember>;

/// A self-test that ended: its one-line summary and its record.
struct ProbeFinished {
  std::string summary;
  ProbeRecord record;
};

/// The self-test's failure text, shown as it is.
struct ProbeFailed {
  std::string text;
};
/// A history built by the history self-test, and how long that took.
struct ProbeHistoryReady {
  std::uint64_t elapsed_ms = 0;
  TestHistory history;
};
using ProbeOutcome = std::variant<ProbeFailed, ProbeHistoryReady, ProbeFinished>;

/// The one outcome of a run, from the worker to the interface thread.
class ProbeChannel {
 public:
  /// Worker side: the outcome, then the end of the worker.
  void send(ProbeOutcome outcome);
  void close();

  enum class State : std::uint8_t { Pending, Ready, Closed };
  /// Interface side, never blocking: the outcome once it is there.
  [[nodiscard]] State poll(std::optional<ProbeOutcome>& out);

 private:
  std::mutex m_guard;
  std::optional<ProbeOutcome> m_outcome;
  bool m_closed = false;
};

/// The blocks one run shares between the window and its worker, all fresh
/// for each run.
struct ProbeRunBlocks {
  std::shared_ptr<ProbeCancelFlag> cancel = std::make_shared<ProbeCancelFlag>();
  std::shared_ptr<StreamCounters> stream = std::make_shared<StreamCounters>();
  std::shared_ptr<CaptureCounters> capture = std::make_shared<CaptureCounters>();
};

/// The worker thread's body: runs the self-test and sends its outcome.
void run_probe_worker(std::shared_ptr<ProbeChannel> channel, ProbeKind kind, std::uint64_t history_size,
                      ProbeRunBlocks blocks);

}  // namespace veska::desktop::diagnostics::probe
