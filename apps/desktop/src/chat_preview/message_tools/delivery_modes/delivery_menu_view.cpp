// The send-mode menu's drawing: the mode rows (enabled, or at half opacity
// with the hint "Сначала введите сообщение"), the scheduling dialog with
// its tab switch, date and time fields, calendar and footer. Every listener
// re-reads the state through the view's operations, which check it again.

#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_menu_view.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

constexpr float k_popup_width = 272;
constexpr float k_row_height = 34;
constexpr std::string_view k_unavailable_hint = "Сначала введите сообщение";
// Monday first, matching the offset from monday_first_offset; another order here would put the
// names over the wrong columns.
constexpr std::array<std::string_view, 7> k_weekdays = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

/// One row of the mode list.
struct ModeRow {
  // The three members are views over literals. mode_row copies them into the element, so a row can
  // be a temporary in the call.
  std::string_view id;
  std::string_view label;
  std::string_view icon;
};

/// Runs `step` on the view from an element listener.
template <typename F>
quirn::Handler<quirn::ClickEvent> on_view(RootViewHandle handle, F step) {
  // The handler owns its step, so whatever the step captured must still be valid when the click
  // comes, well after the frame was drawn. The steps in this menu capture plain values for that
  // reason.
  return [handle = std::move(handle), step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) { step(view, cx); });
  };
}

// Builds one row of the mode list. A disabled row keeps its menu role and label for assistive
// tools, but the click handler passed in is dropped.
quirn::Div mode_row(const ModeRow& row, bool enabled, quirn::Handler<quirn::ClickEvent> click) {
  quirn::Div item = quirn::div()
                        .id(quirn::ElementId(std::string(row.id)))
                        .accessibility(quirn::AccessibilityRole::MenuItem, std::string(row.label))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(10)
                        .h(k_row_height)
                        .pl(10)
                        .pr(10)
                        .rounded(8)
                        .child(quirn::svg().path(std::string(row.icon)).size(16).flex_none())
                        .child(quirn::text(std::string(row.label)));
  if (!enabled) {
    // Returning here leaves the row without focus, pointer cursor, hover colour or click.
    item.opacity(0.5F).tooltip(fixed_tooltip(std::string(k_unavailable_hint)));
    return item;
  }
  item.focusable()
      .cursor_pointer()
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
      .on_click(std::move(click));
  return item;
}

/// The full-window layer whose left and right presses close the menu.
quirn::Div menu_layer(const RootViewHandle& handle) {
  // The layer covers the whole window and blocks what lies under it while the menu is open. The
  // popup or dialog is added as its child.
  quirn::Div layer = quirn::div().id("delivery-menu-layer").absolute().inset_0().occlude();
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    layer.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) {
        (void)message_tools::delivery_modes::close_delivery_menu(view, cx);
      });
      // The press that closes the menu ends here and does not also act on something further up.
      ecx.stop_propagation();
    });
  }
  return layer;
}

/// Keeps presses inside a popup from reaching the layer below it.
void keep_presses(quirn::Div& card) {
  // The card is a child of the layer, so without this the press that begins a click on a row would
  // bubble up and close the menu before the click completed.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
}

