// The 120-switch check: one chat switch per drawn frame between the fixture
// room and chats 1 and 6, their drafts and selections verified at every
// step, the composers' layout builds compared after a warm-up of nine
// switches, and a report with the verdict shown in the stability panel.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::diagnostics {

namespace {

using chat_preview::ChatPreview;
using chat_preview::ViewContext;

/// The chats the check visits besides the fixture room.
constexpr std::size_t k_switch_chats[] = {1, 6};
/// The warm-up: the counts taken at this step are the baseline.
constexpr std::uint64_t k_warmup_switches = 9;
/// Visits of the room land this many items apart, spread over the history.
constexpr std::size_t k_visit_stride = 7'919;

// Every caller compares the chat index with view.chats first; this function does no check of its
// own.
const ui::TextInput& composer_of(const ChatPreview& view, std::size_t chat, ViewContext& cx) {
  return cx.read(chat_preview::message_tools::composer::chat_composer_input(view, chat));
}

// The selection is kept as UTF-16 offsets together with its direction, so the same range with the
// cursor at the other end counts as a change.
DraftSnapshot snapshot_of(const ChatPreview& view, std::size_t chat, ViewContext& cx) {
  const protocol::DraftText& draft = composer_of(view, chat, cx).draft();
  const protocol::Utf16Range range = draft.utf16_range(draft.selection_start(), draft.selection_end());
  return DraftSnapshot{draft.text(), range.start, range.end, draft.cursor_at_start(), chat};
}

// A chat index past the end of the list counts as not kept, so a shortened chat list fails the
// check instead of being read out of bounds.
bool snapshot_kept(const ChatPreview& view, const DraftSnapshot& saved, ViewContext& cx) {
  if (saved.chat_index >= view.chats.size()) return false;
  const DraftSnapshot now = snapshot_of(view, saved.chat_index, cx);
  return now.text == saved.text && now.selection_start == saved.selection_start &&
         now.selection_end == saved.selection_end && now.reversed == saved.reversed;
}

ReportValue counts_value(const std::vector<std::uint64_t>& counts) {
  ReportValue::Array values;
  for (const std::uint64_t count : counts) values.push_back(ReportValue::count(count));
  return ReportValue::array(std::move(values));
}

// Null both when the view holds no main window and when the app no longer finds it, so callers
// need just one test.
quirn::Window* main_window_of(const ChatPreview& view, ViewContext& cx) {
  return view.main_window ? cx.app().window(*view.main_window) : nullptr;
}

void history_switch_step(ChatPreview& view, ViewContext& cx);

// Queues exactly one further step, which keeps the pace at one switch per drawn frame. With the
// window gone it clears both running flags itself, because no later step would do so.
void schedule_history_switch_step(ChatPreview& view, ViewContext& cx) {
  quirn::Window* window = main_window_of(view, cx);
  if (window == nullptr) {
    // The window went away mid-run: the check ends unreported and the panel's buttons work again.
    if (view.diagnostics.fixture) view.diagnostics.fixture->running = false;
    view.history_probe_running = false;
    cx.notify();
    return;
  }
  // The callback holds a weak handle, so a waiting frame does not keep the view alive; if the view
  // is gone by then, the chain simply stops.
  cx.app().on_next_frame([weak = cx.weak_entity()](quirn::App& app) {
    auto strong = weak.upgrade();
    if (!strong) return;
    app.update_entity(*strong, [](ChatPreview& root, ViewContext& vcx) { history_switch_step(root, vcx); });
  });
  window->refresh();
}

// What one step found before making its own switch. The layout builds follow the order of
// fixture.snapshots, so they can be compared with the warm-up counts element by element.
struct StepFacts {
  bool preserved = true;
  bool timed_out = false;
  std::vector<std::uint64_t> layout_builds;
  double elapsed = 0;
};

// Needs a fixture to exist, which history_switch_step has checked. A missing window is tolerated:
// the scale then reads 1 and the viewport width 0.
void finish_switch_check(ChatPreview& view, const StepFacts& facts, ViewContext& cx) {
  HistoryFixture& fixture = *view.diagnostics.fixture;
  quirn::Window* window = main_window_of(view, cx);
  const float scale = window != nullptr ? window->scale_factor() : 1.0F;
  const float viewport_width = window != nullptr ? window->viewport_size().width : 0.0F;
  // Build counts are compared only under the width and scale of the warm-up. A run that ended
  // before the baseline was taken counts as not stable.
  const bool geometry_stable = fixture.geometry_baseline && fixture.geometry_baseline->first == view.conversation_width &&
                               fixture.geometry_baseline->second == scale;
  // A composer that was never laid out would show equal counts of 0 before and after, which says
  // nothing about reuse, so a single zero rules out a pass.
  const bool zero_build = std::ranges::find(facts.layout_builds, 0U) != facts.layout_builds.end();
  const bool layout_cache_reused = geometry_stable && !fixture.warmup_layout_builds.empty() &&
                                   fixture.warmup_layout_builds == facts.layout_builds && !zero_build;
  // A run cut short leaves fixture.switches below k_check_switches and so cannot pass, even if all
  // its drafts were kept.
  const bool passed = layout_cache_reused && fixture.switches == k_check_switches && !facts.timed_out && facts.preserved;
  ReportValue report = ReportValue::object({
      {"fixture_messages", ReportValue::count(k_fixture_messages)},
      {"completed_switches", ReportValue::count(fixture.switches)},
      {"drafts_and_selection_preserved", ReportValue::flag(facts.preserved)},
      {"layout_cache_reused", ReportValue::flag(layout_cache_reused)},
      {"layout_builds_after_warmup", counts_value(fixture.warmup_layout_builds)},
      {"layout_builds_after_cycle", counts_value(facts.layout_builds)},
      {"history_item_builds_before", ReportValue::count(fixture.history_builds_before)},
      {"history_item_builds_after", ReportValue::count(view.history_row_builds)},
      {"elapsed_seconds", ReportValue::number(facts.elapsed)},
      {"timed_out", ReportValue::flag(facts.timed_out)},
      {"display_scale_factor", ReportValue::number(scale)},
      {"geometry_stable_after_warmup", ReportValue::flag(geometry_stable)},
      {"viewport_width", ReportValue::number(viewport_width)},
      {"passed", ReportValue::flag(passed)},
      {"scope", ReportValue::text("In-process state transitions after rendered frames; not OS keyboard latency, FPS "
                                  "or a long soak test")},
  });
  fixture.running = false;
  view.history_probe_running = false;
  fixture.status = passed ? "120 переключений: черновики и кеш сохранены." : "Проверка не пройдена; смотрите отчёт.";
  // The run number keeps a second check in the same process from reusing the first one's file
  // name. The scroll probe raises the same counter, so numbers may skip.
  write_stability_report(std::to_string(process_id()) + "-" + std::to_string(fixture.runs) + ".json",
                         std::move(report), cx.app());
  if (fixture.room_index < view.chats.size()) chat_preview::reading::select_chat(view, fixture.room_index, cx);
  cx.notify();
}

// Each step first verifies what the previous switch left behind and then makes the next one. The
// last step, with all switches made, therefore only verifies and finishes.
void history_switch_step(ChatPreview& view, ViewContext& cx) {
  if (!view.diagnostics.fixture || !view.diagnostics.fixture->running) return;
  HistoryFixture& fixture = *view.diagnostics.fixture;
  StepFacts facts;
  for (const DraftSnapshot& saved : fixture.snapshots) {
    if (!snapshot_kept(view, saved, cx)) facts.preserved = false;
    // A missing chat still adds an entry, keeping the list aligned with the snapshots; its 0 also
    // fails the zero-build test.
    facts.layout_builds.push_back(saved.chat_index < view.chats.size()
                                      ? composer_of(view, saved.chat_index, cx).layout_builds()
                                      : 0);
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  // If the clock reads earlier than the start, elapsed stays 0 and the run is not timed out.
  if (now >= fixture.started) {
    facts.elapsed = std::chrono::duration<double>(now - fixture.started).count();
    // The cast drops the fraction, so 29.9 seconds count as 29 and the limit is met only by full
    // seconds.
    facts.timed_out = std::chrono::duration_cast<std::chrono::seconds>(now - fixture.started).count() >=
                      k_check_limit_seconds;
  }
  // The chat list changed under the check: it ends here, not passed.
  const bool chats_there = fixture.room_index < view.chats.size() && 6 < view.chats.size();
  if (fixture.switches == k_check_switches || !facts.preserved || facts.timed_out || !chats_there) {
    finish_switch_check(view, facts, cx);
    return;
  }
  // Nine switches are three full rounds, so each of the three chats has been shown three times
  // before the counts become the baseline.
  if (fixture.switches == k_warmup_switches) {
    quirn::Window* window = main_window_of(view, cx);
    fixture.warmup_layout_builds = facts.layout_builds;
    fixture.geometry_baseline = std::pair{view.conversation_width, window != nullptr ? window->scale_factor() : 1.0F};
  }
  // Switches 0, 1, 2 go to the room, chat 1 and chat 6, and switch 3 returns to the room.
  const std::uint64_t turn = fixture.switches % 3;
  const std::size_t chat = turn == 0 ? fixture.room_index : k_switch_chats[turn - 1];
  chat_preview::reading::select_chat(view, chat, cx);
  if (chat == fixture.room_index) {
    quirn::ListState& list = view.chats[chat].message_list;
    // The division gives the round: rounds 0, 1 and 2 aim at items 0, 7919 and 15838 before the
    // modulo. The clamp below covers a list that holds fewer items.
    const std::size_t item = (fixture.switches / 3 * k_visit_stride) % k_fixture_messages;
    list.scroll_to_item(std::min(item, list.item_count()));
  }
  // Raised before the next step is queued, since that step uses the count to choose its chat and
  // to see the end.
  ++fixture.switches;
  schedule_history_switch_step(view, cx);
  cx.notify();
}

}  // namespace

// Snapshots are taken before the fixture is touched, so a return for a missing chat leaves the
// previous run's results and status as they were.
void start_history_switch_check(ChatPreview& view, ViewContext& cx) {
  if (!view.diagnostics.fixture || view.diagnostics.fixture->running) return;
  std::vector<DraftSnapshot> snapshots;
  for (const std::size_t chat : k_switch_chats) {
    // The check needs both chats; without them it does not start.
    if (chat >= view.chats.size()) return;
    snapshots.push_back(snapshot_of(view, chat, cx));
  }
  HistoryFixture& fixture = *view.diagnostics.fixture;
  ++fixture.runs;
  // Must be set before the first step is scheduled: a step that finds the flag cleared returns at
  // once.
  fixture.running = true;
  view.history_probe_running = true;
  fixture.switches = 0;
  fixture.started = cx.app().foreground_executor().now();
  fixture.snapshots = std::move(snapshots);
  // The old baseline is dropped so that a run ending before its own warm-up is not judged against
  // the counts of an earlier one.
  fixture.warmup_layout_builds.clear();
  fixture.geometry_baseline.reset();
  fixture.history_builds_before = view.history_row_builds;
  fixture.status = "Автопроверка: 120 переключений… Закройте окно для остановки.";
  schedule_history_switch_step(view, cx);
  cx.notify();
}

}  // namespace veska::desktop::diagnostics
