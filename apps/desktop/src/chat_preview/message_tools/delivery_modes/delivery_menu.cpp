// The send-mode menu's state and operations: whether a mode may be chosen,
// opening and closing the menu, the scheduling dialog (its start, tab,
// calendar and apply paths) and the scheduling request with its answer.
// Everything runs on the interface thread inside the root view.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/calendar.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using ServerMessage = client_core::dm::OutgoingMessage;
using client_core::message_actions::ScheduleTime;

// Shown on the input after a failed request; the typed text is left in place in that case, as the
// wording promises.
constexpr std::string_view k_schedule_failed = "Не удалось отложить сообщение. Черновик сохранён.";
constexpr std::string_view k_attachment_time_passed =
    "Время отправки вложения прошло. Выберите новое время в меню отправки.";

/// An input's operations outside a frame (no window, no focus).
ui::InputWindow no_window() { return ui::InputWindow{}; }

quirn::Entity<ui::TextInput> new_form_input(ViewContext& cx, std::string id, std::string label,
                                            std::string placeholder, std::size_t limit, std::string_view text) {
  // The outer arguments are moved inside the builder, so this relies on the builder running once,
  // during the call, while the captured references are alive.
  return cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::with_value(std::move(id), std::move(label), std::move(placeholder), false, limit, text);
  });
}

// --- Stand-ins of features built elsewhere (the lead joins them) ---

/// The attachment dialog holds files of `chat` and its caption is idle (no
/// input-method composition running).
bool attach_dialog_caption_idle(const ChatPreview& view, std::size_t chat, ViewContext& cx) {
  const std::optional<AttachModal>& modal = view.message_tools->attach_modal;
  // A dialog opened for another chat does not count, nor does one whose files have all been
  // removed.
  if (!modal || modal->chat != chat || modal->files.empty()) return false;
  return !cx.read(modal->caption_input).draft().marked();
}

}  // namespace

// The gate shared by drawing the rows, choosing a mode, opening the scheduling dialog and applying
// it. It is asked again at each of those steps because the text, the selected chat or the
// connection can change while the menu is open. The selected chat must match, and its index must
// still lie inside the chat list before it is used below.
bool message_tools::delivery_modes::can_choose_delivery_mode(const ChatPreview& view, std::size_t chat,
                                                             bool with_attachments, ViewContext& cx) {
  if (!view.message_tools || !view.online || view.selected_chat != chat || chat >= view.chats.size()) return false;
  // start_schedule_request puts the chat into this set and on_message_scheduled takes it out, so a
  // second send cannot start while a scheduling request awaits its answer.
  if (view.message_tools->scheduling_chats.contains(chat)) return false;
  if (const auto& room = view.chats[chat].room) {
    // One message of a room on its way at a time.
    if (room->community < view.communities.size() && room->room < view.communities[room->community].rooms.size() &&
        view.communities[room->community].rooms[room->room].send_in_flight) {
      return false;
    }
  }
  // With attachments the composer's own text does not matter: files in the dialog are enough, and
  // the caption may be empty.
  if (with_attachments) return attach_dialog_caption_idle(view, chat, cx);
  const auto found = view.message_tools->composer_states.find(chat);
  // A chat may have no composer state yet; the null pointer then stands for no override and no
  // pending attachments.
  const ConversationTools* tools = found == view.message_tools->composer_states.end() ? nullptr : &found->second;
  if (tools != nullptr && tools->override_input) return false;
  const auto input = active_composer_input(view, cx);
  if (!input) return false;
  const ui::TextInput& field = cx.read(*input);
  // An input-method composition still running: the input is not idle.
  if (field.draft().marked()) return false;
  if (!base::trim_white_space(field.text()).empty()) return true;
  // Blank text is still sendable when attachments are pending in the composer.
  return tools != nullptr && !tools->pending_attachments.empty();
}

