/*
 * Turns mouse input over message texts into selection events carrying source offsets.
 * register_text fills a shared registry that ties each laid-out text to its source range, and
 * hit_test looks points up in it. selectable_text wraps the content: its own mouse-down reports
 * Press, while a canvas registers the window listeners that report Clear, Drag, Move and Release.
 * The code here only reads has_selection and drag_anchor; changing them is left to whoever
 * receives on_event.
 */
#include "veska/ui/message_selection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "veska/quirn/elements.hpp"

namespace veska::ui {

namespace {

void send(const SelectionHandler& on_event, SelectionEvent event, quirn::ElementContext& cx) {
  if (on_event && cx.app() != nullptr) on_event(event, *cx.app());
}

/// The display offset of a source offset within an entry: the last map pair not after it.
std::size_t display_of(const DisplayText& display, std::size_t source) {
  // Needs the pairs sorted by source offset. With pairs (0,0) and (5,3), source 4 gives 0 and
  // source 5 gives 3.
  const auto it = std::upper_bound(display.offsets.begin(), display.offsets.end(), source,
                                   [](std::size_t s, const auto& pair) { return s < pair.first; });
  return it == display.offsets.begin() ? 0 : std::prev(it)->second;
}

// Reports the y of the requested source offset, taken from the first entry that contains it and
// can place it. An entry whose layout has no position is passed over, so a later one may still
// answer. The caller must check that position_request is set, as it is dereferenced at once.
void answer_position_request(const MessageSelection& selection, quirn::ElementContext& cx) {
  const std::size_t offset = *selection.position_request;
  for (const SelectionEntry& entry : selection.registry->entries) {
    if (offset < entry.start || offset >= entry.end) continue;
    std::size_t local = offset - entry.start;
    if (entry.display) local = display_of(*entry.display, local);
    const std::optional<quirn::Point> at = entry.layout->position_for_index(local);
    if (!at) continue;
    if (cx.app() != nullptr && selection.on_event) {
      // Not while painting: the owner may change state the frame is built from.
      cx.app()->defer([on_event = selection.on_event, y = at->y](quirn::App& app) {
        on_event({SelectionEventKind::Position, 0, y}, app);
      });
    }
    return;
  }
}

// The listeners run after this call has returned, so they capture the registry pointer and the
// handler by value instead of referring to the selection.
void register_window_listeners(const MessageSelection& selection, quirn::ElementContext& cx) {
  const auto registry = selection.registry;
  const SelectionHandler on_event = selection.on_event;
  if (selection.has_selection) {
    cx.on_mouse_event<quirn::MouseDownEvent>(
        [registry, on_event](const quirn::MouseDownEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& ecx) {
          if (phase != quirn::DispatchPhase::Capture || e.button != quirn::MouseButton::Left) return;
          // The strict test makes only a press outside every registered text clear the selection;
          // a press on text is reported as Press by selectable_text.
          if (!hit_test(*registry, e.position, true)) send(on_event, {SelectionEventKind::Clear}, ecx);
        });
  }
  // Without an anchor no drag is under way, so moves and releases are not reported.
  if (!selection.drag_anchor) return;
  cx.on_mouse_event<quirn::MouseMoveEvent>(
      [registry, on_event](const quirn::MouseMoveEvent& e, quirn::DispatchPhase phase, quirn::ElementContext& ecx) {
        if (phase != quirn::DispatchPhase::Capture) return;
        // The loose test still finds an offset when the pointer is above, below or beside the
        // texts, which lets a drag go on outside them.
        const std::optional<std::size_t> offset = hit_test(*registry, e.position, false);
        if (!offset) return;
        // Move means that the anchor is still set but the left button is no longer down, so the
        // receiver can tell it from a real drag.
        const bool held = e.pressed_button == quirn::MouseButton::Left;
        send(on_event, {held ? SelectionEventKind::Drag : SelectionEventKind::Move, *offset}, ecx);
      });
  cx.on_mouse_event<quirn::MouseUpEvent>([registry, on_event, anchor = *selection.drag_anchor](
                                             const quirn::MouseUpEvent& e, quirn::DispatchPhase phase,
                                             quirn::ElementContext& ecx) {
    if (phase != quirn::DispatchPhase::Capture || e.button != quirn::MouseButton::Left) return;
    const std::optional<std::size_t> offset = hit_test(*registry, e.position, false);
    if (!offset) return;
    send(on_event, {SelectionEventKind::Release, *offset}, ecx);
    // A release away from where the drag began ends a selection, not a
    // click: the link or spoiler under it must not act on it.
    if (*offset != anchor) ecx.stop_propagation();
  });
}

}  // namespace

// Empty while the layout has no origin; hit_test then skips the entry.
std::optional<quirn::Bounds> SelectionEntry::bounds() const {
  const std::optional<quirn::Point> origin = layout->origin();
  if (!origin) return std::nullopt;
  return quirn::Bounds{*origin, layout->size()};
}

// Maps a point to a source offset. With a display map, the index in the shown text snaps to the
// nearer pair, and a tie goes to the later one: with pairs (0,0) and (10,4), index 1 gives source
// 0, while 2 and 3 give 10. A shortened stretch is therefore taken whole or not at all.
std::size_t SelectionEntry::offset_at(quirn::Point point) const {
  const std::size_t index = layout->closest_index_for_position(point).value_or(0);
  std::size_t local = index;
  if (display && !display->offsets.empty()) {
    const auto& map = display->offsets;
    const auto it = std::ranges::find_if(map, [&](const auto& pair) { return pair.second >= index; });
    // An index past the last pair stays at the last mapped source offset.
    if (it == map.end()) {
      local = map.back().first;
    } else {
      local = it->first;
      if (it != map.begin()) {
        const auto& previous = *std::prev(it);
        if (index - previous.second < it->second - index) local = previous.first;
      }
    }
  }
  // The subtraction cannot wrap, because register_text refuses entries with start at or after end.
  return start + std::min(local, end - start);
}

// Strict mode returns the first entry whose box contains the point, with right and bottom edges
// excluded. Otherwise the vertically nearest entry wins, x is ignored and a tie keeps the earlier
// one: for boxes at y 0–20 and 30–50, y 26 is 6 from the first and 4 from the second, so the
// second answers. The result is empty if no entry qualifies.
std::optional<std::size_t> hit_test(const SelectionRegistry& registry, quirn::Point point, bool strict) {
  const SelectionEntry* best = nullptr;
  float best_distance = 0;
  for (const SelectionEntry& entry : registry.entries) {
    const std::optional<quirn::Bounds> b = entry.bounds();
    if (!b) continue;
    const float top = b->origin.y;
    const float bottom = top + b->size.height;
    if (strict) {
      if (point.x >= b->origin.x && point.x < b->origin.x + b->size.width && point.y >= top && point.y < bottom) {
        return entry.offset_at(point);
      }
      continue;
    }
    const float distance = point.y < top ? top - point.y : point.y > bottom ? point.y - bottom : 0;
    if (best == nullptr || distance < best_distance) {
      best = &entry;
      best_distance = distance;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->offset_at(point);
}

void MessageSelection::register_text(std::shared_ptr<const quirn::TextLayout> layout, std::size_t start,
                                     std::size_t end, std::optional<DisplayText> display) const {
  if (start >= end) return;
  // This can be done in a const method because the registry is reached through a pointer and
  // shared with the listeners.
  registry->entries.push_back({std::move(display), std::move(layout), start, end});
}

quirn::AnyElement selectable_text(const MessageSelection& selection, quirn::AnyElement content) {
  return quirn::AnyElement(
      quirn::div()
          .relative_pos()
          .cursor(quirn::CursorStyle::IBeam)
          .on_mouse_down(quirn::MouseButton::Left,
                         [registry = selection.registry, on_event = selection.on_event](const quirn::MouseDownEvent& e,
                                                                                        quirn::ElementContext& cx) {
                           if (const auto offset = hit_test(*registry, e.position, true)) {
                             send(on_event, {SelectionEventKind::Press, *offset}, cx);
                           }
                         })
          .child(std::move(content))
          .child(quirn::canvas([selection](quirn::Bounds, quirn::ElementContext& cx) {
                   if (selection.position_request) answer_position_request(selection, cx);
                   register_window_listeners(selection, cx);
                 })
                     .absolute()
                     .inset_0()));
}

}  // namespace veska::ui