// Draws the list for list.chat, which must be a valid index into the chats; render_delivery_menu
// checks that first. The rows change with the kind of chat, with attachments and with what is
// waiting in the composer.
quirn::AnyElement render_mode_list(ChatPreview& view, const DeliveryModeList& list, quirn::Size viewport,
                                   ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  // Asked once per drawing and shared by the sending rows, so they are enabled or disabled
  // together.
  const bool allowed =
      message_tools::delivery_modes::can_choose_delivery_mode(view, list.chat, list.with_attachments, cx);
  // Copied for the listeners, because the list itself lives in the menu variant and is gone once
  // the menu closes or turns into the dialog.
  const std::size_t chat = list.chat;
  const bool with_attachments = list.with_attachments;
  const ChatEntry& entry = view.chats[chat];
  const auto found = view.message_tools->composer_states.find(chat);
  const ConversationTools* tools = found == view.message_tools->composer_states.end() ? nullptr : &found->second;

  // Placed by its right and bottom edges, so it grows up and to the left from the anchor, ending
  // 12 above it. In a 1000 by 800 window with the anchor at (900, 760), right is 100 and bottom is
  // 800 - 748 = 52. The lower bound of 0 keeps those edges inside the window.
  quirn::Div popup = quirn::div()
                         .id("delivery-menu")
                         .accessibility(quirn::AccessibilityRole::Menu, "Способ отправки")
                         .absolute()
                         .right(std::max(0.0F, viewport.width - list.anchor.x))
                         .bottom(std::max(0.0F, viewport.height - (list.anchor.y - 12)))
                         .w(k_popup_width)
                         .flex()
                         .flex_col()
                         .p(6)
                         .rounded(12)
                         // A popup list's panel, a step above the pane it
                         // opens over, so its rows never float on the history.
                         .border(1)
                         .border_color(quirn::rgb_alpha(0xFFFFFF, 0.06F))
                         .bg(quirn::rgb(theme::k_raised));
  // Ties the popup to the handle open_delivery_menu asked focus for; without this the request
  // would have no element to land on.
  if (view.message_tools->schedules->delivery_menu_focus)
    popup.track_focus(*view.message_tools->schedules->delivery_menu_focus);
  keep_presses(popup);
  const auto choose = [&](std::uint8_t mode) {
    // The mode and chat are captured by value, since the outer lambda and its references end with
    // this drawing.
    return on_view(handle, [chat, with_attachments, mode](ChatPreview& v, ViewContext& vcx) {
      message_tools::delivery_modes::choose_delivery_mode(v, chat, with_attachments, mode, vcx);
    });
  };
  // Attachments are pending in the composer and already have a delivery mode recorded. Sending
  // normally then becomes a choice of its own, so the list gets an extra row for it.
  const bool waiting_send = tools != nullptr && !tools->pending_attachments.empty() && tools->upload_delivery_mode &&
                            !tools->override_input;
  if (!with_attachments && waiting_send) {
    popup.child(mode_row({"deliver-now", "Отправить сейчас", "icons/arrow-up.svg"}, allowed, choose(k_delivery_normal)));
  }
  popup.child(
      mode_row({"deliver-quiet", "Отправить без звука", "icons/bell-off.svg"}, allowed, choose(k_delivery_silent)));
  // Choosing this does not close the menu: open_schedule_form replaces the list with the dialog in
  // the same variant.
  popup.child(mode_row({"deliver-later", "Запланировать отправку", "icons/calendar-days.svg"}, allowed,
                       on_view(handle, [chat, with_attachments](ChatPreview& v, ViewContext& vcx) {
                         message_tools::delivery_modes::open_schedule_form(v, chat, with_attachments, vcx);
                       })));
  // Waiting for the other side to come online makes sense with a single other person, so rooms and
  // favourites do not get this row.
  if (!entry.room && !entry.favourites) {
    popup.child(mode_row({"deliver-online", "Когда собеседник в сети", "icons/clock.svg"}, allowed,
                         choose(k_delivery_when_online)));
  }
  // Opening the queue needs no draft, so this row is enabled even when the others are not. It is
  // left out when the list was opened for the attachment dialog.
  if (!with_attachments) {
    popup.child(mode_row({"delivery-queue", "Отложенные сообщения", "icons/calendar-days.svg"}, true,
                         on_view(handle, [chat](ChatPreview& v, ViewContext& vcx) {
                           message_tools::delivery_modes::open_scheduled_queue(v, chat, vcx);
                         })));
  }
  return quirn::AnyElement(menu_layer(handle).child(std::move(popup)));
}

// Returns the button unrendered, so the caller can place it and render it with its own element
// context. The dialog's tabs are made with it as well as the footer.
ui::Button footer_button(std::string id, std::string label, ui::ButtonVariant variant,
                         quirn::Handler<quirn::ClickEvent> click) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant;
  button.on_click = std::move(click);
  return button;
}