// Opens the mode list for the selected chat. A non-zero trigger marks the list as opened for the
// attachment dialog, which later steers the gate, the send path and the rows shown. Having nothing
// to send does not stop it from opening; the rows are then drawn disabled.
void message_tools::delivery_modes::open_delivery_menu(ChatPreview& view, std::size_t chat, std::uint8_t trigger,
                                                       quirn::Point anchor, std::string, ViewContext& cx) {
  if (!view.message_tools || view.selected_chat != chat ||
      !message_tools::server::chat_server_supports_delivery_modes(view, chat))
    return;
  // The message menu and the send-mode menu are never open together.
  view.message_tools->chat_popup.reset();
  // The list and the scheduling form share one variant, so this also discards a form that was
  // open.
  view.message_tools->delivery_menu = DeliveryModeList{chat, anchor, trigger != 0};
  // The handle is made on first use and kept for later openings; render_mode_list tracks the same
  // handle, which is how the focus asked for below reaches the popup.
  if (!view.message_tools->schedules->delivery_menu_focus)
    view.message_tools->schedules->delivery_menu_focus = cx.app().focus_handle();
  view.pending_focus_handle = *view.message_tools->schedules->delivery_menu_focus;
  cx.notify();
}

// Closes either form of the menu, the list or the scheduling dialog, and answers whether anything
// was open. Focus returns to the caption when the attachment dialog is present, otherwise to the
// composer.
bool message_tools::delivery_modes::close_delivery_menu(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || std::holds_alternative<std::monostate>(view.message_tools->delivery_menu)) return false;
  // This destroys the stored list or form. A caller holding a pointer into it must copy what it
  // needs before calling.
  view.message_tools->delivery_menu = std::monostate{};
  if (view.message_tools->attach_modal) {
    view.pending_focus = view.message_tools->attach_modal->caption_input;
  } else {
    message_tools::composer::focus_composer(view, cx);
  }
  cx.notify();
  return true;
}

// Picks the mode and value for a plain composer send. The pending mode is used when the gate
// allows it and no scheduled message is being edited in this chat; every other case falls back to
// the ordinary pair.
std::pair<std::uint8_t, std::int64_t> message_tools::delivery_modes::composer_send_mode(const ChatPreview& view,
                                                                                        std::size_t chat,
                                                                                        ViewContext& cx) {
  constexpr std::pair<std::uint8_t, std::int64_t> k_ordinary{2, 0};
  if (!can_choose_delivery_mode(view, chat, false, cx)) return k_ordinary;
  if (view.message_tools->scheduled_edit_of(chat) != nullptr) return k_ordinary;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || !found->second.pending_send_mode) return k_ordinary;
  return {*found->second.pending_send_mode, found->second.pending_send_value};
}

// Carries out a row of the mode list. The value passed on is 0, since a moment in time comes from
// the scheduling dialog and not from here.
void message_tools::delivery_modes::choose_delivery_mode(ChatPreview& view, std::size_t chat, bool with_attachments,
                                                         std::uint8_t mode, ViewContext& cx) {
  // The row was enabled when it was drawn, but the click arrives later, so the gate is asked
  // again. A refusal leaves the menu open.
  if (!can_choose_delivery_mode(view, chat, with_attachments, cx)) return;
  (void)close_delivery_menu(view, cx);
  if (with_attachments) {
    message_tools::attachments::send_with_attachments(view, mode, 0, cx);
    // Closing the menu asked for focus on the caption, because the attachment dialog was still
    // present then. This replaces that request.
    message_tools::composer::focus_composer(view, cx);
    return;
  }
  submit_composer_at(view, chat, mode, 0, cx);
}

