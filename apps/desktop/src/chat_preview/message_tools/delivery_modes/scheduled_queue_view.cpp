// The scheduled queue page's drawing in place of the conversation pane: the
// header with the way back, the rows under their date headers (or the
// page's status line), the banner of an edit and the page's own composer.
// Every listener goes through the view's operations, which check the state
// again.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/composer.hpp"
#include "veska/ui/message.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::message_actions::ScheduledMessage;
using client_core::message_actions::ScheduleTime;

constexpr std::string_view k_page_title = "Отложенные сообщения";

quirn::Hsla muted_colour() { return quirn::hsla(0.625F, 0.06F, 0.737F, 1.0F); }
quirn::Hsla error_colour() { return quirn::hsla(0, 1.0F, 0.633F, 1.0F); }

/// A click handler running `step` on the view (a released view ignores it).
template <typename F>
ui::ClickHandler on_view(ViewContext& cx, F step) {
  return cx.listener(
      [step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) { step(view, vcx); });
}

quirn::AnyElement page_button(std::string id, std::string label, ui::ButtonVariant variant, bool disabled,
                              ui::ClickHandler click, quirn::ElementContext& ecx) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.size = ui::ButtonSize::Compact;
  button.disabled = disabled;
  button.on_click = std::move(click);
  return std::move(button).render(ecx);
}

/// A row's group: the local date of a dated message; none for a
/// when-online message or a moment no local date shows, the two kept apart
/// so neither is listed under the other's header.
struct RowGroup {
  std::optional<std::chrono::year_month_day> date;
  bool when_online = false;
  friend bool operator==(const RowGroup&, const RowGroup&) = default;
};

/// The header over the message `first` that opens its group.
quirn::AnyElement date_header(const LocalClock& clock, const RowGroup& group, const ScheduledMessage& first) {
  const std::string label = group.date ? day_month_year_text(*group.date) : scheduled_time_text(clock, first.when);
  return quirn::AnyElement(quirn::div()
                               .id(quirn::ElementId("scheduled-date-" + first.id.to_string()))
                               .accessibility(quirn::AccessibilityRole::Label, label)
                               .pt(8)
                               .text_size(12)
                               .text_color(muted_colour())
                               .child(quirn::text(label)));
}

/// One message of the page: its bubble (the time for a dated one), its two
/// actions and, when the server could not send it, the failure's line.
quirn::AnyElement scheduled_row(ChatPreview& view, std::size_t chat, const ScheduledMessage& message,
                                bool actions_disabled, quirn::ElementContext& ecx, ViewContext& cx) {
  ui::MessageBubble bubble("scheduled-message", message.preview, true);
  bubble.font_family = "Golos Text";
  if (const auto* at = std::get_if<ScheduleTime::At>(&message.when.value)) {
    if (auto stamp = view.local_clock->local_stamp_at_millis(at->at_ms); stamp && stamp->date) {
      bubble.time = std::move(stamp->hour_minute);
    }
  }
  const protocol::Uuid id = message.id;
  quirn::Div actions =
      quirn::div()
          .flex()
          .flex_row()
          .gap(6)
          .child(page_button("scheduled-edit", "Изменить", ui::ButtonVariant::Secondary, actions_disabled,
                             on_view(cx,
                                     [chat, id](ChatPreview& v, ViewContext& vcx) {
                                       message_tools::delivery_modes::start_scheduled_edit(v, chat, id, vcx);
                                     }),
                             ecx))
          .child(page_button("scheduled-remove", "Отменить отправку", ui::ButtonVariant::Ghost, actions_disabled,
                             on_view(cx,
                                     [chat, id](ChatPreview& v, ViewContext& vcx) {
                                       message_tools::delivery_modes::cancel_scheduled_message(v, chat, id, vcx);
                                     }),
                             ecx));
  quirn::Div row = quirn::div()
                       .id(quirn::ElementId("scheduled-row-" + id.to_string()))
                       .flex()
                       .flex_col()
                       .items_end()
                       .gap(4)
                       .child(std::move(bubble).render(ecx))
                       .child(std::move(actions));
  if (message.failed) {
    row.child(quirn::div()
                  .id("scheduled-failed")
                  .accessibility(quirn::AccessibilityRole::Label, "Не удалось отправить")
                  .text_size(12)
                  .text_color(error_colour())
                  .child(quirn::text("Не удалось отправить")));
  }
  return quirn::AnyElement(std::move(row));
}

