// The history scroll probe: from item 50 000 of the fixture room, one scroll
// step per drawn frame for ten seconds, the requested distance following
// the clock at 900 px/s, and a report of the frames in which the list moved.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/startup_diagnostics.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/window.hpp"
#if !defined(_WIN32)
#include "veska/linux_backend/linux_platform.hpp"
#endif

namespace veska::desktop::diagnostics {

namespace {

using chat_preview::ChatPreview;
using chat_preview::ViewContext;

/// The window's GPU as the report names it; null when the platform tells none.
ReportValue gpu_specs_value(quirn::App& app) {
  std::optional<GpuSpecs> gpu;
#if !defined(_WIN32)
  if (auto* linux = dynamic_cast<linux_backend::LinuxPlatform*>(&app.platform()); linux && linux->gl_device()) {
    gpu = linux->gl_device()->specs();
  }
#else
  (void)app;
#endif
  if (!gpu) return ReportValue();
  return ReportValue::object({{"is_software_emulated", ReportValue::flag(gpu->is_software_emulated)},
                              {"device_name", ReportValue::text(gpu->device_name)},
                              {"driver_name", ReportValue::text(gpu->driver_name)},
                              {"driver_info", ReportValue::text(gpu->driver_info)}});
}

void history_probe_scroll_step(quirn::WeakEntity<ChatPreview> weak, ScrollProbeState state, quirn::App& app);

/// Registers the next frame's step and asks the window for that frame.
void schedule_scroll_step(const quirn::WeakEntity<ChatPreview>& weak, ScrollProbeState state, quirn::Window& window,
                          quirn::App& app) {
  app.on_next_frame([weak, state](quirn::App& next) { history_probe_scroll_step(weak, state, next); });
  window.refresh();
}

/// The report of a finished run.
ReportValue scroll_report(const ScrollProbeState& state, bool complete, double elapsed, std::size_t end_item,
                          quirn::Window& window, quirn::App& app) {
  const quirn::Size viewport = window.viewport_size();
#if defined(NDEBUG)
  constexpr bool debug = false;
#else
  constexpr bool debug = true;
#endif
  return ReportValue::object({
      {"pid", ReportValue::count(process_id())},
      {"complete", ReportValue::flag(complete)},
      {"debug", ReportValue::flag(debug)},
      {"gpu", gpu_specs_value(app)},
      {"messages", ReportValue::count(k_fixture_messages)},
      {"start_unix_us", ReportValue::count(state.start_unix_us)},
      {"end_unix_us", ReportValue::count(wall_clock_us())},
      {"elapsed_s", ReportValue::number(elapsed)},
      {"requested_px", ReportValue::number(state.last_requested_px)},
      {"moving_steps", ReportValue::count(state.moving_steps)},
      {"callbacks", ReportValue::count(state.callbacks)},
      {"start_item", ReportValue::count(k_probe_start_item)},
      {"end_item", ReportValue::count(end_item)},
      {"viewport", ReportValue::array({ReportValue::number(viewport.width), ReportValue::number(viewport.height)})},
      {"scale", ReportValue::number(window.scale_factor())},
  });
}

/// One frame of the probe, inside an update of the root view while it and
/// its main window exist (closing the window ends the chain unreported).
void history_probe_scroll_step(quirn::WeakEntity<ChatPreview> weak, ScrollProbeState state, quirn::App& app) {
  auto strong = weak.upgrade();
  if (!strong) return;
  app.update_entity(*strong, [&](ChatPreview& view, ViewContext& cx) {
    quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
    if (window == nullptr) {
      // The window went away mid-run: the run ends unreported and the panel's buttons work again.
      if (view.diagnostics.fixture) view.diagnostics.fixture->running = false;
      view.history_probe_running = false;
      cx.notify();
      return;
    }
    if (!view.diagnostics.fixture) quirn::fatal("history fixture");
    HistoryFixture& fixture = *view.diagnostics.fixture;
    // The chat list changed under the probe: it ends as an incomplete run.
    const bool room_there = fixture.room_index < view.chats.size();
    const bool shown = room_there && view.selected_chat == fixture.room_index && window->is_active();
    const quirn::Instant now = cx.app().foreground_executor().now();
    const double elapsed =
        now < state.started ? 0.0 : std::chrono::duration<double>(now - state.started).count();
    const auto requested = static_cast<float>(std::min(elapsed, k_probe_seconds) * k_probe_px_per_second);
    quirn::ListOffset after;
    if (room_there) {
      quirn::ListState& list = view.chats[fixture.room_index].message_list;
      const quirn::ListOffset before = list.logical_scroll_top();
      list.scroll_by(requested - state.last_requested_px);
      after = list.logical_scroll_top();
      // An offset that is not a number never equals: it counts as a move.
      if (before.item_ix != after.item_ix || !(before.offset_in_item == after.offset_in_item)) ++state.moving_steps;
    }
    ++state.callbacks;
    state.last_requested_px = requested;
    if (shown && elapsed < k_probe_seconds) {
      schedule_scroll_step(weak, state, *window, cx.app());
    } else {
      fixture.running = false;
      view.history_probe_running = false;
      const bool complete = shown && after.item_ix > k_probe_start_item;
      const std::string name = "scroll-" + std::to_string(process_id()) + "-" + std::to_string(fixture.runs) + ".json";
      write_stability_report(name, scroll_report(state, complete, elapsed, after.item_ix, *window, cx.app()),
                             cx.app());
    }
    cx.notify();
  });
}

/// The first frame after the start: the run's clock starts here.
void begin_history_scroll_probe(const quirn::WeakEntity<ChatPreview>& weak, quirn::App& app) {
  ScrollProbeState state;
  state.started = app.foreground_executor().now();
  state.start_unix_us = wall_clock_us();
  history_probe_scroll_step(weak, state, app);
}

}  // namespace

void measure_history_scroll(ChatPreview& view, ViewContext& cx) {
  if (!view.diagnostics.fixture || view.diagnostics.fixture->running) return;
  HistoryFixture& fixture = *view.diagnostics.fixture;
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window == nullptr || fixture.room_index >= view.chats.size()) return;
  chat_preview::reading::select_chat(view, fixture.room_index, cx);
  quirn::ListState& list = view.chats[fixture.room_index].message_list;
  list.scroll_to_item(std::min(list.item_count(), k_probe_start_item));
  fixture.running = true;
  view.history_probe_running = true;
  ++fixture.runs;
  cx.app().on_next_frame([weak = cx.weak_entity()](quirn::App& app) { begin_history_scroll_probe(weak, app); });
  window->refresh();
  cx.notify();
}

void on_history_probe_action(quirn::Div& root, ViewContext& cx) {
  auto measure = cx.listener([](ChatPreview& view, const chat_preview::MeasureHistoryScroll&, ViewContext& vcx) {
    measure_history_scroll(view, vcx);
  });
  root.on_action<chat_preview::MeasureHistoryScroll>(
      [measure = std::move(measure)](const chat_preview::MeasureHistoryScroll& action, quirn::ActionEvent& event) mutable {
        if (quirn::ElementContext* ecx = event.element_context()) measure(action, *ecx);
      });
}

}  // namespace veska::desktop::diagnostics
