// The period dialog of the history search ("Период поиска"): two date rows
// with their calendar toggles, the month calendar that fills one of them,
// the error line and the footer; the steps its controls run, and Escape.

#include <cstdio>
#include <utility>

#include "chat_preview/view_buttons.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/message_tools/search_surfaces.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"

namespace veska::desktop::chat_preview {
namespace {

using std::chrono::year_month_day;

// Indexed by the month number minus one.
constexpr std::array<std::string_view, 12> k_month_names = {"Январь", "Февраль", "Март",     "Апрель",
                                                            "Май",    "Июнь",    "Июль",     "Август",
                                                            "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
// Monday first, matching the column offset that period_calendar derives from the ISO weekday.
constexpr std::array<std::string_view, 7> k_weekdays = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

quirn::Hsla white(float alpha) { return quirn::hsla(0, 0, 1.0F, alpha); }


/// The first day of the month `months` away from `first_day`; none outside the years 1…9999.
std::optional<year_month_day> month_step(year_month_day first_day, int months) {
  // Arithmetic on year_month carries into the year: one month back from January 2024 gives
  // December 2023, and 12 months change only the year. No day is involved, so no month length can
  // make the result invalid.
  const std::chrono::year_month shifted = std::chrono::year_month(first_day.year(), first_day.month()) +
                                          std::chrono::months(months);
  const int year = static_cast<int>(shifted.year());
  if (year < 1 || year > 9999) return std::nullopt;
  return year_month_day{shifted.year(), shifted.month(), std::chrono::day{1}};
}

// The zero padding matters because parse_history_date accepts a bare year only at exactly four
// characters: year 987 has to be written as "0987".
std::string four_digit_year(int year) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", year);
  return text;
}

/// The month grid under the input the calendar fills, Monday first.
quirn::Div period_calendar(const HistoryPeriodForm& form, std::optional<year_month_day> picked,
                           const RootViewHandle& handle, quirn::ElementContext& ecx) {
  // Needs calendar_month to be set; the caller checks this before building the grid.
  const year_month_day month = *form.calendar_month;
  const int year = static_cast<int>(month.year());
  auto nav = [&](int months) {
    // The target is worked out while rendering and captured by value. At the edge of the year
    // range there is none, and the click then does nothing.
    const auto target = month_step(month, months);
    return view_click(handle, [target](ChatPreview& view, ViewContext& cx) {
      if (target) message_tools::search::show_period_month(view, *target, cx);
    });
  };
  ui::IconButton back_month;
  back_month.id = "calendar-back-month";
  back_month.label = "Предыдущий месяц";
  back_month.icon = ui::IconName::ChevronLeft;
  back_month.on_click = nav(-1);
  ui::IconButton next_month;
  next_month.id = "calendar-next-month";
  next_month.label = "Следующий месяц";
  next_month.icon = ui::IconName::ChevronRight;
  next_month.on_click = nav(1);
  const std::string title =
      std::string(k_month_names[static_cast<unsigned>(month.month()) - 1]) + " " + std::to_string(year);
  // The last argument of the two year buttons turns true at year 1 and at year 9999, where a step
  // of 12 months would leave the range and month_step gives no target.
  quirn::Div navigation =
      quirn::div()
          .flex()
          .flex_row()
          .items_center()
          .gap(4)
          .child(text_button("calendar-back-year", "\u2212 год", nav(-12), year < 2).render(ecx))
          .child(std::move(back_month).render(ecx))
          .child(quirn::div().id("calendar-title").flex_1().flex().justify_center().child(quirn::text(title)))
          .child(std::move(next_month).render(ecx))
          .child(text_button("calendar-next-year", "+ год", nav(12), year > 9998).render(ecx));

  quirn::Div grid = quirn::div().id("history-calendar").flex().flex_col().gap(2);
  quirn::Div header = quirn::div().flex().flex_row();
  for (const std::string_view day : k_weekdays) {
    header.child(quirn::div().flex_1().flex().justify_center().text_size(12).child(quirn::text(std::string(day))));
  }
  grid.child(std::move(header));
  const auto first = std::chrono::sys_days(month);
  // ISO numbering runs from 1 for Monday to 7 for Sunday, so the offset is the number of blank
  // cells before day 1. September 2024 starts on a Sunday and gets 6.
  const unsigned offset = std::chrono::weekday(first).iso_encoding() - 1;
  const unsigned days = static_cast<unsigned>(
      std::chrono::year_month_day_last(month.year(), std::chrono::month_day_last(month.month())).day());
  // Rounds up to whole weeks. September 2024 needs (6 + 30 + 6) / 7 = 6 rows; a 28-day February
  // starting on a Monday needs (0 + 28 + 6) / 7 = 4.
  const unsigned rows = (offset + days + 6) / 7;
  for (unsigned r = 0; r < rows; ++r) {
    quirn::Div week = quirn::div().flex().flex_row();
    for (unsigned c = 0; c < 7; ++c) {
      // Turns the cell position into a day number. With an offset of 6, the first cell gives 0 - 6
      // + 1 = -5 and the seventh gives 1. The casts to int are needed because leading cells go
      // below zero, which unsigned arithmetic would wrap.
      const int n = static_cast<int>(7 * r + c) - static_cast<int>(offset) + 1;
      quirn::Div cell = quirn::div().flex_1().h(32).rounded(8).flex().items_center().justify_center();
      // Cells outside the month stay blank and take no clicks, but are still added so that each
      // week keeps seven equal columns.
      if (n >= 1 && n <= static_cast<int>(days)) {
        const year_month_day date{month.year(), month.month(), std::chrono::day(static_cast<unsigned>(n))};
        cell.id(quirn::ElementId("history-calendar-day", n))
            .accessibility(quirn::AccessibilityRole::Button, format_history_date(date))
            .cursor_pointer()
            .hover([](quirn::StyleEdit& s) { s.bg(white(0.06F)); })
            .active([](quirn::StyleEdit& s) { s.bg(white(0.10F)); })
            .on_click([handle, date](const quirn::ClickEvent&, quirn::ElementContext& e) {
              forward_to_view(handle, e.app(), [date](ChatPreview& view, ViewContext& cx) {
                message_tools::search::pick_period_day(view, date, cx);
              });
            })
            .child(quirn::text(std::to_string(n)));
        // The full date is compared, so the mark disappears when another month is shown. An empty
        // `picked` equals no date.
        if (picked == date) cell.bg(white(0.10F));
      }
      week.child(std::move(cell));
    }
    grid.child(std::move(week));
  }
  return quirn::div()
      .flex()
      .flex_col()
      .gap(6)
      .child(std::move(navigation))
      .child(std::move(grid))
      .child(text_button("history-calendar-entire-year", "Весь " + std::to_string(year) + " год",
                         view_click(handle,
                                    [year](ChatPreview& view, ViewContext& cx) {
                                      message_tools::search::pick_period_year(view, year, cx);
                                    }))
                 .render(ecx));
}

}  // namespace

// --- The steps of the dialog's controls ---

void message_tools::search::focus_period_input(ChatPreview& view, std::uint8_t which, std::string text,
                                               ViewContext& cx) {
  // Here `which` is 0 for the start field, 1 for the end field and 2 for both.
  if (!view.message_tools || !view.message_tools->history_period_dialog || !view.message_tools->history_period_form ||
      which > 2) {
    return;
  }
  HistoryPeriodForm& form = *view.message_tools->history_period_form;
  // Writing a value also closes the calendar, whichever control supplied the text.
  form.calendar_for = 2;
  form.calendar_month.reset();
  for (const std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}}) {
    // With 2 neither field is skipped, and both receive the same text.
    if (which != 2 && which != index) continue;
    const auto input = index == 0 ? form.from_input : form.through_input;
    cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
      field.set_value(text, ui::InputWindow{}, icx);
    });
  }
  // When both fields were written, the focus goes to the start field.
  view.request_focus(which == 1 ? form.through_input : form.from_input);
  cx.notify();
}

// Changes only the month on show; the date fields keep their text. The day is forced to 1 whatever
// day was passed, as the grid expects.
void message_tools::search::show_period_month(ChatPreview& view, year_month_day first_day, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_dialog || !view.message_tools->history_period_form)
    return;
  const int year = static_cast<int>(first_day.year());
  if (year < 1 || year > 9999) return;
  view.message_tools->history_period_form->calendar_month =
      year_month_day{first_day.year(), first_day.month(), std::chrono::day{1}};
  cx.notify();
}

// Relies on the calendar being open, since calendar_for names the field to fill; at 2,
// focus_period_input would write the day into both fields.
void message_tools::search::pick_period_day(ChatPreview& view, year_month_day day, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_form) return;
  // calendar_for is passed by value, so the reset inside focus_period_input does not affect which
  // field is written or focused.
  focus_period_input(view, view.message_tools->history_period_form->calendar_for, format_history_date(day), cx);
}

// Both fields get the same four digits, and parsing tells them apart: "2024" reads as 1 January in
// the start field and 31 December in the end field, which together span the year.
void message_tools::search::pick_period_year(ChatPreview& view, int year, ViewContext& cx) {
  if (year < 1 || year > 9999) return;
  focus_period_input(view, 2, four_digit_year(year), cx);
}

// Works in two stages: with the calendar open, the first Escape closes only the calendar and the
// next one closes the dialog. The result is false only when there is no dialog, so the caller can
// tell whether the key was used.
bool message_tools::search::escape_history_period_dialog(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->history_period_dialog) return false;
  if (view.message_tools->history_period_form && view.message_tools->history_period_form->calendar_for != 2) {
    HistoryPeriodForm& form = *view.message_tools->history_period_form;
    // The field is chosen from calendar_for, so this has to run before the reset on the next line.
    view.request_focus(form.calendar_for == 1 ? form.through_input : form.from_input);
    form.calendar_for = 2;
    form.calendar_month.reset();
    cx.notify();
    return true;
  }
  close_history_filter_dialog(view, cx);
  return true;
}

// --- The dialog ---

std::optional<quirn::AnyElement> message_tools::search::render_history_period_dialog(ChatPreview& root_view,
                                                                                     float height,
                                                                                     quirn::ElementContext& ecx,
                                                                                     ViewContext& cx) {
  if (!root_view.message_tools || !root_view.message_tools->history_period_dialog ||
      !root_view.message_tools->history_period_form)
    return std::nullopt;
  // With another chat selected than the one being searched, the dialog is not drawn, though its
  // state is left in place.
  if (root_view.message_tools->history_search_chat != root_view.selected_chat) return std::nullopt;
  const MessageTools& tools = *root_view.message_tools;
  const HistoryPeriodForm& form = *tools.history_period_form;
  const DialogFocus& focus = *tools.history_period_dialog;
  const RootViewHandle handle = cx.weak_entity();
  const float margin = modal_margin(height);

  // The rows and the calendar scroll inside the card. The zero minimum height lets this part
  // shrink when the card reaches its maximum height, leaving the title, error line and footer
  // outside the scrolling area.
  quirn::Div body = quirn::div().id("history-period-scroll").flex().flex_col().gap(8).min_h(0).overflow_y_scroll();
  for (const std::uint8_t row : {std::uint8_t{0}, std::uint8_t{1}}) {
    ui::IconButton toggle;
    toggle.id = "history-calendar-toggle-" + std::to_string(row);
    toggle.label = row == 0 ? "Выбрать начало периода" : "Выбрать конец периода";
    toggle.icon = ui::IconName::CalendarDays;
    // At most one toggle is shown as selected, because calendar_for holds a single row number, or
    // 2 for neither.
    toggle.selected = form.calendar_for == row;
    toggle.on_click =
        view_click(handle, [row](ChatPreview& view, ViewContext& vcx) { toggle_period_calendar(view, row, vcx); });
    body.child(quirn::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(6)
                   .child(quirn::div().flex_1().min_w(0).child(quirn::view(row == 0 ? form.from_input : form.through_input)))
                   .child(std::move(toggle).render(ecx)));
  }
  // The calendar under both rows, for the input it fills; the marked day follows that input's text.
  if (form.calendar_for < 2 && form.calendar_month) {
    // The same start and end rule applies as when the calendar is opened: a bare "2024" in the end
    // field marks 31 December. Text that is blank or cannot be read marks no day.
    const auto& input = form.calendar_for == 0 ? form.from_input : form.through_input;
    std::optional<year_month_day> picked;
    if (auto parsed = parse_history_date(input.read(cx.app()).text(), form.calendar_for == 1); parsed && *parsed) {
      picked = **parsed;
    }
    body.child(period_calendar(form, picked, handle, ecx));
  }

  quirn::Div card = quirn::div()
                        .id("history-period-dialog")
                        .accessibility(quirn::AccessibilityRole::Dialog, "Период поиска")
                        .track_focus(focus.focus)
                        .w_full()
                        .max_w(412)
                        .max_h(modal_max_height(height))
                        .flex()
                        .flex_col()
                        .gap(12)
                        .p(16)
                        .rounded(12)
                        .bg(quirn::rgb(0x1C1F26))
                        .child(quirn::div().text_size(16).font_weight(quirn::FontWeight::Medium).child(quirn::text("Период поиска")))
                        .child(std::move(body));
  // Present after apply_history_period has refused the input; opening the dialog clears it.
  if (tools.history_period_error) {
    card.child(quirn::div()
                   .id("history-period-error")
                   .text_size(12)
                   .text_color(quirn::rgb(theme::k_alert))
                   .child(quirn::text(*tools.history_period_error)));
  }
  // Resetting takes effect at once: an empty period goes through set_history_filter, which also
  // closes the dialog, so unsaved text in the fields is dropped. The last argument is true when
  // the applied period is already empty, whatever the fields contain.
  ui::Button reset = text_button(
      "reset-history-period", "Сбросить",
      view_click(handle, [](ChatPreview& view, ViewContext& vcx) { set_history_filter(view, HistoryPeriod{}, vcx); }),
      tools.history_period.empty());
  // Closes without parsing the fields, so the applied period stays as it was.
  ui::Button cancel = text_button(
      "close-history-period", "Отмена",
      view_click(handle, [](ChatPreview& view, ViewContext& vcx) { close_history_filter_dialog(view, vcx); }));
  // The only footer button that reads the fields; on an error the dialog remains open.
  ui::Button apply =
      text_button("apply-history-period", "Применить",
                  view_click(handle, [](ChatPreview& view, ViewContext& vcx) { apply_history_period(view, vcx); }));
  apply.variant = ui::ButtonVariant::Primary;
  card.child(quirn::div()
                 .flex()
                 .flex_row()
                 .justify_end()
                 .gap(8)
                 .child(std::move(reset).render(ecx))
                 // Tab leaving the card lands on "Отмена", Shift+Tab on "Применить".
                 .child(std::move(cancel).track_focus(focus.forward).render(ecx))
                 .child(std::move(apply).track_focus(focus.backward).render(ecx)));
  on_history_period_focus(card, cx);
  consume_presses(card);

  quirn::Div backdrop = quirn::div().absolute().inset_0().bg(quirn::rgb_alpha(theme::k_backdrop, 0.72F));
  // A left press outside the card closes the dialog without applying anything, just as "Отмена"
  // does. Propagation is stopped so that the same press does not travel on to other handlers.
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
    e.stop_propagation();
    forward_to_view(handle, e.app(),
                    [](ChatPreview& view, ViewContext& vcx) { close_history_filter_dialog(view, vcx); });
  });
  // The backdrop is added before the card so that the card lies on top. It is positioned
  // absolutely and takes no part in the column layout, which centres the card between the margins.
  quirn::Div layer = quirn::div()
                         .id("history-period-layer")
                         .relative_pos()
                         .size_full()
                         .flex()
                         .flex_col()
                         .items_center()
                         .pt(margin)
                         .pb(margin)
                         .pl(16)
                         .pr(16)
                         .child(std::move(backdrop))
                         .child(std::move(card));
  // The layer covers the window; its entrance plays inside that place.
  return quirn::AnyElement(quirn::div().absolute().inset_0().child(with_panel_appear(
      std::move(layer), quirn::ElementId("history-period-dialog-in"), root_view.animations_allowed(cx.app()))));
}

void install_history_period_dialog(ChatPreview& view) {
  // The view reaches the dialog through this slot. Only the viewport height is passed on, for the
  // margins and the card's maximum height; the width is handled by the layout.
  view.slots.history_period_dialog = [](ChatPreview& self, quirn::Size viewport, quirn::ElementContext& ecx,
                                        ViewContext& cx) {
    return message_tools::search::render_history_period_dialog(self, viewport.height, ecx, cx);
  };
}

}  // namespace veska::desktop::chat_preview
