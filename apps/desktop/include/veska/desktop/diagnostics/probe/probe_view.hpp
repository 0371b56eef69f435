#pragma once

/// The hardware probe window (`veska-desktop --hardware`): a local room with
/// a synthetic test history, and a column of self-tests. Nothing it does
/// reaches a server; closing the window can leave a JSON report at the path
/// in VESKA_PROBE_REPORT.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "veska/desktop/diagnostics/probe/probe_text_input.hpp"
#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/desktop/diagnostics/probe/test_history.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/list.hpp"

namespace veska::desktop::diagnostics::probe {

/// The history and the count of rows built in the frame in progress, shared
/// with the history list's row builder.
struct ProbeHistoryRows {
  TestHistory history;
  std::uint64_t rows_this_frame = 0;
};

/// The probe window's root view.
class ProbeView {
 public:
  /// Times count from `started`, the moment the program saw `--hardware`;
  /// `input` is the composer's field, whose events the view follows.
  ProbeView(quirn::Instant started, quirn::Entity<ProbeTextInput> input, quirn::Context<ProbeView>& cx);
  ProbeView(ProbeView&& other) noexcept;
  ProbeView& operator=(ProbeView&&) = delete;
  /// Writes the report, once the window closed.
  ~ProbeView();

  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<ProbeView>& view);

  /// Adds the field's text to the history, or says why it cannot.
  void submit(quirn::Context<ProbeView>& cx);
  void on_input_event(ProbeInputEvent event, quirn::Context<ProbeView>& cx);

  void scroll_history_to_start();
  void scroll_history_to_end();

  /// Starts a self-test on a worker thread of its own, unless one runs.
  /// `history_size` is the history self-test's message count.
  void start_probe(ProbeKind kind, std::uint64_t history_size, quirn::Context<ProbeView>& cx);
  /// Asks the running self-test to stop; its outcome still ends the run.
  void stop_probe(quirn::Context<ProbeView>& cx);
  /// The run's one outcome.
  void apply_outcome(ProbeOutcome outcome, quirn::Context<ProbeView>& cx);
  /// A run whose worker ended without an outcome.
  void end_run_without_outcome(quirn::Context<ProbeView>& cx);

  /// The report's text: the history's size, the frame counters, the times and
  /// the finished self-tests, laid out as the report file holds it.
  [[nodiscard]] std::string report_text(quirn::Instant now) const;

 private:
  /// The live line of the running self-test: the microphone's level and
  /// blocks, the capture's frames, else the idle line.
  [[nodiscard]] std::string progress_line() const;
  /// Writes the report to VESKA_PROBE_REPORT's path; every failure is dropped.
  void write_report() const;

  quirn::Instant m_started;
  std::shared_ptr<quirn::PlatformDispatcher> m_dispatcher;
  quirn::Entity<ProbeTextInput> m_input;
  quirn::Subscription m_input_events;
  std::optional<std::uint64_t> m_first_render_ms;
  std::shared_ptr<ProbeHistoryRows> m_rows;
  quirn::ListState m_history_list;
  std::string m_status;
  bool m_status_is_error = false;
  std::uint64_t m_max_rows_per_frame = 0;
  std::uint64_t m_render_calls = 0;
  /// The self-test in progress and its history size.
  std::optional<std::pair<ProbeKind, std::uint64_t>> m_running;
  /// The run's cancel flag and live counters.
  ProbeRunBlocks m_blocks;
  /// The last run's worker, joined before the next starts and on release.
  std::thread m_worker;
  std::vector<ProbeRecord> m_records;
  /// False in a view moved from: only the live one writes the report.
  bool m_live = true;
};

/// The probe window's root view with its field, the field focused; `window`
/// is the window being opened.
[[nodiscard]] quirn::Entity<ProbeView> build_probe_view(quirn::Window& window, quirn::App& app, quirn::Instant started);

/// Opens the probe window on `app` and quits the application when its last
/// window has closed. A window that cannot open is said on standard error,
/// and the application quits.
void run_hardware_probe(quirn::App& app, quirn::Instant started);

/// Where the probe window opens: 1180 × 760 centred on the display's part
/// without panels, made smaller where that part and the window's frame
/// (`k_probe_frame_allowance` around the content) would not fit; at 0, 0
/// without a display.
struct ProbeWindowPlace {
  quirn::Point origin;
  quirn::Size size;
};
inline constexpr quirn::Size k_probe_frame_allowance{16, 48};
[[nodiscard]] ProbeWindowPlace probe_window_place(const std::optional<quirn::PlatformDisplay>& display);

}  // namespace veska::desktop::diagnostics::probe