quirn::AnyElement calendar_icon_button(std::string id, std::string tip, ui::IconName icon, bool disabled,
                                       bool selected, quirn::Handler<quirn::ClickEvent> click,
                                       quirn::ElementContext& ecx) {
  ui::Button button;
  button.id = std::move(id);
  // The button shows an icon, and the tip serves as its label.
  button.label = tip;
  button.icon = ui::icon_path(icon);
  // The filled variant marks a switch that is on, such as the calendar button while the calendar
  // is open.
  button.variant = selected ? ui::ButtonVariant::Secondary : ui::ButtonVariant::Ghost;
  button.size = ui::ButtonSize::Compact;
  button.disabled = disabled;
  button.on_click = std::move(click);
  return std::move(button).render(ecx);
}

/// The month calendar of the dialog: header, weekday row and the day grid.
quirn::Div render_calendar(std::chrono::year_month_day month, std::chrono::year_month_day today,
                           const RootViewHandle& handle, quirn::ElementContext& ecx) {
  const std::chrono::year_month shown = month.year() / month.month();
  // Both sides are the first of a month, so this is true for the current month and earlier ones
  // and disables going back. With today at 17 March 2025, 1 March is not later than 1 March and
  // the button is off; for April it is on.
  const bool at_current = month <= today.year() / today.month() / std::chrono::day(1);
  quirn::Div header =
      quirn::div()
          .flex()
          .flex_row()
          .items_center()
          .justify_between()
          .child(calendar_icon_button("delivery-prev-month", "Предыдущий месяц", ui::IconName::ChevronLeft, at_current,
                                      false,
                                      on_view(handle,
                                              [](ChatPreview& v, ViewContext& vcx) {
                                                message_tools::delivery_modes::shift_schedule_month(v, -1, vcx);
                                              }),
                                      ecx))
          .child(quirn::text(calendar_title(shown)))
          .child(calendar_icon_button(
              "delivery-next-month", "Следующий месяц", ui::IconName::ChevronRight, false, false,
              on_view(handle, [](ChatPreview& v,
                                 ViewContext& vcx) { message_tools::delivery_modes::shift_schedule_month(v, 1, vcx); }),
              ecx));
  quirn::Div weekdays = quirn::div().flex().flex_row();
  for (const std::string_view name : k_weekdays) {
    weekdays.child(quirn::div().flex_1().flex().justify_center().child(quirn::text(std::string(name))));
  }
  quirn::Div grid = quirn::div().id("delivery-calendar-grid").flex().flex_col().gap(2);
  // Four to six rows for a valid month, so the grid's height follows the month shown.
  const unsigned rows = calendar_rows(shown);
  const unsigned lead = monday_first_offset(shown);
  for (unsigned week = 0; week < rows; ++week) {
    quirn::Div row = quirn::div().flex().flex_row().gap(2);
    // A new cursor per week: the position runs over the seven columns and the week number adds the
    // rest. With lead 2, week 1 position 0 is cell 7, which is day 7 - 2 + 1 = 6.
    CalendarCursor cursor{.position = 0, .end = 7, .week = week, .lead = lead, .month = month};
    while (const auto cell = next_calendar_cell(cursor)) {
      if (!cell->date) {
        // A blank of the same width and height keeps the days of a partial week under their
        // weekday names.
        row.child(quirn::div().flex_1().h(28));
        continue;
      }
      const std::chrono::year_month_day date = *cell->date;
      const auto number = static_cast<unsigned>(date.day());
      ui::Button day;
      // The buttons share this id; the day number in the id of the surrounding element tells them
      // apart.
      day.id = "delivery-day";
      day.label = std::to_string(number);
      day.variant = ui::ButtonVariant::Ghost;
      day.size = ui::ButtonSize::Compact;
      // Days before today are disabled; today itself can be picked, as a later time may remain.
      day.disabled = delivery_day_muted(date, today);
      // The date is captured by value because it belongs to this pass of the loop.
      day.on_click = on_view(handle, [date](ChatPreview& v, ViewContext& vcx) {
        message_tools::delivery_modes::pick_schedule_day(v, date, vcx);
      });
      row.child(quirn::div()
                    .id(quirn::ElementId("delivery-day", static_cast<std::int64_t>(number)))
                    .flex_1()
                    .h(28)
                    .child(std::move(day).render(ecx)));
    }
    grid.child(std::move(row));
  }
  return quirn::div()
      .id("delivery-calendar-month")
      .flex()
      .flex_col()
      .gap(6)
      .child(std::move(header))
      .child(std::move(weekdays))
      .child(std::move(grid));
}