quirn::AnyElement edit_banner(const ChatPreview& view, std::size_t chat, const ScheduledEdit& edit,
                              quirn::ElementContext& ecx, ViewContext& cx) {
  const std::string time_line = edit.saving ? std::string("Сохраняем…") : scheduled_time_text(*view.local_clock, edit.when);
  return quirn::AnyElement(
      quirn::div()
          .id("scheduled-edit-banner")
          .w_full()
          .flex()
          .flex_row()
          .items_center()
          .gap(10)
          .px_(12)
          .py(8)
          .rounded(8)
          .bg(quirn::rgb(theme::k_raised))
          .child(quirn::svg().path("icons/pencil.svg").size(16).flex_none().text_color(quirn::rgb(theme::k_muted_text)))
          .child(quirn::div()
                     .flex_1()
                     .min_w(0)
                     .flex()
                     .flex_col()
                     .child(quirn::text("Редактирование отложенного сообщения"))
                     .child(quirn::div().text_size(12).text_color(muted_colour()).child(quirn::text(time_line))))
          .child(page_button("edit-scheduled-time", "Изменить время отправки", ui::ButtonVariant::Secondary,
                             edit.saving,
                             on_view(cx,
                                     [chat](ChatPreview& v, ViewContext& vcx) {
                                       message_tools::delivery_modes::edit_scheduled_time(v, chat, vcx);
                                     }),
                             ecx))
          .child(page_button("cancel-scheduled-edit", "Отменить редактирование", ui::ButtonVariant::Ghost, edit.saving,
                             on_view(cx,
                                     [chat](ChatPreview& v, ViewContext& vcx) {
                                       message_tools::delivery_modes::cancel_scheduled_edit(v, chat, vcx);
                                     }),
                             ecx)));
}

quirn::AnyElement page_composer(ChatPreview& view, std::size_t chat, const ScheduledEdit* edit,
                                quirn::ElementContext& ecx) {
  ui::Composer composer = chat_composer(message_tools::composer::chat_composer_input(view, chat), ComposerMode::Online);
  composer.attach_label = "Прикрепить файл";
  composer.send_label = "Отправить сообщение";
  if (edit != nullptr) {
    composer.send_label = "Сохранить изменения";
    composer.send_icon = ui::IconName::Check;
    composer.disabled = edit->saving;
    composer.attach_unavailable_text = "Вложения отложенного сообщения сохраняются";
  } else {
    composer.send_label = "Запланировать отправку";
    composer.send_icon = ui::IconName::Clock;
    composer.disabled = view.message_tools->scheduling_chats.contains(chat);
    composer.attach_unavailable_text = "Вложения можно запланировать из переписки";
  }
  return quirn::AnyElement(quirn::div().id("scheduled-composer").flex_none().p(8).child(std::move(composer).render(ecx)));
}

}  // namespace

std::optional<quirn::AnyElement> message_tools::delivery_modes::scheduled_queue_page(ChatPreview& view,
                                                                                     std::size_t chat,
                                                                                     quirn::ElementContext& ecx,
                                                                                     ViewContext& cx) {
  if (!view.message_tools || !view.online || view.online->session == nullptr ||
      !view.message_tools->scheduled_queue_open_for(chat)) {
    return std::nullopt;
  }
  const ScheduledQueue& page = *view.message_tools->scheduled_queue;
  const ScheduledEdit* edit = view.message_tools->scheduled_edit_of(chat);

  auto header =
      quirn::div()
          .id("scheduled-header")
          .flex()
          .flex_row()
          .items_center()
          .gap(10)
          .px_(12)
          .py(8)
          .child(page_button("back-from-scheduled", "Назад в переписку", ui::ButtonVariant::Ghost, false,
                             on_view(cx, [](ChatPreview& v, ViewContext& vcx) { close_scheduled_queue(v, vcx); }), ecx))
          .child(quirn::text(std::string(k_page_title)).font_weight(quirn::FontWeight::Medium));

  auto rows = quirn::div()
                  .id("scheduled-rows")
                  .flex_1()
                  .min_h(0)
                  .overflow_y_scroll()
                  .flex()
                  .flex_col()
                  .gap(6)
                  .px_(16)
                  .py(8);
  if (page.messages.empty() && !page.error) {
    const std::string status = page.loaded ? "Здесь пока нет отложенных сообщений." : "Загрузка…";
    rows.child(quirn::div()
                   .id("scheduled-list-status")
                   .accessibility(quirn::AccessibilityRole::Label, status)
                   .text_color(muted_colour())
                   .child(quirn::text(status)));
  }
  if (page.error) {
    rows.child(quirn::div()
                   .id("scheduled-list-error")
                   .accessibility(quirn::AccessibilityRole::Alert, std::string(*page.error))
                   .text_color(error_colour())
                   .child(quirn::text(std::string(*page.error))));
  }
  // While any message of the chat is edited, no row starts another action.
  const bool actions_disabled = page.busy || edit != nullptr;
  std::optional<RowGroup> previous;
  for (const ScheduledMessage& message : page.messages) {
    const RowGroup group{scheduled_group_date(*view.local_clock, message.when),
                         std::holds_alternative<ScheduleTime::WhenOnline>(message.when.value)};
    if (!previous || *previous != group) rows.child(date_header(*view.local_clock, group, message));
    previous = group;
    rows.child(scheduled_row(view, chat, message, actions_disabled, ecx, cx));
  }

  auto root = quirn::div()
                  .id("scheduled-queue-page")
                  .accessibility(quirn::AccessibilityRole::Group, std::string(k_page_title))
                  .track_focus(page.focus)
                  .size_full()
                  .flex()
                  .flex_col()
                  .rounded(12)
                  .bg(quirn::rgb(theme::k_pane))
                  .child(std::move(header))
                  .child(std::move(rows));
  if (edit != nullptr) {
    root.child(quirn::div().flex_none().flex().flex_col().px_(8).child(edit_banner(view, chat, *edit, ecx, cx)));
  }
  if (view.chats[chat].may_write) root.child(page_composer(view, chat, edit, ecx));
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview
