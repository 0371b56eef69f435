// Page 10's element tree signed in: the heading with "Обновить", one row per
// device (the current one without "Завершить"), the confirmation under the
// row being ended, the status line and "Ещё устройства".

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::session::SessionEntry;

constexpr quirn::Hsla k_devices_grey = quirn::hsla(0.625F, 0.0597F, 0.7373F, 1);
constexpr quirn::Hsla k_devices_card = quirn::hsla(0.6364F, 0.2F, 0.1078F, 1);

// Wraps `step` in a click listener that passes on the view and its context and drops the event.
// `busy` disables the button while a request runs; the functions in devices.cpp test the same flag
// themselves, so the disabled look is not the only guard.
template <typename Step>
quirn::AnyElement devices_button(std::string id, std::string label, ui::ButtonVariant variant, bool busy, Step step,
                                 ViewContext& cx) {
  ui::Button made;
  made.id = std::move(id);
  made.label = std::move(label);
  made.variant = variant;
  made.size = ui::ButtonSize::Compact;
  made.font_weight = 400;
  made.disabled = busy;
  made.on_click = cx.listener([step = std::move(step)](ChatPreview& view, const quirn::ClickEvent&, ViewContext& vcx) {
    step(view, vcx);
  });
  return quirn::AnyElement(std::move(made));
}

// Builds one card from an entry. `current` and `confirming` are worked out by the caller, and
// either of them removes the button that ends the session: the current session can't be ended from
// here, and a row being confirmed has its buttons in the block below it.
quirn::AnyElement session_row(const SessionEntry& entry, bool current, bool confirming, bool busy,
                              const LocalClock& clock, ViewContext& cx) {
  // The id goes into the element ids of the row and its button. It sets them apart even when two
  // devices have the same name, and merge_sessions_page keeps ids from repeating.
  const std::string id = entry.session_id.to_string();
  quirn::Div row = quirn::div()
                       .id("session-" + id)
                       .accessibility(quirn::AccessibilityRole::Group, entry.device)
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .gap(8)
                       .min_h(44)
                       .rounded(8)
                       .bg(k_devices_card)
                       .py(4)
                       .px_(8);
  row.child(settings_icon_tile("icons/monitor.svg"));
  // The text column takes the space left between icon and button. The zero minimum width lets it
  // become narrower than its text, so a long device name ends in an ellipsis and doesn't push the
  // button out of the row.
  row.child(quirn::div()
                .flex_1()
                .min_w(0.0F)
                .flex()
                .flex_col()
                .child(quirn::div().whitespace_nowrap().overflow_hidden().text_ellipsis().child(
                    quirn::text(entry.device)))
                .child(quirn::div().text_size(12).text_color(k_devices_grey).child(
                    quirn::text(session_subtitle(entry, current, clock)))));
  if (!current && !confirming) {
    // The click captures the session id by value. It runs after this drawing pass, when the list
    // that `entry` refers to may have been reloaded or merged.
    row.child(devices_button("end-" + id, "Завершить", ui::ButtonVariant::Ghost, busy,
                             [session = entry.session_id](ChatPreview& view, ViewContext& vcx) {
                               request_end_session(view, session, vcx);
                             },
                             cx));
  }
  return quirn::AnyElement(std::move(row));
}

// The question and its two buttons for the marked row. The button ids are fixed strings with no
// session id in them, which works because device_session_to_end holds one id and listed ids are
// unique, so at most one such block is drawn.
quirn::AnyElement end_confirmation(const SessionEntry& entry, bool busy, ViewContext& cx) {
  quirn::Div buttons = quirn::div().flex().flex_row().items_center().gap(4);
  buttons.child(devices_button("cancel-end-session", "Отмена", ui::ButtonVariant::Ghost, busy,
                               [](ChatPreview& view, ViewContext& vcx) { cancel_end_session(view, vcx); }, cx));
  // Sends the id of the row it was drawn for, and end_device_session compares that with the id
  // still marked. If the mark has moved to another row by then, the click does nothing.
  buttons.child(devices_button("confirm-end-session", "Завершить сеанс", ui::ButtonVariant::Secondary, busy,
                               [session = entry.session_id](ChatPreview& view, ViewContext& vcx) {
                                 end_device_session(view, session, vcx);
                               },
                               cx));
  return quirn::AnyElement(quirn::div()
                               .flex()
                               .flex_col()
                               .rounded(12)
                               .bg(k_devices_card)
                               .p(8)
                               .gap(4)
                               .child(quirn::text("Завершить сеанс на устройстве «" + entry.device + "»?"))
                               .child(std::move(buttons)));
}

}  // namespace

// Draws the list from the state as it is and changes nothing itself. The buttons call the
// functions of devices.cpp, which alter the state and then notify the view. `own` is needed to
// recognise the current session by id, and `clock` to show the times locally.
quirn::AnyElement render_devices_list(const DevicesState& state, const protocol::Uuid& own, const LocalClock& clock,
                                      ViewContext& cx) {
  quirn::Div page = quirn::div()
                        .id("account-devices")
                        .accessibility(quirn::AccessibilityRole::Group, "Устройства")
                        .flex()
                        .flex_col()
                        .w_full()
                        .pt(6)
                        .pr(12)
                        .pb(12)
                        .pl(12)
                        .gap(4);
  // The heading and the refresh button are drawn even for an empty list, so a first load that
  // failed can be repeated from here.
  page.child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .child(quirn::div()
                            .id("devices-heading")
                            .accessibility(quirn::AccessibilityRole::Heading, "Устройства")
                            .text_size(12)
                            .font_weight(quirn::FontWeight::Medium)
                            .text_color(k_devices_grey)
                            .child(quirn::text("Устройства")))
                 .child(devices_button("refresh-devices", "Обновить", ui::ButtonVariant::Ghost, state.device_sessions_busy,
                                       [](ChatPreview& view, ViewContext& vcx) { load_sessions_list(view, false, vcx); },
                                       cx)));
  for (const SessionEntry& entry : state.entries) {
    // An empty device_session_to_end equals no id, so without a marked row this is false for each
    // entry.
    const bool confirming = state.device_session_to_end == entry.session_id;
    // Entries are drawn in stored order, which merge_sessions_page has already arranged; sorting
    // here would repeat that work on each draw.
    page.child(session_row(entry, is_current_session(entry, own), confirming, state.device_sessions_busy, clock, cx));
    if (confirming) page.child(end_confirmation(entry, state.device_sessions_busy, cx));
  }
  // One line serves for progress, failure and success, since they share a single notice. The text
  // is given to the status role as well, so assistive technology gets the same words.
  if (state.device_sessions_notice) {
    page.child(quirn::div()
                   .id("devices-status")
                   .accessibility(quirn::AccessibilityRole::Status, *state.device_sessions_notice)
                   .text_color(k_devices_grey)
                   .child(quirn::text(*state.device_sessions_notice)));
  }
  // Shown only while a cursor is held. It goes away after the last page, and also when the list
  // reaches its size limit, because the merge then clears the cursor. During a request it stays in
  // place but disabled, so the layout doesn't jump.
  if (state.device_sessions_next) {
    page.child(devices_button("more-devices", "Ещё устройства", ui::ButtonVariant::Ghost, state.device_sessions_busy,
                              [](ChatPreview& view, ViewContext& vcx) { load_sessions_list(view, true, vcx); }, cx));
  }
  return quirn::AnyElement(std::move(page));
}

}  // namespace veska::desktop::chat_preview::settings