// Draws the dialog from the stored form. The same form serves new messages, edits of a scheduled
// time and text from the queue page; its flags decide the title, the button text and whether tabs
// appear. The form's chat must be a valid index, which render_delivery_menu checks.
quirn::AnyElement render_schedule_form(ChatPreview& view, const ScheduleForm& form, quirn::Size viewport,
                                       quirn::ElementContext& ecx, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  const float height = viewport.height;
  // The margin is 8% of the height, at least 44, but not more than a quarter. A height of 800
  // gives 64, 400 gives 44 instead of 32, and 120 gives 30, so a very low window still leaves half
  // its height to the dialog.
  const float margin = std::min(0.25F * height, std::max(0.08F * height, 44.0F));
  const std::string title = form.editing_time ? "Время отправки" : "Запланировать отправку";
  const ChatEntry& entry = view.chats[form.chat];

  quirn::Div fields = quirn::div().id("delivery-form-fields").flex().flex_col().gap(10);
  // A new message gets no tabs, because the mode list already offers "when online" as its own row.
  // Editing and the queue page do not go through that list, so the choice appears here for direct
  // chats.
  if (entry.direct && !entry.favourites && (form.editing_time || form.from_queue)) {
    quirn::Div tabs = quirn::div().flex().flex_row().gap(6);
    for (const std::uint8_t tab : {std::uint8_t{0}, std::uint8_t{1}}) {
      // The selected tab is found by turning when_online into 0 or 1, the same numbers the
      // listener passes to select_schedule_tab.
      ui::Button button =
          footer_button("delivery-trigger", tab == 0 ? "Дата и время" : "Когда в сети",
                        (form.when_online ? 1 : 0) == tab ? ui::ButtonVariant::Secondary : ui::ButtonVariant::Ghost,
                        on_view(handle, [tab](ChatPreview& v, ViewContext& vcx) {
                          message_tools::delivery_modes::select_schedule_tab(v, tab, vcx);
                        }));
      tabs.child(quirn::div()
                     .id(quirn::ElementId("delivery-trigger", tab))
                     .child(std::move(button).render(ecx)));
    }
    fields.child(std::move(tabs));
  }
  // On the "when online" tab the fields are merely not drawn; their inputs and the open calendar
  // month stay in the form.
  if (!form.when_online) {
    fields.child(quirn::div()
                     .flex()
                     .flex_row()
                     .items_end()
                     .gap(8)
                     .child(quirn::div().flex_1().child(quirn::view(form.date_input)))
                     .child(calendar_icon_button("delivery-calendar", "Выбрать дату", ui::IconName::CalendarDays, false,
                                                 form.calendar_month.has_value(),
                                                 on_view(handle,
                                                         [](ChatPreview& v, ViewContext& vcx) {
                                                           message_tools::delivery_modes::toggle_schedule_calendar(v,
                                                                                                                   vcx);
                                                         }),
                                                 ecx)));
    fields.child(quirn::view(form.time_input));
    if (form.calendar_month) {
      // The calendar needs today for its disabled days and back button, so without a known date it
      // is left out even if a month is set.
      if (const auto today = view.local_clock->today()) {
        fields.child(render_calendar(*form.calendar_month, *today, handle, ecx));
      }
    }
  }
  // Set by apply_schedule_form when the fields give no usable instant, and cleared by switching
  // tabs or picking a day. The alert role lets a screen reader announce it.
  if (form.error) {
    fields.child(quirn::div()
                     .accessibility(quirn::AccessibilityRole::Alert, std::string(*form.error))
                     .text_color(quirn::hsla(0, 1.0F, 0.633F, 1.0F))
                     .child(quirn::text(std::string(*form.error))));
  }
  // Cancel takes the same path as a press outside the dialog. Applying leaves the closing to
  // apply_schedule_form, which keeps the dialog open when the input is wrong.
  quirn::Div footer =
      quirn::div()
          .flex()
          .flex_row()
          .justify_end()
          .gap(8)
          .child(footer_button("cancel-schedule-edit", "Отмена", ui::ButtonVariant::Ghost,
                               on_view(handle,
                                       [](ChatPreview& v, ViewContext& vcx) {
                                         (void)message_tools::delivery_modes::close_delivery_menu(v, vcx);
                                       }))
                     .render(ecx))
          .child(
              footer_button(
                  "apply-scheduled-date", form.editing_time ? "Применить" : "Запланировать", ui::ButtonVariant::Primary,
                  on_view(handle, [](ChatPreview& v,
                                     ViewContext& vcx) { message_tools::delivery_modes::apply_schedule_form(v, vcx); }))
                  .render(ecx));

  // The height limit leaves the margin above and below: at a height of 800 that is 800 - 128 =
  // 672. Taller content, such as an open calendar with an error, scrolls inside the dialog.
  quirn::Div dialog = quirn::div()
                          .id("scheduled-date-dialog")
                          .accessibility(quirn::AccessibilityRole::Dialog, title)
                          .w_full()
                          .max_w(460)
                          .max_h(std::max(0.0F, height - 2 * margin))
                          .overflow_y_scroll()
                          .flex()
                          .flex_col()
                          .gap(12)
                          .p(18)
                          .rounded(12)
                          .bg(quirn::rgb(theme::k_panel));
  if (form.focus) dialog.track_focus(*form.focus);
  // Needed here as for the list: a press on a field or button would otherwise reach the layer and
  // close the dialog, discarding the form.
  keep_presses(dialog);
  dialog.child(quirn::div().text_size(16).child(quirn::text(title))).child(std::move(fields)).child(std::move(footer));
  // The layer itself centres the dialog, and the side padding keeps it off the window's edges when
  // the window is narrower than the dialog's full width.
  return quirn::AnyElement(
      menu_layer(handle).flex().items_center().justify_center().pl(16).pr(16).child(std::move(dialog)));
}

}  // namespace