// Builds a form without showing it; the caller stores it in the menu variant. A kind other than
// None means the time of an existing scheduled message is being changed, and value_ms then
// supplies the starting value.
ScheduleForm message_tools::delivery_modes::new_schedule_form(ChatPreview& view, std::size_t chat,
                                                              bool with_attachments, ScheduleKind kind,
                                                              std::int64_t value_ms, ViewContext& cx) {
  const ScheduleFormStart start = schedule_form_start(*view.local_clock, kind, value_ms);
  ScheduleForm form;
  // The limits of 10 and 5 characters equal the lengths that parse_day_month_year and
  // parse_hour_minute demand.
  form.date_input = new_form_input(cx, "send-date", "Дата отправки", "ДД.ММ.ГГГГ", 10, start.date_text);
  form.time_input = new_form_input(cx, "send-time", "Время отправки", "ЧЧ:ММ", 5, start.time_text);
  form.chat = chat;
  form.focus = cx.app().focus_handle();
  form.with_attachments = with_attachments;
  form.editing_time = kind != ScheduleKind::None;
  // Tab 1 is the "when online" choice, the same numbering select_schedule_tab uses.
  form.when_online = start.tab == 1;
  return form;
}

void message_tools::delivery_modes::open_schedule_form(ChatPreview& view, std::size_t chat, bool with_attachments,
                                                       ViewContext& cx) {
  if (!view.message_tools || !can_choose_delivery_mode(view, chat, with_attachments, cx)) return;
  ScheduleForm form = new_schedule_form(view, chat, with_attachments, ScheduleKind::None, 0, cx);
  // Taken before the form is moved into the variant on the next line; afterwards the local form
  // must not be read.
  view.pending_focus = form.date_input;
  view.message_tools->delivery_menu = std::move(form);
  cx.notify();
}

// Tab 1 selects sending when the other side is online; other values select date and time. The
// inputs stay in the form, so typed text survives switching back and forth.
void message_tools::delivery_modes::select_schedule_tab(ChatPreview& view, std::uint8_t tab, ViewContext& cx) {
  if (!view.message_tools) return;
  auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
  if (form == nullptr) return;
  form->when_online = tab == 1;
  // The message came from the last attempt to apply and would be misleading under the other tab.
  form->error.reset();
  cx.notify();
}

void message_tools::delivery_modes::toggle_schedule_calendar(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
  if (form == nullptr) return;
  if (form->calendar_month) {
    form->calendar_month.reset();
  } else {
    // The calendar opens at the typed date if it is complete and valid, otherwise at today. If the
    // clock cannot tell today either, it stays closed.
    auto shown = parse_day_month_year(base::trim_white_space(cx.read(form->date_input).text()));
    if (!shown) shown = view.local_clock->today();
    // Stored as the first of the month. render_calendar compares it with the first of the current
    // month, and day 1 exists in every month, so shifting keeps it.
    if (shown) form->calendar_month = shown->year() / shown->month() / std::chrono::day(1);
  }
  cx.notify();
}

void message_tools::delivery_modes::shift_schedule_month(ChatPreview& view, int direction, ViewContext& cx) {
  if (!view.message_tools) return;
  auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
  if (form == nullptr || !form->calendar_month) return;
  // A negative direction goes back one month, anything else goes forward one, whatever its size.
  const auto moved = shift_calendar_month(*form->calendar_month, direction < 0 ? -1 : 1);
  // Past year 1 or 9999 there is no month to show, so the current one stays.
  if (!moved) return;
  form->calendar_month = *moved;
  cx.notify();
}

// Writes the picked day into the date field as text. The field remains the single source for
// apply_schedule_form, which reads it the same way whether the date was typed or picked.
void message_tools::delivery_modes::pick_schedule_day(ChatPreview& view, std::chrono::year_month_day day,
                                                      ViewContext& cx) {
  if (!view.message_tools) return;
  auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
  if (form == nullptr || !day.ok()) return;
  const std::string text = day_month_year_text(day);
  cx.update_entity(form->date_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.set_text(text, no_window(), icx);
  });
  form->calendar_month.reset();
  form->error.reset();
  // With the date settled, focus moves on to the time field.
  view.pending_focus = form->time_input;
  cx.notify();
}

