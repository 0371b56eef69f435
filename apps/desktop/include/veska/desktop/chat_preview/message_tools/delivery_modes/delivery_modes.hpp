#pragma once

/// Delivery modes on the root view: the send-mode menu, scheduled sending and
/// the scheduled queue page, and the drafts' saving, restoring and
/// synchronisation. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/client_core/drafts/drafts.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_records.hpp"

namespace veska::desktop::chat_preview {

/// What one draft upload carried, for its result.
struct DraftUploadCapture {
  std::string key;
  std::int64_t updated_at_ms = 0;
  /// The upload sent an emptied draft.
  bool clearing = false;
  client_core::session::AccountKey account;
  std::uint64_t epoch = 0;
};

/// A draft upload's result: settles what the service holds, drops a
/// cleared draft once the service has it, stops uploads to a server
/// without drafts and marks the drafts area stale after a transient failure.
void on_draft_uploaded(ChatPreview& view, const DraftUploadCapture& upload,
                       std::expected<void, client_core::ClientError> result, ViewContext& cx);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_tools::delivery_modes {

/// Scheduled sending for one session: the count and list generations, the
/// mode list's focus and the unconfirmed scheduling requests.
struct ScheduleTools {
  /// Moved on by every list and count request (a list request moves both,
  /// a row action the list's): only an answer of the current value applies.
  std::uint64_t scheduled_count_generation = 0;
  std::uint64_t scheduled_list_generation = 0;
  std::optional<quirn::FocusHandle> delivery_menu_focus;
  /// Chat index → its last unconfirmed scheduling request.
  std::map<std::size_t, PendingSchedule> pending_schedules;
};

/// The drafts' synchronisation with the server for the view's life: what the
/// server holds, the pending uploads and the accounts' sync marks.
struct DraftSyncState {
  /// Keys whose current record the service is known to hold.
  std::set<std::string> drafts_on_server;
  /// The waiting or running upload of each key; dropping one cancels it.
  std::map<std::string, quirn::Task<void>> draft_uploads;
  /// Accounts whose server refused drafts (404, 405, 501) this session.
  std::vector<client_core::session::AccountKey> drafts_unsupported_accounts;
  /// Accounts whose drafts list is being fetched; of those, the ones a
  /// forced synchronisation asked for meanwhile; when each fetch started.
  std::vector<client_core::session::AccountKey> drafts_sync_in_flight;
  std::vector<client_core::session::AccountKey> drafts_resync_requested;
  std::vector<std::pair<client_core::session::AccountKey, quirn::Instant>> drafts_last_sync;
};

/// What a scheduling answer is applied with.
struct ScheduleCapture {
  std::size_t chat = 0;
  client_core::session::AccountKey key;
  ChatTarget target;
  client_core::message_actions::ScheduleTime when;
  std::optional<quirn::Entity<ui::TextInput>> source;
  bool with_attachments = false;
  std::string sent_text;
};

/// What a list, count or row answer is applied with: the chat and its
/// server context, the generation it was asked under and the page instance.
struct ScheduledCapture {
  std::size_t chat = 0;
  client_core::session::AccountKey key = {};
  ChatTarget target = {};
  std::uint64_t generation = 0;
  std::optional<quirn::FocusId> page = std::nullopt;
  protocol::Uuid message = {};
};

/// What a save answer is applied with: the edit input saved and its text.
struct ScheduledSaveCapture {
  std::size_t chat = 0;
  client_core::session::AccountKey key = {};
  ChatTarget target = {};
  quirn::EntityId input = {};
  std::string sent_text = {};
};

// --- Delivery menu ---
/// Whether a send mode may be chosen now for `chat` (from the attachment
/// dialog with `with_attachments`): the selected chat, no scheduling of it
/// and no room send in flight, and something to send in an idle input.
[[nodiscard]] bool can_choose_delivery_mode(const ChatPreview& view, std::size_t chat, bool with_attachments,
                                            ViewContext& cx);
/// Closes the send-mode menu (a scheduling dialog with its inputs) and
/// gives the focus back: the attachment caption, else the composer.
/// False when it was closed.
bool close_delivery_menu(ChatPreview& view, ViewContext& cx);
/// The mode (and its value) an Enter in chat `chat`'s composer sends with:
/// the chat's pending choice while a mode may be chosen and no scheduled
/// edit of the chat is open, else the ordinary mode 2.
[[nodiscard]] std::pair<std::uint8_t, std::int64_t> composer_send_mode(const ChatPreview& view, std::size_t chat,
                                                                       ViewContext& cx);
/// A mode row's click: submits chat `chat` in `mode` when a mode may still be chosen.
void choose_delivery_mode(ChatPreview& view, std::size_t chat, bool with_attachments, std::uint8_t mode,
                          ViewContext& cx);
/// A scheduling dialog for `chat`, starting at the stored schedule (kind
/// and Unix milliseconds) or at now + 300 s for a new one.
[[nodiscard]] ScheduleForm new_schedule_form(ChatPreview& view, std::size_t chat, bool with_attachments,
                                             ScheduleKind kind, std::int64_t value_ms, ViewContext& cx);
/// `deliver-later`: the mode list becomes a new scheduling dialog.
void open_schedule_form(ChatPreview& view, std::size_t chat, bool with_attachments, ViewContext& cx);
/// The dialog's tab switch: tab 1 is "Когда в сети"; the error goes.
void select_schedule_tab(ChatPreview& view, std::uint8_t tab, ViewContext& cx);
/// `delivery-calendar`: hides the calendar, or shows the typed date's
/// month (today's when the date does not parse).
void toggle_schedule_calendar(ChatPreview& view, ViewContext& cx);
/// `delivery-prev-month` / `delivery-next-month`: one month back or on.
void shift_schedule_month(ChatPreview& view, int direction, ViewContext& cx);
/// A calendar day's click: the date input shows it, the calendar hides,
/// the error goes and the time input takes the focus.
void pick_schedule_day(ChatPreview& view, std::chrono::year_month_day day, ViewContext& cx);
/// `apply-scheduled-date`: reads the time (or when-online) and changes a
/// scheduled edit's time, schedules the page's text, or sends the chat's
/// message; an unusable time keeps the dialog open with its error.
void apply_schedule_form(ChatPreview& view, ViewContext& cx);
/// Schedules `message` for chat `chat` at `when`: one request per chat at
/// a time, the client id kept for a repeat of the same request. `source`
/// is the input emptied on success (none: the chat's composer).
void start_schedule_request(ChatPreview& view, std::size_t chat, ChatTarget target,
                            client_core::dm::OutgoingMessage message, client_core::message_actions::ScheduleTime when,
                            std::optional<quirn::Entity<ui::TextInput>> source, ViewContext& cx);
/// The answer of a scheduling request.
void on_message_scheduled(ChatPreview& view, ScheduleCapture capture,
                          std::expected<void, client_core::ClientError> result, ViewContext& cx);
void open_delivery_menu(ChatPreview& view, std::size_t chat, std::uint8_t trigger, quirn::Point anchor,
                        std::string trigger_element, ViewContext& cx);
void schedule_message(ChatPreview& view, std::size_t chat, ChatTarget target, client_core::dm::OutgoingMessage message,
                      std::uint8_t mode, std::int64_t schedule, ViewContext& cx);

// --- Scheduled queue ---
void refresh_scheduled_count(ChatPreview& view, ViewContext& cx);
/// Opens chat `chat`'s scheduled queue page (online, the selected chat,
/// its server with delivery modes): its composer made once, a new page
/// instance, the send-mode menu closed, the list loading.
void open_scheduled_queue(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `back-from-scheduled` and Escape: the page goes, the composer takes the focus.
void close_scheduled_queue(ChatPreview& view, ViewContext& cx);
/// `cancel-scheduled-edit` and Escape: drops chat `chat`'s edit unless it saves.
void cancel_scheduled_edit(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The chat's edit while the page shows the chat (Escape's choice).
[[nodiscard]] const ScheduledEdit* scheduled_edit_for(const ChatPreview& view, std::size_t chat);
/// The list or the count of chat `chat`, unthrottled: a list reload while
/// the page shows the chat, else a count request.
void request_scheduled_count(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Requests the list of the page's chat `chat` (not while a row acts).
void load_scheduled_list(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The list answer: the page's rows and the chat's count (an equal list
/// renders nothing anew), or the page's error with the area stale.
void on_scheduled_list_loaded(
    ChatPreview& view, ScheduledCapture capture,
    std::expected<std::vector<client_core::message_actions::ScheduledMessage>, client_core::ClientError> result,
    ViewContext& cx);
/// `scheduled-edit` of a row: fetches message `message` of chat `chat` for editing.
void start_scheduled_edit(ChatPreview& view, std::size_t chat, protocol::Uuid message, ViewContext& cx);
/// The edit fetch's answer: the edit opens with its own input focused.
void on_scheduled_edit_fetched(
    ChatPreview& view, ScheduledCapture capture,
    std::expected<client_core::message_actions::EditSchedule, client_core::ClientError> result, ViewContext& cx);
/// `scheduled-remove` of a row: withdraws message `message` of chat `chat`.
void cancel_scheduled_message(ChatPreview& view, std::size_t chat, protocol::Uuid message, ViewContext& cx);
/// The cancel's answer: the row goes (or the page's error), the list reloads.
void on_scheduled_cancelled(ChatPreview& view, ScheduledCapture capture,
                            std::expected<void, client_core::ClientError> result, ViewContext& cx);
/// `edit-scheduled-time`: the scheduling dialog on the edit's time.
void edit_scheduled_time(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Enter or the save button of chat `chat`'s edit input: saves the edit.
void save_scheduled_edit(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The save's answer: an unchanged edit ends and the list reloads; a
/// failure stays under the edit input.
void on_scheduled_edit_saved(ChatPreview& view, ScheduledSaveCapture capture,
                             std::expected<void, client_core::ClientError> result, ViewContext& cx);
/// Enter in the page's composer: the scheduling dialog for its text.
void submit_scheduled_compose(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The scheduling dialog applied to the edit (its time) or to the page's
/// composer text (scheduled with the composer as source).
void apply_scheduled_edit_time(ChatPreview& view, std::size_t chat,
                               const client_core::message_actions::ScheduleTime& when, ViewContext& cx);
void schedule_queue_text(ChatPreview& view, std::size_t chat, const client_core::message_actions::ScheduleTime& when,
                         ViewContext& cx);
/// The number of scheduled messages of a chat: kept when it answers the
/// newest request (notifying only on a change); a failure marks the area stale.
void on_scheduled_count_loaded(ChatPreview& view, ScheduledCapture capture,
                               std::expected<std::uint16_t, client_core::ClientError> result, ViewContext& cx);

// --- Scheduled queue view ---
/// The page of chat `chat` in place of its conversation pane; none unless
/// signed in with the page open for the chat.
[[nodiscard]] std::optional<quirn::AnyElement> scheduled_queue_page(ChatPreview& view, std::size_t chat,
                                                                    quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::delivery_modes