// Draws whatever the menu variant holds and returns nothing when it is closed, so the overlay
// stays empty.
std::optional<quirn::AnyElement> render_delivery_menu(ChatPreview& view, quirn::Size viewport,
                                                      quirn::ElementContext& ecx, ViewContext& cx) {
  if (!view.message_tools) return std::nullopt;
  if (const auto* list = std::get_if<DeliveryModeList>(&view.message_tools->delivery_menu)) {
    // The chat index was stored when the menu opened, and the chat list may have shrunk since.
    // Both drawing functions index the list without a check of their own, so it is tested here and
    // again for the form.
    if (list->chat >= view.chats.size()) return std::nullopt;
    return render_mode_list(view, *list, viewport, cx);
  }
  if (const auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu)) {
    if (form->chat >= view.chats.size()) return std::nullopt;
    return render_schedule_form(view, *form, viewport, ecx, cx);
  }
  return std::nullopt;
}

// Registers the menu's drawing with the root view. Until this has run, the state can change but
// this overlay slot draws nothing of it.
void install_delivery_menu_layer(ChatPreview& view) {
  // Layer values are one higher than the slot positions, hence the subtraction. The stored
  // function captures nothing and works on the view it is given, so it holds no reference to the
  // view passed here.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::SendModeMenu) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return render_delivery_menu(self, frame.viewport, ecx, cx);
      };
}

}  // namespace veska::desktop::chat_preview
