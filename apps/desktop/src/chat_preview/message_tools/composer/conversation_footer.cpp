// The conversation column of an open chat: the status of its history, the
// body (the message list, the state of opening the history, or the
// empty-chat text) and the footer (the composer, or why the user cannot
// write). Stateless: drawn every frame from the chat's entry.

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/task.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

/// How long an opening of the history runs before it says so.
constexpr quirn::Duration k_opening_quiet = std::chrono::milliseconds(150);
/// The history jump's target "back to the reading place".
constexpr std::uint8_t k_jump_reading_place = 0;

AnyElement notice(std::string id, std::string_view shown, std::string_view spoken) {
  return AnyElement(div()
                        .id(std::move(id))
                        .accessibility(quirn::AccessibilityRole::Label, std::string(spoken))
                        .flex_none()
                        .flex()
                        .justify_center()
                        .px_(12)
                        .py(12)
                        .text_size(13)
                        .text_color(rgb(theme::k_muted_text))
                        .child(text(std::string(shown))));
}

/// Redraws the view after `wait` on the interface's clock.
quirn::Task<void> redraw_after(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, quirn::Duration wait) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto pause = app.foreground().timer(wait);
  co_await pause;
  if (!app.is_app_alive()) co_return;
  (void)app.update_entity(view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
}

}  // namespace

AnyElement message_tools::composer::render_conversation_footer(ChatPreview& root_view, quirn::Div column,
                                                               std::size_t chat, std::uint8_t opening_phase,
                                                               AnyElement history, float width,
                                                               quirn::ElementContext& ecx, ViewContext& cx) {
  const ChatEntry& entry = root_view.chats[chat];
  const bool opening = opening_phase >= 1 && opening_phase <= 3;
  const bool failed = opening_phase == 4 && entry.messages.empty();

  // 1. The history status.
  if (!opening && !failed) {
    if (auto status = ask_operation(root_view.direct_chats_operations->render_history_status_row,
                                    std::optional<AnyElement>{}, root_view, chat, cx)) {
      column.child(std::move(*status));
    }
  }

  // 2. The body.
  if (opening || failed) {
    auto body = div().id("history-opening").flex_1().min_h(0).w_full().flex().flex_col().items_center().justify_center().gap(8);
    if (failed) {
      body.accessibility(quirn::AccessibilityRole::Label, "Не удалось загрузить историю")
          .text_size(13)
          .text_color(rgb(theme::k_muted_text))
          .child(text("Не удалось загрузить историю"));
      ui::Button retry;
      retry.id = "retry-open-history";
      retry.label = "Повторить загрузку";
      retry.variant = ui::ButtonVariant::Secondary;
      retry.size = ui::ButtonSize::Compact;
      retry.on_click = cx.listener([chat](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
        run_operation(view.reading_operations->jump_in_history, view, chat, k_jump_reading_place, vcx);
      });
      body.child(std::move(retry));
    } else {
      const quirn::Instant now = cx.app().foreground_executor().now();
      const auto jump = root_view.reading.find(chat);
      // An opening without a recorded jump has nothing to wait for.
      if (jump == root_view.reading.end() || !jump->second.opened_at ||
          message_list::reading_jump_settled(root_view, chat, now)) {
        body.accessibility(quirn::AccessibilityRole::Label, "Загрузка истории…")
            .text_size(13)
            .text_color(rgb(theme::k_muted_text))
            .child(text("Загрузка истории…"));
      } else {
        // Redraw when the quiet time is over, so a slow opening says so.
        const quirn::Instant opened = *jump->second.opened_at;
        cx.spawn([wait = opened + k_opening_quiet - now](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
              return redraw_after(std::move(view), std::move(app), wait);
            }).detach();
      }
    }
    column.child(std::move(body));
  } else if (!entry.messages.empty() || (entry.direct && entry.direct->latest_due)) {
    // A history that failed to load says so in its status row; the chat is
    // not known to be empty then.
    column.child(std::move(history));
  } else {
    // The empty chat's text, centred over its list (which still shows the
    // day header of today).
    const bool direct = entry.direct.has_value();
    column.child(div()
                     .relative_pos()
                     .flex_1()
                     .min_h(0)
                     .w_full()
                     .flex()
                     .flex_col()
                     .child(std::move(history))
                     .child(div()
                                .id("empty-chat")
                                .absolute()
                                .top(0)
                                .left(0)
                                .right(0)
                                .bottom(0)
                                .flex()
                                .flex_col()
                                .items_center()
                                .justify_center()
                                .gap(6)
                                .child(div().text_size(14).text_color(rgb(0xFFFFFF)).child(text("Здесь ещё нет сообщений")))
                                .child(div()
                                           .max_w(360)
                                           .text_size(13)
                                           .text_color(rgb(theme::k_secondary_text))
                                           .child(text(direct ? "Напишите первое сообщение."
                                                              : "Напишите первое сообщение в этом канале.")))));
  }

  // 3. The footer.
  if (entry.may_write) {
    if (active_composer_input(root_view, cx)) column.child(render_composer(root_view, chat, width, ecx, cx));
  } else if (entry.direct && entry.direct->status == ConversationStatus::BlockedByPeer) {
    column.child(notice("dm-blocked-by-peer", "Пользователь заблокировал вас", "Пользователь заблокировал вас"));
  } else if (entry.room) {
    column.child(notice("room-read-only", "В этом канале можно только читать.", "В этом канале можно только читать"));
  }
  return AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview
