// The birthday page's three wheels: the rows one wheel shows round the
// picked date, and the wheel, key and click steps that move it, never past
// the day the page was opened.

#include <cmath>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

// The index is the column number used throughout: 0 for the day, 1 for the month and 2 for the
// year.
constexpr std::array<std::string_view, 3> k_column_names{"День", "Месяц", "Год"};

int column_value(std::uint8_t column, std::chrono::year_month_day date) {
  if (column == 0) return static_cast<int>(static_cast<unsigned>(date.day()));
  if (column == 1) return static_cast<int>(static_cast<unsigned>(date.month()));
  return static_cast<int>(date.year());
}

/// Moves the picked date by `step` on `column`; true when it changed.
bool step_picked(BirthdayPicker& picker, std::uint8_t column, std::int32_t step) {
  // The limits are applied inside the step, so a date already at an end comes back unchanged and
  // the caller can skip a redraw.
  const std::chrono::year_month_day moved = step_birthday_date(column, picker.picked, step, picker.last_allowed);
  if (moved == picker.picked) return false;
  picker.picked = moved;
  return true;
}

}  // namespace

// A number above 2 is read as the year column, which keeps the lookup inside the array.
std::string_view birthday_column_name(std::uint8_t column) { return k_column_names[std::min<std::size_t>(column, 2)]; }

// Gives one row per call, at increasing offsets from the picked date, and nothing once offset 2
// has been produced.
std::optional<quirn::AnyElement> BirthdayWheelRows::next_birthday_wheel_row() {
  if (row > 2) return std::nullopt;
  // Advanced before the row is built, so a blank row returned early still moves on to the next
  // offset.
  const int k = row++;
  // Stepped from the picked date, not from the row before. With 30 January picked, offset 2 would
  // need day 32, which no date has, so that row stays blank.
  const std::chrono::year_month_day date = step_birthday_date(column, picked, k, last_allowed);
  // The height matches the 32 pixels that scroll_birthday_column counts as one step.
  quirn::Div element = quirn::div().h(32).flex_none().flex().items_center().justify_center();
  // A step that ran into an end (the first day, the last allowed one, the
  // month's length) leaves a blank row rather than a repeated value.
  if (column_value(column, date) != column_value(column, picked) + k) return quirn::AnyElement(std::move(element));
  std::string text = birthday_column_text(column, date);
  // Each column has five ids, with offset -2 mapped to the first. The month column at offset -1
  // gets 5 - 1 + 2 = 6.
  element.id(quirn::ElementId("birthday-value", static_cast<std::size_t>(column * 5 + k + 2)))
      .text_size(14)
      .rounded(8)
      .cursor_pointer()
      .accessibility(quirn::AccessibilityRole::Button, std::string(birthday_column_name(column)) + " " + text);
  if (k == 0) {
    element.font_weight(quirn::FontWeight::Medium).bg(quirn::hsla(0, 0, 1, 0.1F));
  } else {
    element.text_color(quirn::rgb(0xB8BAC0)).hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); });
  }
  // The date and column are copied, because the click comes after this row source has moved on.
  element.on_click([handle = handle, column = column, date](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
      pick_birthday_row(view, date, column, *window, vcx);
    });
  });
  element.child(quirn::text(std::move(text)));
  return quirn::AnyElement(std::move(element));
}

void pick_birthday_row(ChatPreview& view, std::chrono::year_month_day date, std::uint8_t column, quirn::Window& window,
                       ViewContext& cx) {
  // A click may arrive after the picker has closed, and the column is used as an index below.
  if (!view.profiles->editor || !view.profiles->editor->birthday_picker || column > 2) return;
  BirthdayPicker& picker = *view.profiles->editor->birthday_picker;
  // Taken as it is, since the row's date was already kept within the limits when it was built.
  picker.picked = date;
  window.element_context().focus(picker.column_focus[column]);
  cx.notify();
}

bool scroll_birthday_column(ChatPreview& view, std::uint8_t column, const quirn::ScrollWheelEvent& event,
                            ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->editor->birthday_picker || column > 2) return false;
  BirthdayPicker& picker = *view.profiles->editor->birthday_picker;
  // Turning the wheel towards the user (a negative delta) goes to later values.
  const float turned = event.delta.unit == quirn::ScrollDelta::Unit::Lines ? -event.delta.delta.y
                                                                           : -event.delta.delta.y / 32.0F;
  // Fractions of a row are carried between events. Three turns of 0.4 add up to 1.2, which moves
  // one step and leaves about 0.2.
  float remainder = picker.scroll_remainder[column];
  // On a change of direction the leftover is dropped, so the wheel need not first undo it.
  if (std::signbit(remainder) != std::signbit(turned)) remainder = 0;
  // Bounds one event to 100 rows before the conversion to an integer.
  remainder = std::clamp(remainder + turned, -100.0F, 100.0F);
  const float whole = std::trunc(remainder);
  picker.scroll_remainder[column] = remainder - whole;
  auto step = static_cast<std::int32_t>(whole);
  // Applied after the bound, so Shift can move the year by up to 1000 in one event.
  if (column == 2 && event.modifiers.shift) step *= 10;
  if (step != 0 && step_picked(picker, column, step)) cx.notify();
  return true;
}

bool birthday_column_key(ChatPreview& view, std::uint8_t column, const quirn::KeyDownEvent& event, ViewContext& cx) {
  if (!view.profiles->editor || !view.profiles->editor->birthday_picker || column > 2) return false;
  const std::string& key = event.key_press.key;
  std::int32_t step = 0;
  if (key == "up") step = -1;
  if (key == "down") step = 1;
  if (key == "pageup") step = -10;
  if (key == "pagedown") step = 10;
  // Other keys are left to the caller.
  if (step == 0) return false;
  (void)step_picked(*view.profiles->editor->birthday_picker, column, step);
  // A recognised key counts as handled even when the date is already at its limit.
  cx.notify();
  return true;
}

}  // namespace veska::desktop::chat_preview::profiles
