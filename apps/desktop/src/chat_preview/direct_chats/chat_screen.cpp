// The lines the chat screen draws around a direct chat's history: the
// history and send status row under the message list, with its three retry
// buttons, and the view's status line at the top of the chat list.

#include <optional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {

namespace direct_chats {

HistoryStatus history_status(const ChatEntry& entry, bool send_in_flight) {
  HistoryStatus status;
  if (!entry.direct) return status;
  const DirectChat& direct = *entry.direct;
  if (direct.latest_due) {
    status.notice = k_history_failed_text;
    status.retry_history = true;
  } else if (direct.latest_loading && entry.messages.empty()) {
    status.notice = k_history_loading_text;
  } else if (!direct.latest_loading && entry.messages.empty() && direct.history_generation > 0) {
    // Only after a newest page came back: before its first request a chat
    // has not said yet whether it holds anything.
    status.notice = k_history_empty_text;
  }
  status.retry_older = direct.older_failed && !direct.older_loading && !direct.latest_loading;
  // The chat's first queued message waits, and no send is on its way: a
  // failed attempt left it for the next one.
  status.retry_send = direct.pending_key.has_value() && !direct.head_in_flight && !send_in_flight;
  return status;
}

}  // namespace direct_chats

namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

constexpr std::uint32_t k_warning_text = 0xE8A15A;

template <typename F>
AnyElement retry_button(std::string id, std::string label, ViewContext& cx, F on_click) {
  ui::Button made;
  made.id = std::move(id);
  made.label = std::move(label);
  made.variant = ui::ButtonVariant::Secondary;
  made.size = ui::ButtonSize::Compact;
  made.on_click =
      cx.listener([on_click = std::move(on_click)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
        on_click(view, vcx);
      });
  return AnyElement(std::move(made));
}

/// The row under the message list that holds the history's notice and retry buttons.
quirn::Div history_status_row() {
  return div()
      .id("history-status")
      .accessibility(quirn::AccessibilityRole::Group, "Состояние истории")
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .justify_center()
      .gap(8)
      .px_(12)
      .py(6)
      .flex_none()
      .text_size(13)
      .text_color(rgb(theme::k_muted_text));
}

}  // namespace

std::optional<AnyElement> direct_chats::render_history_status_row(ChatPreview& root_view, std::size_t chat,
                                                                  ViewContext& cx) {
  if (chat < root_view.chats.size() && root_view.chats[chat].room) {
    // A room's failed older page: scrolling no longer asks, the button does.
    const RoomLink link = *root_view.chats[chat].room;
    const RoomEntry& room = root_view.communities[link.community].rooms[link.room];
    if (!room.history || !room.history->older_page_flag) return std::nullopt;
    auto row = history_status_row();
    row.child(retry_button("room-older", "Загрузить ранние сообщения", cx, [chat](ChatPreview& view, ViewContext& vcx) {
      run_operation(view.communities_operations->retry_older_room_page, view, chat, vcx);
    }));
    return AnyElement(std::move(row));
  }
  if (chat >= root_view.chats.size() || !root_view.chats[chat].direct) return std::nullopt;
  const bool send_in_flight = root_view.online && root_view.online->sending_key.has_value();
  const direct_chats::HistoryStatus status = direct_chats::history_status(root_view.chats[chat], send_in_flight);
  if (status.notice.empty() && !status.retry_history && !status.retry_older && !status.retry_send) {
    return std::nullopt;
  }
  auto row = history_status_row();
  if (!status.notice.empty()) {
    const std::string notice(status.notice);
    row.child(div()
                  .id("history-status-text")
                  .accessibility(quirn::AccessibilityRole::Label, notice)
                  .child(text(notice)));
  }
  // The handlers check for themselves that the chat is still there and
  // still direct: the buttons keep the index of this render.
  if (status.retry_older) {
    row.child(retry_button("retry-older", "Загрузить ранние сообщения", cx,
                           [chat](ChatPreview& view, ViewContext& vcx) { retry_older_history(view, chat, vcx); }));
  }
  if (status.retry_history) {
    row.child(retry_button("retry-history", "Повторить загрузку", cx,
                           [chat](ChatPreview& view, ViewContext& vcx) { retry_history(view, chat, vcx); }));
  }
  if (status.retry_send) {
    row.child(retry_button("retry-send", "Повторить отправку", cx,
                           [chat](ChatPreview& view, ViewContext& vcx) { retry_send(view, chat, vcx); }));
  }
  return AnyElement(std::move(row));
}

std::optional<AnyElement> direct_chats::render_status_message(const ChatPreview& view) {
  if (!view.online || !view.online->status_message) return std::nullopt;
  const std::string& message = *view.online->status_message;
  return AnyElement(div()
                        .id("status-message")
                        .accessibility(quirn::AccessibilityRole::Label, message)
                        .px_(8)
                        .text_size(12)
                        .line_height_px(16)
                        .text_color(rgb(k_warning_text))
                        .child(text(message)));
}

}  // namespace veska::desktop::chat_preview
