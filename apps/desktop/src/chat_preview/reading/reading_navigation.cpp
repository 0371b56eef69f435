// The conversation's reading aids: the round buttons over the history that
// jump back to the reading place, to the mark, to the next mention or
// reaction and to the newest messages; the list's scroll handler; and the
// seen-rows tracker that tells the reading logic which rows the user saw.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/seen_rows.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// One row of the navigation column, in its fixed order.
struct ReadingButton {
  std::uint8_t target;
  const char* id;
  const char* label;
  const char* icon;
  std::uint64_t count;
};

bool window_in_front(const quirn::Window& window) { return window.is_active() && !window.is_hidden(); }

quirn::AnyElement reading_button(const ReadingButton& button, std::size_t chat, ViewContext& cx) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = button.label;
  if (button.count > 0) node.description = "Осталось: " + std::to_string(button.count);
  node.actions = {quirn::AccessibilityAction::Click};
  auto element = quirn::div()
                     .id(button.id)
                     .accessibility(std::move(node))
                     .relative_pos()
                     .w(32)
                     .h(32)
                     .flex_none()
                     .rounded(9999)
                     .flex()
                     .items_center()
                     .justify_center()
                     .cursor_pointer()
                     .bg(quirn::hsla(0.5756F, 0.5740F, 0.3314F, 1))
                     .on_click(cx.listener(
                         [chat, target = button.target](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
                           reading::jump_in_history(view, chat, target, vcx);
                         }))
                     .child(quirn::svg().path(button.icon).size(18).text_color(quirn::rgb(0xFFFFFF)));
  if (button.count > 0) {
    const std::string label = "Осталось: " + std::to_string(button.count);
    element.child(quirn::div()
                      .absolute()
                      .left(0)
                      .right(0)
                      .top(-8)
                      .flex()
                      .justify_center()
                      .child(quirn::div()
                                 .id("reading-event-count")
                                 .accessibility(quirn::AccessibilityRole::Label, label)
                                 .h(16)
                                 .min_w(16)
                                 .px_(4)
                                 .rounded(9999)
                                 .flex()
                                 .items_center()
                                 .justify_center()
                                 .bg(quirn::hsla(0.5798F, 0.5545F, 0.4137F, 1))
                                 .text_color(quirn::rgb(0xFFFFFF))
                                 .text_size(10)
                                 .line_height_px(16)
                                 .child(quirn::text(reading_badge_text(button.count)))));
  }
  return element;
}

}  // namespace

// --- Seen rows ---

void mark_row_seen(std::uint64_t key, const quirn::Bounds& row, const quirn::Bounds& mask,
                   std::set<std::uint64_t>& seen) {
  const float top = std::max(row.origin.y, mask.origin.y);
  const float bottom = std::min(row.origin.y + row.size.height, mask.origin.y + mask.size.height);
  if (row_seen(bottom - top, row.size.height)) seen.insert(key);
}

void flush_seen_rows(std::set<std::uint64_t>& seen, quirn::Window& window,
                     std::function<void(std::set<std::uint64_t>, quirn::App&)> deliver) {
  std::set<std::uint64_t> rows = std::exchange(seen, {});
  // Rows seen behind other windows or while minimised were never read.
  if (rows.empty() || !window_in_front(window)) return;
  window.element_context().app()->on_next_frame(
      [id = window.id(), rows = std::move(rows), deliver = std::move(deliver)](quirn::App& app) mutable {
        quirn::Window* target = app.window(id);
        if (target == nullptr || !window_in_front(*target)) return;
        deliver(std::move(rows), app);
      });
}

quirn::AnyElement seen_row_marker(std::uint64_t key, SeenRows seen) {
  return quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                       [key, seen = std::move(seen)](quirn::Bounds bounds, quirn::ElementContext& ecx) {
                         mark_row_seen(key, bounds, ecx.content_mask(), *seen);
                       })
      .absolute()
      .top(0)
      .left(0)
      .size_full();
}