// Reads the form and hands the result to one of four paths: changing the time of a scheduled
// message, scheduling text from the queue page, sending the attachment dialog, or sending the
// composer. Without a session nothing happens and the dialog stays open.
void message_tools::delivery_modes::apply_schedule_form(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.online || view.online->session == nullptr) return;
  auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
  if (form == nullptr) return;
  // Starts as "when online", which needs no instant; the date path below replaces both values.
  std::uint8_t mode = k_delivery_when_online;
  std::int64_t instant = 0;
  if (!form->when_online) {
    const auto read =
        read_schedule_instant(*view.local_clock, cx.read(form->date_input).text(), cx.read(form->time_input).text());
    if (!read) {
      // The form stays open with its text, so the user can correct it.
      form->error = k_schedule_form_error;
      cx.notify();
      return;
    }
    mode = k_delivery_at;
    instant = *read;
  }
  // Copied out of the form, since the paths below may close the menu and destroy it.
  const std::size_t chat = form->chat;
  const ScheduleTime when = mode == k_delivery_at ? ScheduleTime::at(instant) : ScheduleTime::when_online();
  if (form->editing_time) {
    apply_scheduled_edit_time(view, chat, when, cx);
    (void)close_delivery_menu(view, cx);
    return;
  }
  // The menu is not closed here; schedule_queue_text takes over from this point.
  if (form->from_queue) {
    schedule_queue_text(view, chat, when, cx);
    return;
  }
  // Copied before close_delivery_menu, after which form points at a destroyed object.
  const bool with_attachments = form->with_attachments;
  // The draft may have changed while the dialog was open. The edit and queue paths returned above
  // because they do not send what this gate examines. On refusal the dialog stays open.
  if (!can_choose_delivery_mode(view, chat, with_attachments, cx)) return;
  (void)close_delivery_menu(view, cx);
  if (with_attachments) {
    message_tools::attachments::send_with_attachments(view, mode, instant, cx);
    message_tools::composer::focus_composer(view, cx);
    return;
  }
  submit_composer_at(view, chat, mode, instant, cx);
}

// The entry for messages from the composer: it passes no source input, which on_message_scheduled
// reads as the chat's own composer. The schedule value counts only for k_delivery_at; other modes
// become "when online".
void message_tools::delivery_modes::schedule_message(ChatPreview& view, std::size_t chat, ChatTarget target,
                                                     ServerMessage message, std::uint8_t mode, std::int64_t schedule,
                                                     ViewContext& cx) {
  const ScheduleTime when = mode == k_delivery_at ? ScheduleTime::at(schedule) : ScheduleTime::when_online();
  start_schedule_request(view, chat, std::move(target), std::move(message), when, std::nullopt, cx);
}

// Starts one scheduling request for the chat. It records the request and what was sent, so that
// on_message_scheduled can later clear the right input or let an identical attempt reuse the same
// client id.
void message_tools::delivery_modes::start_schedule_request(ChatPreview& root_view, std::size_t chat, ChatTarget target,
                                                           ServerMessage message, ScheduleTime when,
                                                           std::optional<quirn::Entity<ui::TextInput>> source,
                                                           ViewContext& cx) {
  if (!root_view.message_tools) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  // The chat index alone does not identify a conversation. If its target is no longer the one the
  // message was prepared for, nothing is sent.
  if (!context || context->target != target) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  // The insert both tests and marks the chat. It comes after the checks that can refuse, because a
  // return after it would leave the chat marked with no answer coming to clear it.
  if (!root_view.message_tools->scheduling_chats.insert(chat).second) return;
  protocol::Uuid client_id;
  // A failed request leaves its entry here. Repeating it with the same time and message sends the
  // same client id, so both attempts carry one identity; a change to either gets a new id.
  const auto stored = root_view.message_tools->schedules->pending_schedules.find(chat);
  if (stored != root_view.message_tools->schedules->pending_schedules.end() &&
      same_scheduled_request(stored->second.when, stored->second.message, when, message)) {
    client_id = stored->second.client_id;
  } else {
    client_id = client_core::message_actions::random_uuid();
  }
  // Takes a copy, because the message is moved into the request further down.
  root_view.message_tools->schedules->pending_schedules[chat] = PendingSchedule{when, message, client_id};
  // Built before the request, while the message and the server context are still whole; both are
  // partly or fully moved from in the call below. The content is kept to compare with the input
  // when the answer arrives.
  ScheduleCapture capture{chat,  context->session->account_key(), context->target, when, std::move(source),
                          !message.attachments.empty(), message.content};
  spawn_background(
      root_view, cx,
      client_core::message_actions::schedule_message(std::move(context->http), *context->session, std::move(*thread),
                                                     client_id, when, std::move(message)),
      [capture = std::move(capture)](ChatPreview& view, std::expected<void, ClientError> result,
                                     ViewContext& vcx) mutable {
        on_message_scheduled(view, std::move(capture), std::move(result), vcx);
      });
  cx.notify();
}

