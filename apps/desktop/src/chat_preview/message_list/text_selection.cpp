// The user's text selection inside one message, the fragment a reply quotes
// from it, and the excerpt highlight that scrolls into view once its bubble
// reports where the excerpt stands, ending three seconds later.

#include "veska/desktop/chat_preview/message_list/text_selection.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/quirn/task.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

namespace message_list {

namespace {

using Kind = ui::SelectionEventKind;

/// Whether `offset` starts a character of `text` (its end counts too).
bool on_character_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  const auto byte = static_cast<unsigned char>(text[offset]);
  // UTF-8 continuation bytes have the form 10xxxxxx. In a two-byte character such as C3 A9, offset
  // 1 lands on A9 and is refused. The offset must not exceed the text size, which
  // quote_fragment_of checks first.
  return (byte & 0xC0U) != 0x80U;
}

}  // namespace

// A pure state step: on_message_selection stores the result and redraws only if it differs from
// current. Press at 4, Drag to 9 and Release at 9 give anchor 4, head 9 and Selected. The anchor
// stays where the press was, so a backward drag leaves head below anchor.
MessageTextSelection next_text_selection(const MessageTextSelection& current, std::size_t chat, std::uint64_t message,
                                         ui::SelectionEventKind kind, std::size_t offset) {
  const bool exists = current.state != TextSelectionState::None;
  const bool same = exists && current.chat == chat && current.message == message;
  const bool dragging = same && current.state == TextSelectionState::Dragging;
  MessageTextSelection next = current;
  switch (kind) {
    case Kind::Press:
      // A press replaces the selection wherever it was, so at most one message holds a selection.
      return {chat, message, offset, offset, TextSelectionState::Dragging};
    case Kind::Drag:
      if (dragging) next.head = offset;
      return next;
    case Kind::Release:
      // A release that belongs to no drag in this message must not disturb a finished selection.
      if (!dragging) return current;
      // A press and a release at one place are a click, not a selection.
      if (offset == current.anchor) return {};
      next.head = offset;
      next.state = TextSelectionState::Selected;
      return next;
    case Kind::Move:
      // The drag ended outside the bubble that started it.
      if (!exists) return current;
      // A move reported by another message, or one with nothing between anchor and head, drops the
      // selection; otherwise the last dragged head becomes final.
      if (!same || current.anchor == current.head) return {};
      next.state = TextSelectionState::Selected;
      return next;
    case Kind::Clear:
      // Clearing affects only the message that holds the selection, so a request from another row
      // cannot wipe it.
      return same ? MessageTextSelection{} : current;
    case Kind::Position:
      return current;
  }
  return current;
}

// Returns anchor and head in drag order, not sorted, and the two may be equal just after a press.
// Callers that need a low and a high end must order them.
std::optional<std::pair<std::size_t, std::size_t>> selection_in(const MessageTextSelection& selection,
                                                                std::size_t chat, std::uint64_t message) {
  if (selection.state == TextSelectionState::None || selection.chat != chat || selection.message != message) {
    return std::nullopt;
  }
  return std::pair{selection.anchor, selection.head};
}

// Returns nothing when y already lies within the comfortable band, edges included, so a visible
// excerpt does not make the list jump. Otherwise the result is the signed distance from the target
// line to y: positive when the excerpt is below that line, negative when above.
std::optional<float> highlight_scroll(float y, float top, float height) {
  if (y >= top + k_highlight_top_band && y <= top + height - k_highlight_bottom_band) return std::nullopt;
  return y - (top + k_highlight_target * height);
}

// Offsets are bytes and may come in either order. For "say hi now" with anchor 7 and head 3, the
// picked text is " hi ", and the fragment is "hi" at offset 4.
std::optional<QuoteFragment> quote_fragment_of(std::string_view text, std::size_t anchor, std::size_t head) {
  if (anchor == head) return std::nullopt;
  const std::size_t low = std::min(anchor, head);
  const std::size_t high = std::max(anchor, head);
  // The size test must come first, because the boundary test reads the byte at the offset. Cutting
  // inside a character would produce invalid UTF-8.
  if (high > text.size() || !on_character_boundary(text, low) || !on_character_boundary(text, high)) {
    return std::nullopt;
  }
  const std::string_view picked = text.substr(low, high - low);
  const std::string_view trimmed = base::trim_white_space(picked);
  // The limit applies to the trimmed bytes, so blank edges do not count towards it. A fragment
  // that is too long is refused, not shortened.
  if (trimmed.empty() || trimmed.size() > k_quote_fragment_max) return std::nullopt;
  // This subtraction relies on trimmed being a view into picked; a trimmed copy would make the
  // pointers unrelated.
  const auto leading = static_cast<std::size_t>(trimmed.data() - picked.data());
  return QuoteFragment{low + leading, std::string(trimmed)};
}

}  // namespace message_list

namespace {

/// Waits three seconds on the interface's clock, then ends the located
/// highlight of `token` (a newer highlight moved the token on: nothing).
quirn::Task<void> clear_message_highlight_later(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                std::uint64_t token) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(std::chrono::duration_cast<quirn::Duration>(message_list::k_jump_highlight_time));
  co_await pause;
  // The app can shut down during the wait, so this is tested before the view is touched.
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [token](ChatPreview& preview, ViewContext& cx) {
    message_list::clear_located_highlight(preview, token, cx);
  });
}

}  // namespace

