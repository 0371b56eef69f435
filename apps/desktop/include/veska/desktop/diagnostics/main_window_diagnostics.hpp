#pragma once

/// The main window's own diagnostics: the history-load mode's example room
/// of 100 000 messages with its stability panel, the steady scroll through
/// it, the 120-switch check of drafts, selections and layout caches, and the
/// input-focus capture written as "input-accessibility.json".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/desktop/diagnostics/report_file.hpp"

namespace veska::quirn {
class Window;
struct AccessibilityTree;
}  // namespace veska::quirn

namespace veska::quirn {
class Div;
class AnyElement;
class ElementContext;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
struct ChatMessage;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::diagnostics {

/// One composer as the switching check found it when it started.
struct DraftSnapshot {
  std::string text;
  /// The selection in UTF-16 code units.
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  bool reversed = false;
  std::size_t chat_index = 0;
};

/// The history-load mode's state, shared by the panel, the scroll probe and
/// the switching check; at most one of the two measurements runs at a time.
struct HistoryFixture {
  std::vector<DraftSnapshot> snapshots;
  std::vector<std::uint64_t> warmup_layout_builds;
  quirn::Instant started{};
  std::string status;
  /// The fixture room's index in the chat list.
  std::size_t room_index = 0;
  std::uint64_t switches = 0;
  /// Increased by every measurement's start; the report names carry it.
  std::uint64_t runs = 0;
  std::uint64_t history_builds_before = 0;
  /// The conversation pane width and scale factor at the check's tenth step.
  std::optional<std::pair<float, float>> geometry_baseline;
  bool running = false;
};

/// The scroll probe's state, moved from one frame's callback to the next.
struct ScrollProbeState {
  quirn::Instant started{};
  std::uint64_t start_unix_us = 0;
  float last_requested_px = 0;
  std::uint32_t moving_steps = 0;
  std::uint32_t callbacks = 0;
};

/// What the root view holds of the diagnostics: the fixture, in the
/// history-load mode only.
struct MainWindowDiagnostics {
  std::optional<HistoryFixture> fixture;
};

/// The messages the fixture room is filled with.
inline constexpr std::size_t k_fixture_messages = 100'000;
/// The item the scroll probe starts from and how long it scrolls how fast.
inline constexpr std::size_t k_probe_start_item = 50'000;
inline constexpr double k_probe_seconds = 10.0;
inline constexpr double k_probe_px_per_second = 900.0;
/// The switching check's switches and its time limit in whole seconds.
inline constexpr std::uint64_t k_check_switches = 120;
inline constexpr std::int64_t k_check_limit_seconds = 30;

/// The fixture's 100 000 messages, ids from `next_id` on (it ends past the
/// last); every third is the user's own, the others `peer`'s.
[[nodiscard]] std::vector<chat_preview::ChatMessage> build_fixture_messages(std::uint64_t& next_id,
                                                                          std::string_view peer);
/// Fills community 0's second room with the fixture's messages, gives chats
/// 1 and 6 their drafts and selects the room; a missing room, chat or input
/// is a programming error of the example data and stops the program.
void load_history_fixture(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// The panel's jump buttons: the room's first item, item 50 000 and the last
/// item at the top; nothing while a measurement runs.
void history_fixture_to_start(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
void history_fixture_to_middle(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
void history_fixture_to_end(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// The stability panel "history-probe-tools" while the fixture exists.
[[nodiscard]] std::optional<quirn::AnyElement> render_stability_panel(chat_preview::ChatPreview& view,
                                                                      quirn::ElementContext& ecx,
                                                                      chat_preview::ViewContext& cx);

/// Ctrl+Shift+F9: jumps to item 50 000 and scrolls the live list for ten
/// seconds at 900 px/s, one step per drawn frame, then writes the report of
/// the frames in which the list really moved.
void measure_history_scroll(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// "120 переключений": switches between the fixture room and chats 1 and 6
/// once per frame, checking their drafts and the composers' layout caches.
void start_history_switch_check(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// The root's handler of the scroll probe's action.
void on_history_probe_action(quirn::Div& root, chat_preview::ViewContext& cx);

/// What the input capture found: focus facts, one role name and a count,
/// never a text, a label or a node's id.
struct InputFacts {
  bool search_has_focus = false;
  bool editor_has_focus = false;
  std::optional<std::string_view> focus_role;
  std::uint64_t text_runs = 0;
  float scale_factor = 1;
};

/// The focused node's role and the number of text runs of `tree` (none: the
/// window builds no accessibility tree; no role, no runs).
void read_accessibility_facts(const std::optional<quirn::AccessibilityTree>& tree, InputFacts& facts);
/// The "input-accessibility.json" document of `facts`.
[[nodiscard]] ReportValue input_diagnostics_report(const InputFacts& facts);

/// Records where the keyboard focus of the main window is and writes it off
/// the interface thread; nothing while the view has no main window.
void capture_input_diagnostics(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// Sets the root view's hook of the input-diagnostics action.
void install_input_diagnostics(chat_preview::ChatPreview& view);

}  // namespace veska::desktop::diagnostics