// Handles the answer to start_schedule_request. Success clears what was sent from the input it
// came from and refreshes the queue count. Failure keeps the text and the stored request and puts
// an error on that input.
void message_tools::delivery_modes::on_message_scheduled(ChatPreview& view, ScheduleCapture capture,
                                                         std::expected<void, ClientError> result, ViewContext& cx) {
  if (!view.message_tools) return;
  // An authorisation error that ends the session is dealt with there, and nothing of this chat is
  // touched afterwards.
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  // Released before the context check: left set, the chat could not
  // schedule again for the rest of the session.
  view.message_tools->scheduling_chats.erase(capture.chat);
  // The account or the chat's target may have changed while the request ran; clearing or marking
  // an input now could hit another conversation's draft.
  if (!message_tools::server::chat_context_unchanged(view, capture.chat, capture.key, capture.target)) return;
  const std::size_t chat = capture.chat;
  // A source is the input of the queue page; without one the text came from the chat's composer.
  const quirn::Entity<ui::TextInput> input =
      capture.source ? *capture.source : message_tools::composer::chat_composer_input(view, chat);
  if (result) {
    // The stored request is the one answered: one request per chat runs.
    const auto sent = view.message_tools->schedules->pending_schedules.find(chat);
    if (sent != view.message_tools->schedules->pending_schedules.end()) {
      // Reply and attachments are copied because the erase below destroys the entry they live in.
      const std::optional<protocol::Uuid> reply = sent->second.message.reply_to;
      const std::vector<protocol::Uuid> attachments = sent->second.message.attachments;
      view.message_tools->schedules->pending_schedules.erase(sent);
      // The page's composer has no reply or attachments of its own.
      if (!capture.source)
        run_operation(view.direct_chats_operations->clear_sent_composer_parts, view, chat, reply, attachments, cx);
    }
    request_scheduled_count(view, chat, cx);
    // The sent text is trimmed unless it carries formatting: either form
    // of what was sent empties the input.
    clear_input_if_unchanged(cx.app(), input, capture.sent_text);
    clear_input_if_unchanged_trimmed(cx.app(), input, capture.sent_text);
    if (!capture.source) {
      // The hint belongs to the conversation, so it is skipped when the text was scheduled from
      // the queue page.
      message_tools::state::show_conversation_hint_text(
          view, chat, "В очереди · " + scheduled_time_text(*view.local_clock, capture.when), std::nullopt, cx);
    }
    cx.notify();
    return;
  }
  std::string_view text = k_schedule_failed;
  if (!capture.source && capture.with_attachments) {
    // A "when online" request holds no At value, so it keeps the general text.
    const auto* at = std::get_if<ScheduleTime::At>(&capture.when.value);
    // The instant itself already counts as passed. The text then asks for a new time, since
    // repeating the same request would still name a moment gone by.
    if (at != nullptr && unix_millis(view.local_clock->now()) >= at->at_ms) text = k_attachment_time_passed;
  }
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
    // The input draws this error itself, so it has to be notified separately from the view.
    field.set_error_text(std::string(text));
    icx.notify();
  });
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