void message_list::on_message_selection(ChatPreview& root_view, std::size_t chat, std::uint64_t position,
                                        ui::SelectionEvent event, ViewContext& cx) {
  // Events arrive through handlers that captured a chat index earlier, so the index is checked
  // against the current selection and the chat list before it is used.
  if (!root_view.message_tools || root_view.selected_chat != chat || chat >= root_view.chats.size()) return;
  if (event.kind != ui::SelectionEventKind::Position) {
    MessageTextSelection next = message_list::next_text_selection(root_view.message_tools->text_selection, chat,
                                                                  position, event.kind, event.offset);
    // Repeated events that change nothing stop here and cause no redraw.
    if (next == root_view.message_tools->text_selection) return;
    root_view.message_tools->text_selection = next;
    cx.notify();
    return;
  }
  // The excerpt highlight's message told where the excerpt stands: bring
  // it into view, once.
  const auto& highlight = root_view.message_tools->excerpts->excerpt_highlight;
  // Position reports count only for the message that holds the current highlight, and not once
  // that highlight is marked as revealed.
  if (!highlight || highlight->chat != chat || highlight->message != position || highlight->revealed) return;
  const std::uint64_t token = root_view.message_tools->excerpts->excerpt_highlight_token;
  if (root_view.message_tools->excerpts->located_highlight == token) return;
  // Recording the token before scrolling makes later reports for the same highlight return above.
  // Without it each new layout could scroll again and start another timer.
  root_view.message_tools->excerpts->located_highlight = token;
  quirn::ListState& list = root_view.chats[chat].message_list;
  const quirn::Bounds bounds = list.viewport_bounds();
  if (const auto delta = message_list::highlight_scroll(event.y, bounds.origin.y, bounds.size.height)) {
    list.scroll_by(*delta);
  }
  // The redraw is needed even when no scroll happened, since message_selection_context stops
  // asking for the position once the token is recorded.
  cx.notify();
  // The three seconds run from the moment the excerpt was located, not from when the highlight was
  // requested. The token travels with the task so that it can end only this highlight.
  cx.spawn([token](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return clear_message_highlight_later(std::move(view), std::move(app), token);
    }).detach();
}

void message_list::clear_located_highlight(ChatPreview& view, std::uint64_t token, ViewContext& cx) {
  // A differing token means a newer highlight has taken over, and this late timer must leave it
  // alone.
  if (!view.message_tools || view.message_tools->excerpts->excerpt_highlight_token != token) return;
  view.message_tools->excerpts->located_highlight.reset();
  // The highlight may already have ended some other way; then there is nothing to redraw.
  if (!view.message_tools->excerpts->excerpt_highlight) return;
  view.message_tools->excerpts->excerpt_highlight.reset();
  cx.notify();
}

// Yields a fragment only when the selection lies in this very message and quote_fragment_of
// accepts it. Here position is the message id, so the row is looked up by id and not used as an
// index.
std::optional<QuoteFragment> message_list::selected_quote_fragment(const ChatPreview& view, std::size_t chat,
                                                                   std::uint64_t position) {
  if (!view.message_tools || chat >= view.chats.size()) return std::nullopt;
  const MessageTextSelection& selection = view.message_tools->text_selection;
  const auto range = message_list::selection_in(selection, chat, position);
  if (!range) return std::nullopt;
  const auto& messages = view.chats[chat].messages;
  const auto row = std::ranges::find_if(messages, [&](const ChatMessage& m) { return m.id == position; });
  if (row == messages.end()) return std::nullopt;
  auto fragment = message_list::quote_fragment_of(row->text, range->first, range->second);
  if (!fragment) return std::nullopt;
  // A spoiler the user has not revealed is never quoted.
  const auto loaded = view.message_tools->loaded_messages.find({chat, position});
  if (loaded != view.message_tools->loaded_messages.end()) {
    const std::size_t low = std::min(range->first, range->second);
    const std::size_t high = std::max(range->first, range->second);
    for (const protocol::TextFormat& span : loaded->second.extras.formats) {
      if (span.style.kind != protocol::FormatStyle::Kind::Spoiler) continue;
      // Both ranges are half-open, so a selection that merely touches a spoiler passes: selecting
      // 0 to 5 does not overlap a spoiler from 5 to 8. A single overlapping unrevealed spoiler
      // refuses the whole quote.
      if (!(span.start < high && low < span.end)) continue;
      if (!view.message_tools->revealed_spoilers.contains({chat, position, span.start, span.end})) return std::nullopt;
    }
  }
  return fragment;
}

ui::MessageSelection message_list::message_selection_context(const ChatPreview& root_view, std::size_t chat,
                                                             const ChatMessage& message,
                                                             std::optional<std::size_t> highlight_start,
                                                             ViewContext& cx) {
  ui::MessageSelection context;
  // The handler outlives this call, so it captures the message id by value and a weak handle to
  // the view, not references to the row or the view.
  context.on_event = [handle = cx.weak_entity(), chat, id = message.id](const ui::SelectionEvent& event,
                                                                        quirn::App& app) {
    forward_to_view(handle, &app,
                    [&](ChatPreview& view, ViewContext& vcx) { on_message_selection(view, chat, id, event, vcx); });
  };
  if (!root_view.message_tools) return context;
  const MessageTextSelection& selection = root_view.message_tools->text_selection;
  if (const auto range = message_list::selection_in(selection, chat, message.id)) {
    // The anchor is passed on only during a drag; a finished selection sets has_selection alone.
    if (selection.state == TextSelectionState::Dragging) context.drag_anchor = range->first;
    context.has_selection = range->first != range->second;
  }
  const auto& highlight = root_view.message_tools->excerpts->excerpt_highlight;
  // The position is requested until on_message_selection records the current token, which makes
  // the request a one-time exchange for each highlight.
  if (highlight_start && highlight && highlight->chat == chat && highlight->message == message.id &&
      !highlight->revealed &&
      root_view.message_tools->excerpts->located_highlight !=
          root_view.message_tools->excerpts->excerpt_highlight_token) {
    context.position_request = *highlight_start;
  }
  return context;
}

}  // namespace veska::desktop::chat_preview