quirn::AnyElement seen_rows_tracker(quirn::AnyElement list, SeenRows seen,
                                    std::function<void(std::set<std::uint64_t>, quirn::App&)> deliver) {
  // Painting comes after every row's layout, so the set is complete here.
  auto flush = quirn::canvas([seen = std::move(seen), deliver = std::move(deliver)](
                                 quirn::Bounds, quirn::ElementContext& ecx) {
                 if (quirn::Window* window = ecx.window()) flush_seen_rows(*seen, *window, deliver);
               })
                   .absolute()
                   .top(0)
                   .left(0)
                   .w(0)
                   .h(0);
  return quirn::div().id("seen-rows").relative_pos().size_full().child(std::move(list)).child(std::move(flush));
}

// --- The reading logic's questions ---

// The feature tests of a chat are the message tools' (its server context).

bool reading::latest_not_loaded(const ChatPreview& view, std::size_t chat) {
  const ChatEntry& entry = view.chats[chat];
  // A direct chat's loaded window is cut off from the newest message, or it
  // shows an older page with newer messages beyond it.
  if (entry.direct) return entry.direct->detached || !entry.history_at_newest;
  // A server room's window likewise: cut off once older pages pushed its
  // newest rows out, or an older page shown in place of the newest one.
  if (entry.room) {
    const RoomLink link = *entry.room;
    if (link.community >= view.communities.size() || link.room >= view.communities[link.community].rooms.size())
      return false;
    const RoomEntry& room = view.communities[link.community].rooms[link.room];
    if (!room.history) return false;
    return room.history->detached_flag || !entry.history_at_newest;
  }
  // Local chats always reach their newest message.
  return false;
}

bool reading::history_scrolled_away(const ChatPreview& view, std::size_t chat) {
  const ChatEntry& entry = view.chats[chat];
  const quirn::ListState& list = entry.message_list;
  if (list.is_following_tail() || list.logical_scroll_top().item_ix == list.item_count()) return false;
  if (entry.messages.empty()) return false;
  const auto newest = list.bounds_for_item(entry.messages.size() - 1);
  if (!newest) return true;
  const quirn::Bounds viewport = list.viewport_bounds();
  return newest->origin.y + newest->size.height > viewport.origin.y + viewport.size.height;
}

// --- Acting on it ---

std::optional<quirn::AnyElement> reading::render_reading_navigation(ChatPreview& view, std::size_t chat,
                                                                    ViewContext& cx) {
  std::vector<ReadingButton> shown;
  const auto found = view.reading.find(chat);
  const ReadingEntry* entry = found == view.reading.end() ? nullptr : &found->second;
  const client_core::message_actions::ReadingState* state = entry != nullptr && entry->state ? &*entry->state : nullptr;
  if (entry != nullptr && entry->back_place) {
    shown.push_back({3, "reading-back", "Назад к месту чтения", "icons/arrow-left.svg", 0});
  }
  if (state != nullptr && state->marked) shown.push_back({5, "reading-marked", "К отметке", "icons/bookmark.svg", 0});
  if (state != nullptr && (state->next_mention || entry->pending_mentions > 0) &&
      !(entry->mention_anchor && state->next_mention && *entry->mention_anchor == state->next_mention->value())) {
    const std::uint64_t left =
        state->unread_mentions > entry->mentions_passed ? state->unread_mentions - entry->mentions_passed : 0;
    shown.push_back({6, "reading-mention", "Следующее упоминание", "icons/at-sign.svg", left});
  }
  const std::uint64_t reactions = pins::chat_unread_reactions(view, chat);
  if (reactions > 0) shown.push_back({7, "reading-reaction", "Следующая реакция", "icons/heart.svg", reactions});
  if (latest_not_loaded(view, chat) || history_scrolled_away(view, chat)) {
    shown.push_back({4, "reading-latest", "К последним сообщениям", "icons/chevron-down.svg", 0});
  }
  if (shown.empty()) return std::nullopt;
  auto column = quirn::div().id("reading-navigation").absolute().right(12).bottom(8).flex().flex_col().gap(6);
  for (const ReadingButton& button : shown) column.child(reading_button(button, chat, cx));
  return quirn::AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview
