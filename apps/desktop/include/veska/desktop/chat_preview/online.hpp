#pragma once

/// The online controller of the root view: its network part `OnlineState`,
/// the one spawner through which the interface starts network work
/// (`spawn_background`) and the bridge that brings every result back to the
/// interface thread, and the start chain from the last origin to chat
/// synchronisation.
///
/// Every result comes back through one delivery step, run inside an update of
/// `ChatPreview`: a result of an ended session (the epoch moved on) is dropped
/// unseen, a task that ended without a result returns to the sign-in screen
/// with "Соединение прервалось. Войдите снова.", and only then does the
/// operation's own closure run.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/account/preferences.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/chat_sync/chat_versions.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/client_core/drafts/drafts.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/client_core/message_actions/room_preferences.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/communities/notification.hpp"
#include "veska/client_core/communities/notification_preference.hpp"
#include "veska/client_core/session/credential_store.hpp"
#include "veska/client_core/session/restore.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/connection/animated_emoji_rules.hpp"
#include "veska/desktop/chat_preview/account_files/store.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/chat_preview/calls/call_view_state.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/chat_rules/room_target.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/community_changes.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/communities/community_state.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"
#include "veska/desktop/chat_preview/emoji/picker_state.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/login_view.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/network_status/model.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/network_status/probes.hpp"
#include "veska/desktop/chat_preview/online/sign_in.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/message_list/message_row.hpp"
#include "veska/desktop/chat_preview/message_list/text_state.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_item.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_item.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/message_tools/presence.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/message_tools/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/reading/account_start.hpp"
#include "veska/desktop/chat_preview/reading/reading_requests.hpp"
#include "veska/desktop/chat_preview/reading/toasts.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::ui {
class TextInput;
struct MessageBubble;
struct MessageSelection;
struct SelectionEvent;
enum class TextInputEvent : std::uint8_t;
}  // namespace veska::ui

namespace veska::platform {
class SystemAnimations;
class DesktopIntegration;
}

namespace veska::desktop {
class MainWindowRecord;
}  // namespace veska::desktop

// Message actions (message_tools/actions.hpp, client_core's message_writes.hpp).
namespace veska::client_core::message_actions {
struct MessageAction;
}  // namespace veska::client_core::message_actions

namespace veska::desktop::chat_preview {

struct ChatPreview;
struct MessageActionCapture;
struct HistoryDeletionCapture;
enum class EmojiUse : std::uint8_t;
using ViewContext = quirn::Context<ChatPreview>;

/// Runs `step` inside an update of the view `delay` from now and hands back
/// its task (dropping it cancels it); a view released meanwhile runs nothing.
[[nodiscard]] quirn::Task<void> start_delayed_step(quirn::Duration delay,
                                                   std::function<void(ChatPreview&, ViewContext&)> step,
                                                   ViewContext& cx);

/// The message a failed background task leaves on the sign-in screen.
inline constexpr std::string_view k_connection_lost_text = "Соединение прервалось. Войдите снова.";
/// The notice shown while the client waits to bind again.
inline constexpr std::string_view k_reconnect_notice = "Не удалось подтвердить сеанс. Повторим подключение…";

/// The nine installation features the binding reads from the capabilities.
struct InstallationFeatures {
  bool self_service = false;
  bool guided_entry = false;
  bool direct_calls = false;
  bool direct_call_privacy = false;
  bool voice_message_privacy = false;
  bool profile_details = false;
  bool profile_servers = false;
  bool security_confirmation = false;
  bool inactivity_deletion = false;
  friend bool operator==(const InstallationFeatures&, const InstallationFeatures&) = default;
};

/// Where the bound installation keeps its saved sign-in and its local files.
struct BoundInstallation {
  /// "Veska/session/v1/" followed by `session_key`: the credential's name.
  std::string session_target;
  std::filesystem::path installations_dir;
  /// 64 lower-case hexadecimal digits.
  std::string session_key;
  friend bool operator==(const BoundInstallation&, const BoundInstallation&) = default;
};

/// A set of server sessions (few: a linear search is the fastest).
class AccountKeySet {
 public:
  void insert(const client_core::session::AccountKey& key) {
    if (!contains(key)) m_keys.push_back(key);
  }
  [[nodiscard]] bool contains(const client_core::session::AccountKey& key) const;
  [[nodiscard]] std::size_t size() const { return m_keys.size(); }

 private:
  std::vector<client_core::session::AccountKey> m_keys;
};

/// Which server sessions announced which message features.
struct CapabilitySets {
  AccountKeySet batch_details;
  AccountKeySet scoped_search;
  AccountKeySet gif_material_search;
  AccountKeySet active_presence;
  AccountKeySet delivery_modes;
  AccountKeySet quote_offsets;
  AccountKeySet reading_state;
  AccountKeySet forwarding;
  AccountKeySet saved;
  AccountKeySet gif_catalog;
  AccountKeySet animated_emoji;
  AccountKeySet voice;
  AccountKeySet voice_privacy;
  AccountKeySet voice_opus;
  AccountKeySet link_preview_proxy;
  // --- The conversations panel: servers listing public communities ---
  AccountKeySet public_guilds;
};

// --- The composer operations' records (until the per-chat record grows them) ---

/// The three option bytes the attachment dialog was opened with.
struct AttachDialogOptions {
  std::uint8_t photo_only = 0;
  std::uint8_t as_document = 0;
  std::uint8_t add_to_dialog = 0;
  friend bool operator==(const AttachDialogOptions&, const AttachDialogOptions&) = default;
};

/// The message a composer answers: its server id (none for a message of the
/// local example), its position and the author and excerpt texts of the reply bar.
struct ReplyTarget {
  std::optional<protocol::Uuid> message_id;
  std::uint64_t position = 0;
  std::string author;
  std::string excerpt;
  friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

/// The fragment of the replied message a reply quotes, with its byte offset
/// in that message's text when known.
struct QuoteFragment {
  std::optional<std::uint64_t> start;
  std::string text;
  friend bool operator==(const QuoteFragment&, const QuoteFragment&) = default;
};

/// What the view keeps of one message beyond its row: the reply it answers,
/// the extras it went out with, its attachments and its state flags.
struct LoadedMessage {
  std::optional<ReplyTarget> reply_target;
  client_core::dm::MessageExtras extras;
  std::optional<AttachmentItem> first_attachment;
  std::vector<AttachmentItem> more_attachments;
  /// The link preview shown with the message belongs to its text.
  bool link_preview = false;
  // --- What the message details add (message_tools/server/message_details.cpp)
  // and what the message row reads (message_list/message_row.cpp) ---
  /// The quoted excerpt's byte offset in the answered message, when known.
  std::optional<std::uint64_t> quote_start;
  /// The forwarding notice the message came with.
  std::optional<client_core::message_actions::Forwarded> forwarded;
  /// A copy of the row's text while the message shows its link preview.
  std::optional<std::shared_ptr<const std::string>> link_text;
  /// Emoji text → its reaction (count, whether one is the user's own),
  /// walked in byte order of the emoji; emoji → the people shown.
  std::map<std::string, message_list::MessageReaction> reactions;
  std::map<std::string, std::vector<client_core::message_actions::ReactionActor>> reaction_people;
  bool edited = false;
  bool read = false;
  bool link_preview_suppressed = false;
  bool forwarding_notice = false;
  bool legacy_saved_media = false;
  /// The message is drawn as a centred caption pill and nothing else.
  bool centred_caption = false;
};

// --- The composer surface (message_tools/composer/composer_surface.cpp) ---
/// A voice message being recorded, as the recording bar draws it: its chat,
/// its start, whether it is locked (goes on without holding) and the
/// recorder's newest levels (0 to 1, newest last). The recorder writes it;
/// until the recorder exists only tests do.
struct ComposerRecording {
  std::size_t chat = 0;
  quirn::Instant started_at{};
  bool locked = false;
  std::vector<float> levels;
};

/// The peer panel's pop-up menu: one of its two kinds, at an anchor point.
struct PeerPanelPopup {
  std::uint8_t kind = 0;
  quirn::Point anchor;
};

/// The activity settings page's search over games and programs: its field and
/// the scroll of the program list the field filters.
struct ActivityProgramSearch {
  quirn::Entity<ui::TextInput> input;
  quirn::ScrollHandle program_list;
  quirn::Subscription subscription;
};

/// The peer panel's sub-view listing the servers the user shares with the person.
inline constexpr std::uint8_t k_peer_common_servers_view = 1;

/// The peer panel of a direct conversation while it is open.
struct PeerPanel {
  std::size_t chat = 0;
  std::optional<PeerPanelPopup> popup;
  /// The person's profile; none until its load answers.
  std::optional<client_core::account::PeerProfile> profile;
  /// 0 the main view; other values one of its sub-views.
  std::uint8_t sub_view = 0;
  quirn::ScrollHandle scroll;
  /// The panel's next render moves the keyboard focus to the panel.
  bool focus_pending = false;
};

// --- Conversation hints (message_tools/state/conversation_hints.cpp) ---
/// A hint's fixed text: only a literal converts to it.
struct HintText {
  consteval HintText(const char* literal) : text(literal) {}  // NOLINT: a literal converts implicitly
  std::string_view text;
};
/// The value a hint carries: a text (a saved file's path) and one word.
struct HintValue {
  std::string text;
  std::uint64_t word = 0;
  friend bool operator==(const HintValue&, const HintValue&) = default;
};

// --- Sending through the server (message_tools/server/send_message.cpp,
// message_tools/composer/message_edit.cpp) ---
/// An open edit of a sent message, in the edit input that stands in for the
/// chat's composer.
struct MessageEditState {
  /// The message being edited (its position) and its server id.
  std::uint64_t position = 0;
  protocol::Uuid message_id{};
  /// The edit text the edit started with: saving compares against it.
  std::string original_text;
  /// The extras the loaded message had (absent when it had none or is not loaded).
  std::optional<client_core::dm::MessageExtras> extras;
  /// The message was shown without a link preview (or is not loaded);
  /// otherwise `preview_link` holds the first link of its text.
  bool shown_without_preview = true;
  std::optional<std::string> preview_link;
  /// 0 files, 1 pictures (every current attachment is inline), 2 text only.
  std::uint8_t attachment_kind = 2;
  std::vector<AttachmentItem> current_attachments;
  /// Absent until replacement files were applied: these replace the current ones.
  std::optional<std::vector<AttachmentItem>> replacement_attachments;
  /// The pending replacement dialog or preparation; nil: none.
  protocol::Uuid replacement_request{};
  /// "edit-message-" and the position.
  quirn::Entity<ui::TextInput> input;
  // --- The composer surface (message_tools/composer/composer_surface.cpp) ---
  /// The link the edit composer's card shows, chosen with the next-link
  /// button, and the link whose card the user dismissed while editing.
  std::optional<std::string> chosen_link;
  std::optional<std::string> dismissed_link;
};
/// Where the upload of one attachment stands; a finished one since when
/// (the network runtime's monotonic clock).
struct UploadMark {
  enum class Status : std::uint8_t { Running, Failed, Finished };
  Status status = Status::Running;
  runtime::Clock::SteadyTime finished_at{};
  friend bool operator==(const UploadMark&, const UploadMark&) = default;
};
/// An upload mark's key: the attachment id and the job's inline flag.
using UploadMarkKey = std::pair<protocol::Uuid, bool>;
/// A held send's key: the chat index and the delivery mode.
using HeldSendKey = std::pair<std::uint64_t, std::uint64_t>;

/// An open edit of a scheduled message: the time it will be saved with, its
/// id, its own input `scheduled-edit-<id>` with the subscription of its
/// events, and whether its save runs (then it can neither close nor change
/// its time).
struct ScheduledEdit {
  client_core::message_actions::ScheduleTime when = client_core::message_actions::ScheduleTime::when_online();
  protocol::Uuid id = {};
  quirn::Entity<ui::TextInput> input = {};
  std::optional<quirn::Subscription> subscription = std::nullopt;
  bool saving = false;
};
/// The open scheduled queue page of one chat. Its focus handle is the
/// page instance's identity: answers asked for by an earlier instance are
/// dropped.
struct ScheduledQueue {
  std::vector<client_core::message_actions::ScheduledMessage> messages = {};
  quirn::FocusHandle focus;
  std::size_t chat = 0;
  std::optional<std::string_view> error = std::nullopt;
  /// A row's edit fetch or cancel runs.
  bool busy = false;
  /// A list request runs; a list answer came for this instance.
  bool loading = false;
  bool loaded = false;
};

/// The per-chat state of a composer: its error and hint, the message being
/// edited or answered, and the attachments waiting to be sent.
struct ConversationTools {
  /// An owned text: an action's error may carry the server's own words.
  std::optional<std::string> error;
  /// Moves on with every error shown; a hiding timer of an older one finds
  /// a newer value and leaves the line alone.
  std::uint64_t error_generation = 0;
  std::optional<std::string> hint;
  std::uint64_t hint_generation = 0;
  // --- Conversation hints (message_tools/state/conversation_hints.cpp) ---
  /// What a hint carries besides its text (a saved file's path and a word):
  /// it goes with the hint.
  std::optional<HintValue> hint_value;
  std::optional<std::uint64_t> edit_target;
  std::optional<ReplyTarget> reply_target;
  std::vector<AttachmentItem> pending_attachments;
  bool uploading = false;
  /// The edit input of a sent message: the chat's composer while it is set.
  std::optional<quirn::Entity<ui::TextInput>> override_input;
  std::optional<QuoteFragment> quote;
  /// The link whose preview the composer shows.
  std::optional<std::string> preview_link;
  /// The scheduled queue page's composer `scheduled-compose-<chat>`, made
  /// when the page first opens for the chat and kept (its text survives a
  /// reopening), with the subscription of its Enter.
  std::optional<quirn::Entity<ui::TextInput>> queue_input;
  std::optional<quirn::Subscription> queue_subscription;
  /// The scheduled message of this chat under edit (none: no edit).
  std::optional<ScheduledEdit> scheduled_edit;
  // --- Sending through the server (message_tools/server/send_message.cpp) ---
  std::optional<MessageEditState> edit_state;
  /// Non-nil while files are being picked or prepared for the composer.
  protocol::Uuid attachment_request{};
  /// Non-nil while a voice message is being recorded in the chat.
  protocol::Uuid voice_recording{};
  /// The delivery choice of the running attachment send (mode absent: normal).
  std::optional<std::uint8_t> upload_delivery_mode;
  std::int64_t upload_schedule_value = 0;
  /// The send mode chosen ahead for the chat's next Enter, with its value
  /// (Unix milliseconds for a scheduled mode); used up by that send.
  std::optional<std::uint8_t> pending_send_mode;
  std::int64_t pending_send_value = 0;
  /// What the upload reports said of each attachment; read by the 600 s rule.
  std::map<UploadMarkKey, UploadMark> upload_marks;
  // --- The composer surface (message_tools/composer/composer_surface.cpp) ---
  /// The link whose card the user dismissed; it hides the card only while
  /// the text still previews that very link.
  std::optional<std::string> dismissed_link;
  /// Set while the chat's last recorded voice message is still processed.
  bool voice_processing = false;
};

// --- Conversation activity (chat sync on the interface) ---

/// The live state of one chat, as the last activity page told: who types,
/// whether the direct peer counts as active, how far the peers have read and
/// the direct peer's last-seen value. Readers compare the deadlines with the
/// current instant; nothing removes a record but its replacement.
struct ChatActivity {
  /// Some peer other than the user reported a read-through position.
  bool read_through_known = false;
  /// The largest read-through position among those peers.
  std::int64_t peers_read_through = 0;
  std::vector<std::shared_ptr<const std::string>> typing_names = {};
  std::optional<client_core::dm::LastSeen> last_seen = {};
  /// The direct peer counts as active until then.
  std::optional<quirn::Instant> active_until = {};
  /// The typing names hold until then; set exactly when there are names.
  std::optional<quirn::Instant> typing_until = {};
};

/// The voice-message policy of the open direct conversation, as the last
/// chat-sync update told it.
struct VoicePolicyRecord {
  client_core::session::AccountKey account;
  client_core::message_actions::ForwardThread thread;
  bool pending = false;
  std::optional<bool> voice_blocked;
};


/// The message tools' state block of the chat screen: its search inputs,
/// caches, per-message and per-conversation state. Made with the root view
/// and replaced by a fresh one when the session ends.
/// The pages of the send-mode menu: closed, its main page "Способ
/// отправки", the delivery calendar `delivery-calendar` and the
/// scheduled-date dialog `scheduled-date-dialog`.
enum class SendModePage : std::uint8_t { Closed, Main, DeliveryCalendar, ScheduledDateDialog };

/// The kinds of the one floating popup of the chat view, in the order of
/// their codes.
enum class ChatPopupKind : std::uint8_t {
  ChatActions,
  MessageMenu,
  PinConfirm,
  EmojiPanel,
  ReactionDetails,
  DeleteConversation,
  AttachmentActions,
};

/// The chat view's one small floating panel, tied to a chat of the list.
/// `key_a` is the message for the message kinds (for the emoji panel bit 0
/// tells the reaction picker (1) from the composer popover (0)); `key_b` is
/// the attachment number, the reaction picker's message, or the pin
/// confirmation's flags in bits 0 and 8. `flag` is passed to the message
/// menu only; `anchor` is in window coordinates.
struct ChatPopup {
  ChatPopupKind kind = ChatPopupKind::ChatActions;
  std::size_t chat = 0;
  std::uint64_t key_a = 0;
  std::uint64_t key_b = 0;
  bool flag = false;
  quirn::Point anchor{};
};

// --- Message text selection (message_list/text_selection.cpp) ---
/// Where the user's text selection inside one message stands.
enum class TextSelectionState : std::uint8_t { Selected = 0, Dragging = 1, None = 2 };
/// The user's text selection: message `message` (its position) of chat
/// `chat`, from byte offset `anchor` (where it started) to `head` (where it
/// ends now, possibly before the anchor).
struct MessageTextSelection {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::size_t anchor = 0;
  std::size_t head = 0;
  TextSelectionState state = TextSelectionState::None;
  friend bool operator==(const MessageTextSelection&, const MessageTextSelection&) = default;
};

// --- The message menu, the delete confirmation and the pin dialog
// (message_tools/menus/message_menu.cpp, delete_confirmation.cpp, pin_dialog.cpp) ---

/// What a row of the message menu does; the order is the menu's.
enum class MessageMenuAction : std::uint8_t {
  Reply,
  ReplyWithQuote,
  Edit,
  Pin,
  Unpin,
  Separator,
  CopyText,
  Forward,
  SaveToFavourites,
  ToggleUnread,
  SaveAttachment,
  SaveGif,
  ReportGif,
  Delete,
};

/// One row of the message menu: its label (also its element id) and icon;
/// the scope of a pin row, the attachment of the file rows.
struct MessageMenuRow {
  MessageMenuAction action = MessageMenuAction::Separator;
  std::string label;
  std::string_view icon;
  std::uint8_t pin_scope = 0;
  std::size_t attachment = 0;
  /// The file row saves as a picture or video ("Сохранить как…").
  bool visual = false;
  friend bool operator==(const MessageMenuRow&, const MessageMenuRow&) = default;
};

/// One pin choice of a message: its server id, the scope (0 for me, 1 for
/// everyone) and whether it is not pinned in that scope yet.
struct PinOption {
  protocol::Uuid message;
  std::uint8_t scope = 0;
  bool not_pinned = true;
  friend bool operator==(const PinOption&, const PinOption&) = default;
};

/// The delete confirmation's slot: closed while `available` is 2.
struct DeleteConfirmation {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  /// The server id the message had when the card opened (nil in the local
  /// example): a confirmation deletes only that same message.
  protocol::Uuid server_id{};
  std::uint8_t available = 2;
  std::uint8_t checked = 0;
  [[nodiscard]] bool open() const { return available != 2; }
};

// --- Delivery modes and scheduled sending (message_tools/delivery_modes) ---

/// The send-mode menu's mode list: the chat it was opened for, the anchor
/// (window coordinates) and whether it came from the attachment dialog.
struct DeliveryModeList {
  std::size_t chat = 0;
  quirn::Point anchor;
  bool with_attachments = false;
};
/// The send-mode menu's scheduling dialog.
struct ScheduleForm {
  /// `send-date` ("ДД.ММ.ГГГГ", 10 characters) and `send-time` ("ЧЧ:ММ", 5).
  quirn::Entity<ui::TextInput> date_input;
  quirn::Entity<ui::TextInput> time_input;
  /// The error under the fields ("Выберите дату и время в будущем.").
  std::optional<std::string_view> error;
  std::size_t chat = 0;
  /// The dialog's own focus handle (set whenever the form is made).
  std::optional<quirn::FocusHandle> focus;
  /// The first day of the month the calendar shows; none: hidden.
  std::optional<std::chrono::year_month_day> calendar_month;
  bool with_attachments = false;
  /// The dialog changes a scheduled edit's time instead of sending.
  bool editing_time = false;
  /// The dialog schedules the scheduled page's own composer text.
  bool from_queue = false;
  /// Tab 1 "Когда в сети" instead of tab 0 "Дата и время".
  bool when_online = false;
};
/// The send-mode menu: closed, the mode list, or the scheduling dialog.
using DeliveryMenu = std::variant<std::monostate, DeliveryModeList, ScheduleForm>;
/// The last scheduling request of a chat not yet confirmed: a repeat of the
/// same message reuses its client id, so the server sees one message.
struct PendingSchedule {
  client_core::message_actions::ScheduleTime when;
  client_core::dm::OutgoingMessage message;
  protocol::Uuid client_id;
};

// --- Message links, saved messages and who reacted (message_tools/forwarding/
// message_links.cpp, saved_messages.cpp, reaction_people.cpp) ---
/// Where an opened message link came from, as two words: (1, 0) the reaction
/// feed, (2, 0) the message tools' pending open request; any other value
/// opens the link plainly.
struct LinkOrigin {
  std::uint64_t kind = 0;
  std::uint64_t word = 0;
  friend bool operator==(const LinkOrigin&, const LinkOrigin&) = default;
};
inline constexpr LinkOrigin k_reaction_feed_link{1, 0};
inline constexpr LinkOrigin k_pending_open_link{2, 0};
/// What a linked message's fetch captured when it started.
struct LinkedMessageRequest {
  std::uint64_t session_epoch = 0;
  std::uint64_t selection_generation = 0;
  /// The session the fetch went to.
  client_core::session::AccountKey server;
  LinkOrigin origin;
  protocol::MessageLink target;
  /// A direct conversation's entry data: its chat opens when not listed.
  std::optional<client_core::dm::Conversation> conversation;
  /// The jump goes through the reading state.
  bool through_reading_state = false;
  /// The pending open request the fetch answers (origin (2, 0)).
  protocol::Uuid request{};
};
/// A fetched linked message: its position and, when the answer carried one,
/// the position its chat's history is read up to.
struct LinkedMessage {
  std::uint64_t position = 0;
  std::optional<std::uint64_t> read_to;
};
/// The message tools' pending open request of a link: its random id and
/// whether its message proved unavailable.
struct PendingLinkOpen {
  protocol::Uuid request{};
  bool failed = false;
};
/// The reaction whose people the chat popup lists: chat, message position,
/// emoji and the generation of its fetch (the names are in the view's
/// `reaction_people` list the popup draws).
struct ReactionPeopleQuery {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::string emoji;
  std::uint64_t generation = 0;
};

struct MessageTools {
  /// The four search inputs (`find-in-chat`, `history-author`,
  /// `emoji-search`, `docked-emoji-search`) subscribed to the root view.
  [[nodiscard]] static MessageTools create(ViewContext& cx);

  quirn::Entity<ui::TextInput> find_in_chat_input;
  quirn::Entity<ui::TextInput> history_author_input;
  quirn::Entity<ui::TextInput> emoji_search_input;
  quirn::Entity<ui::TextInput> docked_emoji_search_input;
  std::vector<quirn::Subscription> input_subscriptions;
  /// The 2 s timer of the profile card's copied user name; the card shows
  /// the name as copied while it is set.
  std::optional<quirn::Task<void>> copy_feedback_task;
  /// The chat the history search is open for (none: closed).
  std::optional<std::size_t> history_search_chat;
  std::optional<ServerHistorySearch> server_search;
  /// Only ever incremented: late answers of an older value are dropped.
  std::uint64_t details_generation = 0;
  std::uint64_t history_search_generation = 0;
  /// Chat index → the lookups asked for it.
  std::map<std::size_t, LookupEntry> lookups;
  std::set<MessageRef> message_marks;
  /// The open popup (none: closed) and the element to refocus when it closes.
  std::optional<ChatPopup> chat_popup;
  std::optional<quirn::FocusHandle> popup_return_focus;
  /// The focused element (a message row's column) to refocus instead, when
  /// the popup opened over an element without a focus handle.
  std::optional<quirn::GlobalElementId> popup_return_element;
  std::uint64_t animation_generation = 0;
  /// The emoji picker's grid scroll, hovered item and pending state.
  float emoji_grid_scroll = 0;
  std::optional<std::size_t> emoji_hover;
  bool emoji_pending = false;
  /// The focus handles of the message tools' panels.
  std::vector<quirn::FocusHandle> panel_focus;
  MediaViewerSlot viewer;
  /// The media viewer's window while one is open and remembered.
  std::optional<quirn::WindowId> media_viewer_window;
  /// The viewer window's opener is queued and has not run yet.
  bool media_viewer_opening = false;
  /// The waiting debounce of the message details (dropping it cancels it).
  std::optional<quirn::Task<void>> pending_details;
  /// The waiting start of the history search (dropping it cancels it).
  std::optional<quirn::Task<void>> pending_history_search;

  /// Drops everything kept for chat `chat`; closes what was open for it.
  void forget_chat(std::size_t chat);
  /// Closes the history search and the pending menus and dialogs of the
  /// shown conversation (the last answers of a search are dropped).
  void reset_conversation_state();
  /// The composer state of `chat`, made empty when missing.
  ConversationTools& conversation(std::size_t chat) { return composer_states[chat]; }
  /// The scheduled edit of `chat` while the queue page shows the chat (its
  /// input is then the chat's composer); none otherwise.
  [[nodiscard]] const ScheduledEdit* scheduled_edit_of(std::size_t chat) const;
  [[nodiscard]] ScheduledEdit* scheduled_edit_of(std::size_t chat);
  /// The scheduled queue page is open for `chat`.
  [[nodiscard]] bool scheduled_queue_open_for(std::size_t chat) const {
    return scheduled_queue && scheduled_queue->chat == chat;
  }
  /// The open queue page loads or acts on a row: its count comes with the answer.
  [[nodiscard]] bool scheduled_list_busy() const {
    return scheduled_queue && (scheduled_queue->busy || scheduled_queue->loading);
  }

  CapabilitySets capability_sets;
  /// The server announced "messages.reaction_inbox".
  bool reaction_inbox_supported = false;
  /// Chat index → when the last typing signal went out (monotonic clock).
  std::map<std::size_t, quirn::Instant> typing;
  /// Chat index → its live activity (typing, active mark, read-through).
  std::unordered_map<std::size_t, ChatActivity> chat_activity;
  /// The open direct conversation's voice policy, and how often it was replaced.
  std::optional<VoicePolicyRecord> voice_policy;
  std::uint64_t voice_policy_revision = 0;
  std::map<std::size_t, ConversationTools> composer_states;
  /// Chats with a send in flight.
  std::set<std::size_t> pending_sends;
  /// The conversation's side-panel switch.
  bool side_panel = false;
  /// Whether a signed-in server context exists for the chats.
  bool server_context = false;
  /// The history period dialog's focus trap while it is open.
  std::optional<DialogFocus> history_period_dialog;
  /// The history period dialog's error text (its inputs clear it).
  std::optional<std::string> history_period_error;
  // --- The reaction inbox and the reaction highlight (pins/reaction_inbox.cpp) ---
  /// The inbox's cursor: the `after` of the last answer; none until the first.
  std::optional<protocol::Position> reaction_inbox_after;
  /// The threads with unread reactions and the rooms with unread mentions
  /// of the last answer that changed anything.
  std::map<ThreadKey, client_core::message_actions::ReactionThreadState> reaction_threads;
  std::map<protocol::Uuid, client_core::message_actions::MentionThreadState> reaction_mentions;
  /// The target the list jumped to for 5 s: (chat, target).
  std::optional<std::pair<std::size_t, client_core::message_actions::ReactionTarget>> reaction_highlight;
  /// Bumped by every highlight, so a late clearing of an older one is stale.
  std::uint64_t reaction_highlight_generation = 0;
  std::optional<quirn::Task<void>> reaction_highlight_timer;
  /// The pages loaded one after the other in this round of `more` answers.
  std::uint32_t reaction_inbox_pages = 0;
  /// The chat and position the reading logic wants to read up to.
  std::optional<std::pair<std::size_t, std::int64_t>> unread_target;
  /// The chat a message-tools operation is open for (its composer shows).
  std::optional<std::size_t> operation_target;
  /// Chat index → what its side view holds (none: closed).
  std::map<std::size_t, SideView> side_views;
  /// The chat the side panel was last shown for.
  std::optional<std::size_t> side_panel_chat;
  GifPickerState gif_picker;
  /// The decoded GIFs of chat messages.
  gifs::GifPreviewCache chat_gifs;
  gifs::EmojiGifPopover gif_popover;
  /// The media library's slots and counts (media/library/library_view.cpp).
  media::library::MediaLibrarySlots media_library;
  // --- The composer operations' parts ---
  /// (chat index, message position) → what is loaded of that message.
  std::map<std::pair<std::size_t, std::uint64_t>, LoadedMessage> loaded_messages;
  /// The scheduled queue page (none: closed).
  std::optional<ScheduledQueue> scheduled_queue;
  /// Counts the conversations opened from mentions; a result applies only
  /// while its number is the newest.
  std::uint64_t open_direct_conversation_requests = 0;
  std::optional<PeerPanel> peer_panel;
  /// The view's own list of recent reactions, used while the account's
  /// preferences cannot be read.
  std::vector<std::string> recent_reactions;
  // --- The send-mode menu (the least of it: its page and the calendar's month) ---
  /// The page the send-mode menu shows.
  SendModePage send_mode_page = SendModePage::Closed;
  /// The month the delivery calendar shows (any day of it).
  std::chrono::year_month_day delivery_month{};
  // --- The chat upkeep's marks of the message tools (their owners set them) ---
  bool batch_refresh_in_flight = false;
  /// A reaction inbox load runs (at most one at a time).
  bool reaction_inbox_in_flight = false;
  /// The reaction inbox is loaded again once the load in flight ended.
  bool reaction_inbox_refresh_pending = false;
  /// The seen reactions' report in flight: its chat and target.
  std::optional<std::pair<std::size_t, client_core::message_actions::ReactionTarget>> reaction_seen_pending;
  /// The chat whose scheduled count is not asked again before the instant
  /// (4 s after a count request, 3 s after a list request); chat-sync
  /// handlers clear it to force the next refresh.
  std::optional<std::pair<std::size_t, quirn::Instant>> scheduled_refresh_deadline;
  // --- The message list's parts ---
  /// The spoilers the user revealed, as (chat index, message id, start,
  /// end); they stay revealed while the block lives.
  std::set<message_list::SpoilerKey> revealed_spoilers;
  // --- The direct-conversation change feed (message_tools/server/change_feed.cpp) ---
  /// The next_after of the last change page applied; none until the first.
  std::optional<protocol::Position> dm_changes_cursor;
  /// A page request runs; another fetch asked for meanwhile sets the second flag.
  bool dm_changes_in_flight = false;
  bool dm_changes_again = false;
  /// Chats whose whole history the user hid (never prefetched again).
  std::set<std::size_t> cleared_chats;
  // --- Typing and presence (message_tools/server/presence_publish.cpp) ---
  /// The own presence's publishing record of each server session.
  PresencePublish presence_publish;
  // --- The message row's state ---
  /// The quoted excerpt a reply click jumped to; a new click moves the
  /// token on, so a pending end of an older highlight does nothing.
  std::optional<message_list::ExcerptHighlight> excerpt_highlight;
  std::uint64_t excerpt_highlight_token = 0;
  /// The reaction burst that plays on its chip.
  std::optional<message_list::ReactionAnimation> reaction_animation;
  /// The history search's chosen filter (255: none) and whether its chips show.
  std::uint8_t history_filter_kind = 255;
  bool history_filters_expanded = false;
  // --- Sending through the server (message_tools/server/send_message.cpp) ---
  /// Chats with an attachment send (or an edit with replacement files) in flight.
  std::set<std::size_t> attachment_sends;
  /// Chats whose message waits 60 ms for the conversation's outbox write.
  std::set<std::size_t> deferred_send_chats;
  /// The request each hold keeps, by (chat index, delivery mode): a step
  /// sends only the request still held under its key.
  std::map<HeldSendKey, client_core::dm::OutgoingMessage> held_sends;
  // --- Message actions and their results (message_tools/server/message_actions.cpp,
  // result_handlers.cpp) ---
  /// Messages with an edit, deletion or reaction in flight: one action per message at a time.
  std::set<MessageRef> pending_message_actions;
  /// The reaction given last, kept beside `recent_reactions` while the
  /// account's shared preferences cannot be written.
  std::optional<std::string> last_reaction;
  /// The emoji typed from the picker, newest first (at most 32, no duplicates).
  std::vector<std::string> recent_emoji;
  /// Link → what its preview request left: the loading mark or the answer.
  std::map<std::string, LinkPreviewState> link_previews;
  /// Chat index → its number of scheduled messages; the count requests
  /// started (only the newest one's answer is kept).
  std::map<std::size_t, std::uint16_t> scheduled_counts;
  /// Moved on by every list and count request (a list request moves both,
  /// a row action the list's): only an answer of the current value applies.
  std::uint64_t scheduled_count_generation = 0;
  std::uint64_t scheduled_list_generation = 0;
  // --- Downloads (media/downloads/download_state.cpp, attachment_saving.cpp) ---
  /// Every attachment met this session → its state byte (0 not saved, 1 a
  /// copy is in the downloads folder); entries are never removed.
  std::map<media::downloads::DownloadItem, std::uint8_t> download_states;
  /// Attachments whose save runs: a second save of one is a no-op.
  std::set<media::downloads::DownloadItem> saves_in_progress;
  /// The id of the one running downloads task; none while none runs.
  std::optional<std::uint64_t> downloads_task;
  /// A check was asked for while the task ran: it repeats from a fresh snapshot.
  bool recheck_requested = false;
  // --- Message text selection and the located highlight (message_list/text_selection.cpp) ---
  MessageTextSelection text_selection;
  /// The excerpt highlight (by its token) whose message reported its place:
  /// it scrolled into view once and goes 3 s later.
  std::optional<std::uint64_t> located_highlight;
  // --- The message menu, the delete confirmation and the pin dialog ---
  DeleteConfirmation delete_confirmation;
  /// Room messages the user deleted for himself alone.
  std::set<MessageRef> hidden_room_messages;
  // --- Forwarding (message_tools/forwarding/) ---
  /// The forwarding dialog or the forward-ban confirmation (none: closed).
  std::optional<ForwardOverlay> forward_overlay;
  /// Per server account and conversation, the last known forward ban (1) or
  /// permission (0); an absent key is not known yet.
  std::unordered_map<ForwardPolicyKey, std::uint8_t, ForwardPolicyKeyHash> forward_policies;
  // --- The history search (message_tools/search/history_search.cpp, history_period.cpp) ---
  /// The applied period; the dialog's form while `history_period_dialog` is set.
  HistoryPeriod history_period;
  std::optional<HistoryPeriodForm> history_period_form;
  /// The message the match navigation or a hit jumped to last.
  std::optional<MessageRef> current_match;
  /// Server search requests started (each page counts).
  std::uint64_t history_search_requests = 0;
  /// The lower-cased texts of the loaded messages the local search walks.
  HistoryTextCache history_text_cache;
  // --- Delivery modes and scheduled sending (message_tools/delivery_modes) ---
  /// The send-mode menu's state and the mode list's focus handle.
  DeliveryMenu delivery_menu;
  std::optional<quirn::FocusHandle> delivery_menu_focus;
  /// Chats whose scheduling request is in flight.
  std::set<std::size_t> scheduling_chats;
  /// Chat index → its last unconfirmed scheduling request.
  std::map<std::size_t, PendingSchedule> pending_schedules;
  // --- Message links and who reacted (message_tools/forwarding/) ---
  std::optional<PendingLinkOpen> pending_link_open;
  std::optional<ReactionPeopleQuery> reaction_people;
  std::uint64_t reaction_people_generation = 0;
  // --- The attachment dialog (message_tools/attachments/attach_dialog.cpp) ---
  /// The one open attachment dialog (none: closed).
  std::optional<AttachModal> attach_modal;
  // --- The emoji picker (chat_preview/emoji) ---
  emoji::EmojiPickerState emoji_picker;
  /// The composer's attach menu (none: closed).
  std::optional<AttachMenuHover> attach_menu;
};

/// A message on its way to the server: the text (trimmed unless it carries
/// formatting), its formatting and the chat or room it goes to.
struct OutgoingMessage {
  std::size_t chat = 0;
  std::optional<RoomLink> room;
  std::string text;
  std::vector<protocol::TextFormat> spans;
  std::optional<std::uint64_t> reply_to;
  /// The replied message's server id, which the request names.
  std::optional<protocol::Uuid> reply_to_id;
  bool link_preview_stale = false;
};

/// The optional community features the server announces.
struct CommunityFeatures {
  bool invitation_links = false;
  bool public_guilds = false;
  bool header_style = false;
  bool settings_patch = false;
  bool room_permission_batch = false;
  bool lifecycle = false;
  bool notification_preference = false;
  friend bool operator==(const CommunityFeatures&, const CommunityFeatures&) = default;
};

/// One account's picture as the view follows it: the avatar id whose image
/// is shown (nil: none), the image, the wanted id and the id being downloaded.
struct AvatarState {
  protocol::Uuid shown{};
  std::optional<quirn::ImageSource> image;
  protocol::Uuid wanted{};
  protocol::Uuid downloading{};
};

/// Whether chat synchronisation talks over the chat socket.
enum class ChatSocket : std::uint8_t { Off, On };

/// The value of the session channel: nothing but its closing matters.
using SessionCancelWatch = runtime::Watch<std::uint64_t>;

/// The network part of the root view; absent in the local example mode.
struct OnlineState {
  OnlineState(std::unique_ptr<runtime::Runtime> network, client_core::ApiClient http)
      : runtime(std::move(network)), http_client(std::move(http)) {}

  /// The network runtime, owned for the life of the view.
  std::unique_ptr<runtime::Runtime> runtime;
  client_core::ApiClient http_client;
  /// The platform credential store holding the saved sign-in.
  std::shared_ptr<client_core::session::CredentialStore> credentials;
  /// The bound installation's connection.
  std::optional<client_core::Connection> server_endpoint;
  /// The address given on the command line (empty until the root view reads it).
  std::string server_override;
  /// The server address the sign-in screen shows and every binding uses.
  std::string server_origin;
  std::shared_ptr<const client_core::session::Session> session;
  std::uint64_t session_epoch = 0;
  /// Outcomes that reached the delivery step, stale ones included: lets a
  /// test wait for a result that must change nothing.
  std::uint64_t results_handled = 0;
  /// The current session's channel: replaced (which closes the old one) at
  /// every session start and end, so the old session's tasks learn it ended.
  std::optional<SessionCancelWatch::Sender> session_cancel;
  std::optional<std::string> sign_in_message;
  /// The service cannot be reached while signed in (nothing sets it yet).
  bool connection_lost = false;
  bool sign_in_in_flight = false;
  bool binding_retry = false;
  std::string window_title;
  /// The task slots of the resume and session steps: the first holds the
  /// reconnection retry. Dropping a handle cancels its task.
  quirn::Task<void> sign_in_task;
  quirn::Task<void> binding_task;
  std::optional<BoundInstallation> bound_installation;
  InstallationFeatures features;
  /// The direct-call service of this session was started.
  bool direct_call_service_started = false;
  ChatSyncState chat_sync;
  /// What the chat socket says about the chat version, read by the long polls.
  std::optional<client_core::chat_sync::SocketVersionWatch::Sender> socket_chat_version;
  /// Cuts the upkeep loop's sleep short (a first stale mark).
  std::shared_ptr<runtime::Notify> upkeep_wakeup = std::make_shared<runtime::Notify>();
  /// The upkeep loop of the chat state, started once per online session.
  quirn::Task<void> upkeep_loop;

  // --- The sign-in form (empty handles until `create_sign_in_inputs`) ---
  quirn::Entity<ui::TextInput> login_identifier_input;
  quirn::Entity<ui::TextInput> login_password_input;
  quirn::Entity<ui::TextInput> login_code_input;
  std::vector<quirn::Subscription> login_subscriptions;
  /// The step the server asked for and the user has not answered yet.
  std::optional<SignInStep> pending_step;
  /// The method of the step in progress; stays while its answer is in flight.
  std::optional<SignInMethod> active_method;
  /// The identifier of the e-mail entry in progress.
  std::optional<std::string> entry_identifier;
  /// The identifier the server refused to mail a code to for now; the
  /// submit waits for `mail_countdown` while the same one is typed.
  std::optional<std::string> entry_cooldown;
  MailCountdown mail_countdown;
  SignInCache sign_in_cache;
  /// Opened by the next render (which empties the slot).
  std::optional<AccountFormRequest> account_form_request;
  // --- The direct outbox (interface thread only) ---
  /// The signed-in account's local store; absent until its files were read.
  std::optional<AccountFilesScope> account_files;
  /// Direct messages stored in the outbox and waiting to be sent, oldest first.
  std::deque<Queued> outgoing_queue;
  /// Conversations whose new message is still being written to the outbox.
  std::set<DmKey> pending_queue_writes;
  /// The key of the one direct message whose send is in flight.
  std::optional<Uuid> sending_key;
  /// The view's status line of the session start ("Не удалось открыть
  /// локальную очередь сообщений.").
  std::optional<std::string> status_message;
  /// Set while the server-chat refresh cannot reach the server; read by the
  /// network level.
  bool server_unreachable = false;
  /// The incoming-call dialog while a call rings.
  std::optional<IncomingCallDialog> incoming_call_dialog;
  /// Account id → its cached picture, with its last use.
  chat_rules::AvatarImageCache avatars;
  // --- The direct chat wait (direct_chats/chat_wait.cpp; its cursors are
  // `direct_events_after` and `direct_notified_through` of the direct chats) ---
  /// The last chat version received; none at sign-in, after a page with
  /// more events, and after a cycle whose version wait gave none.
  std::optional<client_core::chat_sync::ChatVersion> chat_version;
  /// While set and not reached, cycles leave the version wait out.
  std::optional<quirn::Instant> chat_wait_retry_at;
  /// Moves on with every scheduling; a cycle's outcome of another value is dropped.
  std::uint64_t chat_wait_generation = 0;
  /// The unread count of the last events page (0 when it had none).
  std::uint64_t direct_unread_total = 0;
  /// The scheduled cycle waiting for its delay; replacing or dropping it cancels it.
  quirn::Task<void> chat_wait_task;
  // --- Communities (chat_preview/communities/) ---
  /// The session every community request uses; set by the first capabilities
  /// answer that offers communities.
  std::shared_ptr<const client_core::session::Session> community_session;
  /// When the next list refresh is due (none: the next driver call refreshes)
  /// and when the capabilities are read again (none: no re-check planned).
  std::optional<quirn::Instant> community_refresh_due;
  std::optional<quirn::Instant> capabilities_due;
  bool community_refresh_pending = false;
  std::uint64_t community_refresh_generation = 0;
  std::uint64_t capabilities_generation = 0;
  /// Moves on with every applied capabilities answer; community results of
  /// another epoch are dropped.
  std::uint64_t communities_epoch = 0;
  /// Bumped by each own profile request: an older answer is stale.
  std::uint64_t profile_request_generation = 0;
  bool community_refresh_failed = false;
  bool community_action_in_flight = false;
  /// The community error line shown when no management panel is open.
  std::optional<std::string> community_error;
  CommunityFeatures community_features;
  /// (community id, listing account) → its index in `ChatPreview::communities`.
  /// The id leads so that lookups decide on 16 bytes, not the account text.
  std::map<std::pair<protocol::Uuid, std::string>, std::size_t> community_index;
  /// Community index → its running live voice watch (at most two).
  std::map<std::size_t, communities::VoiceWatch> voice_watches;
  std::uint64_t next_voice_watch_token = 0;
  /// The pictures of accounts: what is shown, wanted and downloading.
  std::map<protocol::Uuid, AvatarState> avatar_states;
  // --- The direct link previews (link_previews/direct_fetch.cpp) ---
  /// Replaces the production fetch environment (system resolver, public
  /// addresses only): tests point the fetches at their loopback kit.
  std::optional<client_core::link_preview::FetchEnvironment> link_fetch_environment;
};

/// How a direct send ended: the stored message or the error, whether the
/// outbox marked the message rejected, and whether the outbox file changed.
struct DirectSendOutcome {
  std::expected<client_core::dm::MailboxMessage, client_core::ClientError> outcome;
  bool rejected = false;
  bool queue_updated = false;
};

/// What the online part is built from (tests hand in a runtime on their clock
/// and a client that trusts their certificate authority).
struct OnlineSetup {
  runtime::RuntimeOptions runtime_options = runtime::Runtime::network_options();
  client_core::HttpClientOptions http_options;
  std::shared_ptr<client_core::session::CredentialStore> credentials;
};

/// What `ChatPreview::new_view` is given.
struct NewViewArgs {
  bool custom_titlebar = false;
  /// Builds the online client; clear: the local example.
  bool online = false;
  StartupRecord startup_record;
  GraphicsAdapterState graphics_adapter_state;
  std::optional<PreviewAccount> preview_account;
  /// The program's arguments (the online client reads `--server` from them).
  std::vector<std::string> arguments;
  /// How the online part is built.
  OnlineSetup online_setup;
  /// The wall clock of the time labels (the system's when null).
  std::shared_ptr<const LocalClock> local_clock;
  /// The system's animations setting (the desktop's when null).
  std::shared_ptr<const platform::SystemAnimations> system_animations;
  /// A local session keeps the accounts of the form that opened it; without
  /// them the local example makes its own, with the example account signed in.
  std::optional<quirn::Entity<account_preview::model::Directory>> local_directory;
  std::optional<std::size_t> local_account;
  std::function<void(quirn::App&, quirn::Entity<ChatPreview>)> install_root_view;
};

/// The line under a chat's title in the lists.
struct ChatListPreview {
  std::string text;
  bool has_image = false;
  bool has_file = false;
  bool is_voice = false;
  friend bool operator==(const ChatListPreview&, const ChatListPreview&) = default;
};

// --- The chat upkeep's records (direct_chats/upkeep.cpp) ---

/// One chat the batch refresh keeps current, in priority order.
struct PrefetchTarget {
  ChatServerContext context;
  std::size_t chat = 0;
  /// A direct conversation's entry revision; none for a room.
  std::optional<std::uint64_t> revision;
};

/// Whether a draft synchronisation goes out now or when it is due.
enum class DraftSync : std::uint8_t { WhenDue, Now };
/// Whether a draft upload waits for the typing pause or goes out at once.
enum class DraftUpload : std::uint8_t { AfterPause, Now };

/// Every refresh the upkeep starts, as its trace names them.
enum class UpkeepStep : std::uint8_t {
  FetchDmChanges,
  RefreshReactionInbox,
  MarkReactionInboxPending,
  RefreshSelectedReadingState,
  RefreshScheduledCount,
  MarkScheduledCountStale,
  SyncDraftsNow,
  SyncDraftsWhenDue,
  LoadMissingAvatars,
  MarkAvatarsPending,
  RefreshPeerActivities,
  SendReadingState,
  RefreshVoiceMessagePolicy,
  StartBatchRefresh,
  RefreshDesktopActivity,
  RefreshCommunitiesWhenDue,
  ResumeDirectWork,
};

/// The picture and activity refresh marks the upkeep reads and clears
/// (their owners set them).
struct UpkeepAreaMarks {
  bool avatar_fetch_in_flight = false;
  bool avatar_refresh_pending = false;
  std::optional<quirn::Instant> avatar_refresh_due;
  bool peer_activity_refresh = false;
  std::optional<quirn::Instant> peer_activity_due;
};

/// The voice room a voice-menu invitation leads into, with the community's
/// rule on member invites as the view knows it.
struct VoiceInviteTarget {
  protocol::Uuid community_id;
  protocol::Uuid room_id;
  bool members_may_invite = false;
};

/// Sends `person` an invitation into the voice room through their direct
/// conversation, the message under `request_id`: 1 sent, 2 already a member,
/// 3 the user may not invite or the conversation is blocked; or the error.
runtime::Async<std::expected<std::uint8_t, client_core::ClientError>> send_voice_invite(
    client_core::ApiClient api, client_core::session::Session session, VoiceInviteTarget target, protocol::Uuid person,
    protocol::Uuid request_id);

/// The root view of the main window.
struct ChatPreview {
  static constexpr std::string_view k_type_name = "veska_desktop::chat_preview::ChatPreview";

  std::optional<OnlineState> online;
  std::optional<MessageTools> message_tools;
  /// The call view's state while a call view exists.
  std::optional<calls::CallViewState> call_view;
  /// The input the next render focuses (and clears this field).
  quirn::Entity<ui::TextInput> pending_focus;
  /// The open account form: while it is set, the form is the window's whole content.
  quirn::Entity<account_preview::AccountForm> account_form;
  /// The local example's accounts and the signed-in one (absent online and
  /// outside a local session).
  std::optional<quirn::Entity<account_preview::model::Directory>> local_directory;
  std::optional<std::size_t> local_account;
  /// Puts a new root view in this one's place in the window (the main
  /// window's shell sets it; without it the window's root view is replaced).
  std::function<void(quirn::App&, quirn::Entity<ChatPreview>)> install_root_view;

  // --- What the window opener hands over ---

  /// The view draws its own title bar instead of the system one.
  bool custom_titlebar = false;
  StartupRecord startup_record;
  GraphicsAdapterState graphics_adapter_state;

  // --- Conversations and communities ---

  std::vector<ChatEntry> chats;
  std::vector<CommunityEntry> communities;
  /// One per community, for the room lists.
  std::vector<quirn::ScrollHandle> community_scrolls;
  std::optional<std::size_t> selected_chat;
  std::optional<std::size_t> selected_community;
  /// Moves on with every selection; results started for an older selection are dropped.
  std::uint64_t selection_generation = 0;
  /// Chat index → its reading state.
  std::map<std::size_t, ReadingEntry> reading;
  std::vector<std::string> pinned_items;
  std::vector<std::string> rail_items;
  /// Draft key → the account's unsent draft (text, saving time in ms since
  /// the epoch, pending clear); the one source of restores, previews and uploads.
  SavedDrafts drafts;
  /// Keys whose draft was started while their chat was the open chat.
  std::set<std::string> stored_drafts;
  /// The id of the next message made locally: ids are unique across all chats.
  std::uint64_t next_local_message_id = 1;

  // --- Inputs, focus and subscriptions ---

  std::optional<quirn::Entity<ui::TextInput>> chat_search_input;
  std::optional<quirn::FocusHandle> focus_handle;
  std::vector<quirn::Subscription> subscriptions;
  quirn::ScrollHandle chat_list_scroll;
  quirn::ScrollHandle palette_scroll;

  // --- The local example's account ---

  std::optional<PreviewAccount> preview_account;
  std::optional<PreviewProfile> preview_profile;
  /// Present while the signed-in devices page shows its loaded list.
  std::optional<DevicesPage> devices_page;

  // --- Render bookkeeping ---

  /// The message column's width, written by the conversation pane.
  float message_column_width = 800;
  /// The width left for the conversation pane, written by every render.
  float conversation_width = 800;
  /// The rows the user sees in this render of the conversation, while the
  /// reading logic asks for them (see seen_rows.hpp); null otherwise.
  std::shared_ptr<std::set<std::uint64_t>> history_seen_rows;
  /// The chat-list width the user dragged to (kept in memory only).
  std::optional<float> user_list_width;
  bool sidebar_resizing = false;
  std::optional<quirn::WindowId> main_window;
  std::string window_title_cache;
  /// 1 while every file dragged over the chat pane is a picture, 0 while
  /// one is not, 2 with no file drag.
  std::uint8_t file_drag_pictures = 2;
  bool main_window_visible = true;
  /// The main window's native handle (the X11 window id on Linux), captured
  /// by its visibility hook: whether a main window exists to act on.
  std::optional<std::uint64_t> main_window_handle;
  bool search_palette_open = false;
  bool settings_open = false;
  /// The settings page shown while `settings_open` (7: notifications).
  std::uint8_t settings_page = 0;
  /// The legal document the settings' reader shows (`about`'s numbering),
  /// its scroll position and its focus handle.
  std::optional<std::uint8_t> settings_legal_document;
  quirn::ScrollHandle settings_legal_scroll;
  std::optional<quirn::FocusHandle> settings_legal_focus;
  bool community_management_open = false;
  /// The account's synced `ui_animations` preference; true while the
  /// preferences are not loaded. Read through `animations_allowed`.
  bool animations_enabled = true;
  /// The system's animations setting, read afresh on every use (none: no
  /// system setting to follow).
  std::shared_ptr<const platform::SystemAnimations> system_animations;
  /// Whether anything of the interface may animate: the app's
  /// `AnimationSuppression` is clear, the synced `ui_animations` preference
  /// is on or not loaded, and the system's setting reads on (a failed read
  /// counts as off). The one test every screen's animations ask.
  [[nodiscard]] bool animations_allowed(const quirn::App& app) const;
  /// The wall clock and zone of the time labels.
  std::shared_ptr<const LocalClock> local_clock;

  // --- Network status ---

  network_status::ConnectionSamples connection_samples;
  /// The monitor, started by the first online render and kept for the
  /// view's life (dropping the view cancels it).
  std::optional<quirn::Task<void>> network_monitor;
  /// The next render moves the keyboard focus back to `focus_handle`.
  bool refocus_view = false;

  // --- Notification banners ---

  /// Created by the first banner.
  std::optional<quirn::Entity<notification_banner::Queue>> banner_queue;
  /// Plays the banner chime (kind, volume 0..1); the sound device's seam.
  std::function<void(std::uint8_t, float)> play_chime;
  /// The main window is active and shown: events only chime.
  bool banners_suppressed = false;
  /// The notification switches in force (the notifications page fills them).
  notification_banner::NotificationSwitches notification_switches;
  /// A room banner's room whose community's details load, started by
  /// selecting the community, opens it under selection `selection`.
  struct AwaitedBannerRoom {
    std::size_t community = 0;
    protocol::Uuid room{};
    std::uint64_t selection = 0;
  };
  std::optional<AwaitedBannerRoom> awaited_banner_room;

  // --- The root shell: dialogs, overlays, key handlers ---

  /// The open dialog (the link's QR code) and the window it belongs to.
  std::optional<OpenDialog> open_dialog;
  /// The voice-invite picker.
  std::optional<VoiceInvitePicker> popover;
  /// The window the settings are shown in (the main window when unset).
  std::optional<WindowIdentity> settings_window;
  /// The main window's identity, written by the first render.
  std::optional<WindowIdentity> main_window_identity;
  /// The layers' renderers, bottom to top (index = layer − 1); the network
  /// panel and its hover card are the view's own, the crop editor's slot
  /// yields the editor that layer 19 frames.
  std::array<OverlaySlot, k_overlay_layer_count> overlay_slots;
  RootHooks hooks;
  RootSlots slots;
  LibraryHooks library;
  /// The library scope last counted (none while no library shows).
  std::optional<LibraryCountKey> library_count_key;
  CallChecks call_checks;
  /// The settings pages were built for this online session (cleared when
  /// it ends, so the next account's preferences build them again).
  bool settings_pages_built = false;
  /// The graphics page's switches, once the settings pages are built.
  std::optional<GraphicsSwitches> graphics_switches;
  ProfileStack profile_stack;
  /// The activity page's program search, made for each online session.
  std::optional<ActivityProgramSearch> activity_program_search;
  /// The user-activity mark: on while the own presence is published.
  bool presence_tracking = false;
  bool presence_active = false;
  std::optional<quirn::Instant> last_user_input;
  /// The in-chat search of the selected chat is open.
  bool chat_search_active = false;
  /// The keyboard navigation switch of the graphics page (F6 moves between
  /// the search field and the composer while it is on).
  bool keyboard_navigation = false;
  /// The community room list's drag and the chat list's, from their press.
  std::optional<ListDrag> room_drag;
  /// The diagnostics mode's history probe drives the view: the chat
  /// popups and the item menu's conversation actions stay shut meanwhile.
  bool history_probe_running = false;
  /// (community, category) pairs whose rooms the room list hides; kept for the view's life.
  std::set<std::pair<std::size_t, std::size_t>> collapsed_categories;
  std::optional<ItemDrag> item_drag;
  /// The voice-message button while it is held (or locked).
  std::optional<VoicePress> voice_press;
  /// The call surface's marks the root's handlers read.
  CallSurfaceMarks call_surface;
  // --- Communities (chat_preview/communities/) ---
  /// The quick panel's slot under the pointer (its hover handlers write it;
  /// the end of an item drag clears it). The panel's list tracks
  /// `quick_panel_scroll`.
  communities::RailHover rail_hover;
  /// The viewer's voice session (the calls fill it).
  std::optional<communities::VoiceSessionView> voice_session;
  /// The once-a-second redraw while live voice is shown.
  std::optional<quirn::Task<void>> community_voice_ticker;
  /// Moves on whenever the community list is rebuilt (pictures of an older
  /// list are dropped).
  std::uint64_t community_list_generation = 0;

  /// The online root view: the runtime and the HTTP client are built here; a
  /// failure to build either stops the program.
  [[nodiscard]] static ChatPreview create_online(OnlineSetup setup);
  /// The local example mode: no network at all.
  [[nodiscard]] static ChatPreview create_offline();

  /// Builds the root view of the main window (`online` set: the online
  /// client, any given account dropped) or of the local example: the search
  /// field, the message tools, the chats with their composers, the example
  /// data when the account asks for it. Never fails; a runtime or HTTP client
  /// that cannot be built stops the program.
  [[nodiscard]] static ChatPreview new_view(NewViewArgs args, ViewContext& cx);

  /// The root element of the main window: the sign-in screen (online without
  /// a session or chats) or the chat screen.
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx, ViewContext& app_cx);

  // --- The chat screen's parts ---

  /// The chat-list width for a window `window_width` wide (the user's width
  /// when it is between 352 and 560 px, else a default by window width).
  [[nodiscard]] float chat_list_width(float window_width) const;
  [[nodiscard]] quirn::AnyElement render_sidebar(float list_width, quirn::ElementContext& ecx, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_chat_row(std::size_t chat, quirn::ElementContext& ecx, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_conversation_pane(float window_width, float conversation_width,
                                                           quirn::ElementContext& ecx, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_history_row(std::size_t chat, std::size_t row, quirn::ElementContext& ecx,
                                                    ViewContext& cx);
  /// Reveals the spoiler [start, end) of message `message` when `chat` is
  /// the selected chat (a click in a chat left behind changes nothing), and
  /// redraws.
  void reveal_spoiler(std::size_t chat, std::uint64_t message, std::uint64_t start, std::uint64_t end,
                      ViewContext& cx);
  /// Puts the message's formatting and still-hidden spoilers into its bubble
  /// (or the spoiler placeholder text when its spoiler spans are missing).
  void show_spoilers(ui::MessageBubble& bubble, std::size_t chat, const ChatMessage& message, ViewContext& cx) const;
  /// The element of one message of chat `chat` from the bubble the history
  /// row filled: the plain bubble, a centred caption, or the full row with
  /// its "message-actions" column, reply and forwarded headers and reactions.
  [[nodiscard]] quirn::AnyElement render_message_row(std::size_t chat, const ChatMessage& message,
                                                     ui::MessageBubble bubble, quirn::ElementContext& ecx,
                                                     ViewContext& cx);
  /// Whether messages get their full rows: the message tools exist and no
  /// modal state is pending; offline, or the selected chat's server
  /// announced batch message details.
  [[nodiscard]] bool full_message_rows() const;
  /// Whether message `message` of chat `chat` is drawn as a centred caption.
  [[nodiscard]] bool shows_centred_caption(std::size_t chat, std::uint64_t message) const;
  /// The chip row of a loaded message's reactions; none without reactions.
  [[nodiscard]] std::optional<quirn::AnyElement> render_reactions_row(std::size_t chat, const ChatMessage& message,
                                                                      bool has_attachments, ViewContext& cx) const;
  /// A row's request: opens the message menu of a message of chat `chat`
  /// (a stale chat or message is dropped).
  void on_chat_row_action(std::size_t chat, const message_list::OpenMessageMenu& action, ViewContext& cx);
  /// A reply preview's click: the excerpt highlight of the answered message
  /// (with the message tools), then the jump to it.
  void open_reply(std::size_t chat, std::uint64_t answered, message_list::ExcerptMode mode, std::size_t position,
                  std::string text, ViewContext& cx);
  /// Scrolls chat `chat`'s history to reveal message `message` (by id).
  void jump_to_message(std::size_t chat, std::uint64_t message, ViewContext& cx);
  /// Ends the excerpt highlight when `token` is still the newest.
  void finish_highlight(std::uint64_t token, ViewContext& cx);
  /// Removes a message with its 230 ms slide out when animations are on
  /// (a second call while it leaves does nothing), at once when they are off.
  void remove_message_animated(std::size_t chat, std::uint64_t position, ViewContext& cx);
  // --- Message animations (message_list/animations.cpp) ---
  /// Whether a history page handler asks for the lost rows' slide out.
  enum class AnimateRows : bool { No = false, Yes = true };
  /// Hands back `page` to store as chat `chat`'s rows. With `animate` and
  /// animations allowed, the rows the page lost (at or after its first
  /// position) start their slide out and stay in the page while they leave;
  /// otherwise the chat's marks go.
  [[nodiscard]] std::vector<ChatMessage> new_messages_to_animate(std::size_t chat, std::vector<ChatMessage> page,
                                                                 AnimateRows animate, ViewContext& cx);
  /// Plays the burst of `emoji` just added to message `message` of the
  /// selected chat `chat` for 550 ms (a newer burst replaces it); nothing
  /// when animations are not allowed, the chat is not the selected one or
  /// there are no message tools.
  void play_reaction_animation(std::size_t chat, std::uint64_t message, std::string emoji, ViewContext& cx);
  // --- The history search's filter chips (message_list/history_filters.cpp) ---
  /// A filter chip's click: the chosen kind, or no filter (255) when it was
  /// the chosen one; then the search runs again. Needs the message tools.
  void toggle_history_filter_chip(std::uint8_t kind, ViewContext& cx);
  /// The switch that shows or hides the filter chips. Needs the message tools.
  void toggle_history_filters(ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_chat_pane(std::size_t chat, quirn::AnyElement history,
                                                   quirn::ElementContext& ecx, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_main_titlebar(quirn::ElementContext& ecx, ViewContext& cx);
  /// The sign-in screen: waiting or form (login_view.hpp), the whole window.
  [[nodiscard]] quirn::AnyElement render_login_view(float viewport_width, quirn::ElementContext& ecx, ViewContext& cx);
  /// What the sign-in screen shows depends on.
  [[nodiscard]] LoginState login_state(ViewContext& cx) const;
  /// The status notice of the side panels (community rail, people search,
  /// settings): the sign-in message or the lost connection; none without either.
  [[nodiscard]] std::optional<quirn::AnyElement> render_status_notice() const;
  [[nodiscard]] quirn::AnyElement render_search_palette(ViewContext& cx);
  /// The circular picture of a chat, with the activity dot of an active peer.
  [[nodiscard]] quirn::AnyElement chat_avatar(std::size_t chat, float size, bool show_activity,
                                              ViewContext& cx) const;
  /// An account's round picture: the own one, a cached picture, the
  /// initials of a known name, else the placeholder (the zero id too).
  [[nodiscard]] quirn::AnyElement avatar_element(const protocol::Uuid& account, float size) const;
  /// The cached picture of an account, if any.
  [[nodiscard]] const quirn::ImageSource* avatar_image(const protocol::Uuid& account) const;

  // --- Reading navigation and seen rows ---

  /// Whether the chat's server keeps reading state (never offline).
  [[nodiscard]] bool chat_server_supports_reading_state(std::size_t chat) const;
  /// Whether the chat's server takes typing signals and batch details (never offline).
  [[nodiscard]] bool chat_server_supports_batch_details(std::size_t chat) const;
  /// Whether the chat's server offers the GIF catalog (never offline).
  [[nodiscard]] bool chat_server_supports_gif_catalog(std::size_t chat) const;
  /// Whether the loaded history of chat `chat` (in range) stops short of the
  /// newest message: a direct chat's detached window or its newer messages
  /// not loaded. Rooms and local chats: false.
  [[nodiscard]] bool latest_not_loaded(std::size_t chat) const;
  /// Whether the pane reports the rows the user sees in chat `chat`.
  [[nodiscard]] bool seen_rows_wanted(std::size_t chat) const;
  /// Jumps the chat's history to a reading target (3 back to the reading
  /// place, 4 latest, 5 marker, 6 next mention, 7 next reaction).
  void jump_in_history(std::size_t chat, std::uint8_t target, ViewContext& cx);
  /// The history list moved: the slide ends; a change of the visible rows
  /// carries the first visible row.
  void on_history_scrolled(std::size_t chat, std::optional<std::size_t> first_visible, ViewContext& cx);
  /// The round buttons over the history that jump to the reading targets;
  /// none when no target applies.
  [[nodiscard]] std::optional<quirn::AnyElement> render_reading_navigation(std::size_t chat, ViewContext& cx);
  /// Whether the chat's history list is scrolled away from its newest row.
  [[nodiscard]] bool history_scrolled_away(std::size_t chat) const;

  // --- Shared view operations ---

  /// The listed chats in list order (every chat, rooms included).
  [[nodiscard]] std::vector<std::size_t> next_listed_chats() const;
  /// Opens chat `chat`: a new selection generation, the palette closed and
  /// the chat search emptied. An index out of range does nothing.
  void select_chat(std::size_t chat, ViewContext& cx);
  // --- Community selection, the room list's drag and the list order ---

  /// Shows community `community`'s room list (a drag is abandoned, profile
  /// cards close); one pending deletion opens its information form instead
  /// of taking the focus.
  void select_community(std::size_t community, ViewContext& cx);
  /// Opens chat `chat`, or joins the voice of a voice room the user may enter.
  void open_chat_or_join_voice(std::size_t chat, ViewContext& cx);
  /// Presses on a category heading or a room row: a drag that is pending until it arms.
  void begin_category_drag(std::size_t community, std::size_t category, quirn::Point at, ViewContext& cx);
  void press_room_entry(std::size_t community, std::size_t room, quirn::Point at, ViewContext& cx);
  /// Hover handlers of the room list choosing the armed drag's target.
  void target_top_slot(std::size_t community, std::size_t slot, ViewContext& cx);
  void target_category_heading(std::size_t community, std::size_t top_slot, std::size_t category, ViewContext& cx);
  void target_category_room(std::size_t community, std::size_t top_slot, std::size_t category, std::size_t slot,
                            ViewContext& cx);
  void target_empty_category(std::size_t community, std::size_t category, ViewContext& cx);
  /// The armed drag's pointer left the room column: a categorised room goes
  /// to the end of the top level, anything else has no target.
  void target_outside_room_list(ViewContext& cx);
  void toggle_category_collapsed(std::size_t community, std::size_t category, ViewContext& cx);
  /// Ends the room list's drag: an armed drop that changes something moves
  /// the item and saves the new layout.
  void finish_room_drag(ViewContext& cx);
  /// Writes a new top level of `community` and saves what changed.
  void apply_room_order(std::size_t community, const std::vector<communities::RoomListEntry>& order,
                        std::optional<std::size_t> dragged_room, ViewContext& cx);
  /// Sends layout changes one after another (the first failure stops the
  /// rest); the community's details are reloaded afterwards.
  void save_room_layout(std::size_t community, std::vector<communities::CommunityChange> changes, ViewContext& cx);
  // --- Community changes and their answers (communities/community_changes.cpp) ---
  /// Sends one management change and, once it succeeded, `picture` (JPEG
  /// bytes) as the community's picture; one community request at a time, so
  /// nothing while one runs or without a community session.
  void run_community_action(client_core::communities::AdminChange change, std::optional<std::string> picture,
                            ViewContext& cx, communities::FormAfterChange after = communities::FormAfterChange::Close);
  void apply_community_change_result(std::expected<client_core::communities::AdminOutcome, client_core::ClientError> result,
                                     communities::ChangeContext context, ViewContext& cx);
  /// Closes the form on top (or, kept open, clears its busy state and
  /// status) and reloads its community's details.
  void finish_community_form(communities::FormAfterChange after, ViewContext& cx);
  /// The member menu's removal (`ban_choice` 0: a ban) and role change.
  void remove_community_member(std::size_t community, const communities::MemberRef& member, std::uint8_t ban_choice,
                               ViewContext& cx);
  void set_community_member_role(std::size_t community, const communities::MemberRef& member, GuildRole role,
                                 ViewContext& cx);
  void apply_room_order_result(std::expected<void, client_core::ClientError> result, std::size_t community,
                               std::uint64_t epoch, ViewContext& cx);
  /// Chats and communities merged in display order: pinned, drafts, activity.
  [[nodiscard]] std::vector<std::pair<bool, std::size_t>> sort_chat_list(std::span<const std::size_t> chat_indices,
                                                                         std::span<const std::size_t> community_indices) const;

  /// The composer of the selected chat when it is shown.
  [[nodiscard]] std::optional<quirn::Entity<ui::TextInput>> active_composer_input(ViewContext& cx) const;
  /// The one entry point of a composer send (mode 2: the ordinary send).
  void submit_composer(std::size_t chat, std::uint8_t send_mode, ViewContext& cx);
  /// Whether the chat's direct peer shows as active.
  [[nodiscard]] bool chat_peer_active(std::size_t chat, ViewContext& cx) const;
  /// Sends the typing signal after a change of the chat's composer text
  /// (online, at most once every 2.4 s).
  void send_typing(std::size_t chat, ViewContext& cx);

  // --- The direct outbox and sending ---
  /// The direct path of a send: checked, given a fresh client id, written to
  /// the outbox and only then queued (or the conversation's last queued
  /// entry sent again when `message` repeats it).
  void queue_direct_message(std::size_t chat, DmKey conversation, client_core::dm::OutgoingMessage message,
                            ViewContext& cx);
  /// Sends chat `chat`'s first queued message (its pending key), else the
  /// oldest sendable one.
  void send_queued_direct_message(std::size_t chat, ViewContext& cx);
  /// Starts sending one queued message unless one is in flight: the entry
  /// with `target`, or without one the oldest that is not rejected.
  void send_next_direct_message(std::optional<Uuid> target, ViewContext& cx);
  /// Recomputes the queue marker of direct chat `chat`.
  void refresh_chat_queue_state(std::size_t chat);
  /// The periodic step's sending: the oldest waiting message goes again.
  void resume_direct_work(ViewContext& cx);
  /// Forgets in chat `chat`'s composer the reply and attachments that left with a message.
  void clear_sent_composer_parts(std::size_t chat, std::optional<Uuid> reply, const std::vector<Uuid>& attachments,
                                 ViewContext& cx);
  /// The outbox write's result: the entry joins `outgoing_queue`, or the
  /// composer shows why it did not.
  void apply_queued_message_stored(StoreResult<void> result, std::size_t chat, Queued entry, ViewContext& cx);
  /// The send's result: the in-flight key cleared, the queue settled as the
  /// outbox was, the next message sent.
  void on_direct_message_sent(DirectSendOutcome outcome, DmKey conversation, Uuid key, ViewContext& cx);
  /// The click of `delivery-prev-month` (direction < 0) or
  /// `delivery-next-month` (> 0): on a calendar page of the send-mode menu
  /// the shown month becomes `shown` moved by one month, its day clamped.
  void move_delivery_month(std::chrono::year_month_day shown, int direction, ViewContext& cx);
  /// The chat index of direct conversation `conversation`, if listed.
  [[nodiscard]] std::optional<std::size_t> direct_chat_of(const DmKey& conversation) const;
  /// The docked side panel's width while the emoji picker is docked and
  /// the conversation has room for it; none otherwise.
  [[nodiscard]] std::optional<float> side_panel_width(std::size_t chat, float conversation_width) const;
  /// The width the docked side panel would take, docked or not.
  [[nodiscard]] std::optional<float> side_panel_room(std::size_t chat, float conversation_width) const;
  /// Opens the GIF picker for chat `chat`, or keeps it open.
  void open_gif_picker(std::size_t chat, ViewContext& cx);
  /// The render's side GIF panel step: opens the picker beside the selected
  /// chat where the side panel fits, and follows whether the panel shows
  /// (the picker is reset when it stops showing).
  void update_side_gif_panel(ViewContext& cx);
  /// The render's library-count step: a new count job only when the shown
  /// library's scope or its chats changed; no library forgets the counts.
  void refresh_library_counts(ViewContext& cx);
  [[nodiscard]] bool draft_is_stored(std::size_t chat) const;
  /// Forgets every stored-draft mark but the open chat's (the render's bookkeeping).
  void prune_stored_drafts();
  [[nodiscard]] std::optional<std::string> draft_key(std::size_t chat) const;
  /// The unsent draft of a chat, collapsed to one line, with its saving time.
  [[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> draft_preview(std::size_t chat,
                                                                                  ViewContext& cx) const;
  /// Text and attachment flags of the line under a chat's title.
  [[nodiscard]] ChatListPreview chat_list_preview(std::size_t chat) const;
  [[nodiscard]] std::string own_display_name() const;
  // Shared chat view helpers.
  /// The display name stored with the signed-in account's profile (empty
  /// until it is loaded).
  [[nodiscard]] std::string account_display_name() const;
  /// The notification switches and volume in force.
  [[nodiscard]] chat_rules::NotificationSettings notification_settings() const;
  /// Drops the pending reading work of chat `chat` (see `cancel_reading_entry`).
  void cancel_reading_work(std::size_t chat);
  /// The periodic refresh of the selected chat's reading state.
  void refresh_selected_reading_state(ViewContext& cx);
  /// Sends chat `chat`'s reading state now.
  void refresh_reading_state(std::size_t chat, ViewContext& cx);
  /// The room id, current session and community id a request of room chat
  /// `chat` needs; none offline or when another session serves it.
  [[nodiscard]] std::optional<chat_rules::RoomTarget> server_room_target(std::size_t chat) const;
  // --- Attachment and reaction lookups, the activity state ---
  /// Attachment `number` of the loaded message at (chat, position): the
  /// inline attachment is number 0 and list entry k is k + 1 when it
  /// exists, else list entry k is number k; null without the message
  /// tools, for a message not loaded or a number past the end. (The media
  /// library, whose record comes first, does not exist yet.)
  [[nodiscard]] const AttachmentItem* attachment_of(std::size_t chat, std::uint64_t position,
                                                    std::size_t number) const;
  /// The first attachment of the loaded message at (chat, position) that
  /// plays as an animation, with its number; none without one.
  [[nodiscard]] std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(
      std::size_t chat, std::uint64_t position) const;
  /// The emoji the quick reactions start with: the account's local
  /// preferences once the view holds them, else the message tools' own list.
  [[nodiscard]] std::vector<std::string> recent_reactions() const;
  /// The desktop-activity state: the user's and the people's activities
  /// with their icons; reset when the session ends.
  chat_rules::ActivityState activity;
  /// Drops a picture from the main window's image cache (nothing without
  /// a main window).
  [[nodiscard]] chat_rules::ImageDropper window_image_dropper(ViewContext& cx) const;
  /// Whether the peer has read an own message: none for a message of someone else.
  [[nodiscard]] std::optional<bool> outgoing_message_read(std::size_t chat, const ChatMessage& message) const;
  /// Whether the chat's peer has read up to message `id`.
  [[nodiscard]] bool peer_read_through(std::size_t chat, std::int64_t id) const;
  // --- Pinned items, the quick panel, the item menu and item drags (pins/) ---
  /// The key of chat `index`, or of community `index` with `is_community`,
  /// in `pinned_items` and `rail_items` (an index out of range is a fault).
  [[nodiscard]] std::string item_pin_key(bool is_community, std::size_t index) const;
  /// Copies both lists into the account's shared preferences and wakes
  /// their writer; nothing offline or before the preferences are loaded.
  void publish_pinned_items();
  /// Whether items on the quick panel stay out of the chat list.
  [[nodiscard]] bool hide_rail_items_in_chat_list() const;
  /// Whether the chat list leaves the item out (a pinned item never, nor
  /// one shown with `force_visible`, the chat list's search results).
  [[nodiscard]] bool is_hidden_rail_item(bool is_community, std::size_t index, bool force_visible) const;
  /// The quick panel's items that resolve to a chat or a community now.
  [[nodiscard]] std::vector<RailEntry> rail_entries() const;
  /// The chat list's items for the search text `query`, in display order:
  /// the pinned ones first in `pinned_items` order, then by activity.
  [[nodiscard]] std::vector<ListedItem> chat_list_items(std::string_view query) const;
  /// The same over `matches`, the search's result for `query` already made.
  [[nodiscard]] std::vector<ListedItem> chat_list_items(std::string_view query,
                                                        const ChatSearchMatches& matches) const;
  /// The keys of the pinned items at the top of the chat list for `query`.
  [[nodiscard]] std::vector<std::string> visible_pinned_keys(std::string_view query) const;
  /// Sets (`until` present) or removes the mute of `peer` in the account's
  /// shared preferences (expired mutes go with it) and the view's own set.
  void mute_peer(const protocol::Uuid& peer, std::optional<PeerMute> until);
  std::optional<ItemMenu> item_menu;
  /// Opens the item menu of a chat or community at the pointer.
  void open_item_menu(bool is_community, std::size_t index, bool from_panel, quirn::Point pointer,
                      quirn::Size viewport, ViewContext& cx);
  /// The conversation header's menu of chat `chat`, opened from a button at
  /// `anchor` in a viewport `viewport_height` high: the conversation
  /// section only, holding the keyboard focus while it is open.
  void open_conversation_menu(std::size_t chat, quirn::Point anchor, float viewport_height, ViewContext& cx);
  /// Closes the item menu (its header focus given back); whether one was open.
  bool close_item_menu(quirn::Window* window, ViewContext& cx);
  [[nodiscard]] std::optional<quirn::AnyElement> render_item_menu(quirn::Size viewport, quirn::ElementContext& ecx,
                                                                  ViewContext& cx);
  /// The menu's pin and panel toggles.
  void toggle_item_pin(ViewContext& cx);
  void toggle_item_on_panel(ViewContext& cx);
  /// A left press on a chat row (`from_panel` false) or a panel item: the
  /// drag it may become; `position` is its place in the list pressed.
  void begin_item_drag(bool is_community, std::size_t index, std::size_t position, bool from_panel,
                       quirn::Point pointer, ViewContext& cx);
  /// Where the item drag would drop at `pointer`.
  [[nodiscard]] DropTarget item_drop_target(const ItemDrag& drag, quirn::Point pointer) const;
  /// The release of an item drag: the drop on its target.
  void drop_item_drag(const ItemDrag& drag, quirn::Point pointer, ViewContext& cx);
  /// The ghost card of an active item drag (layer 18).
  [[nodiscard]] std::optional<quirn::AnyElement> render_pinned_drag_card() const;
  /// The card under the pointer of a started room or category drag of a
  /// community's room list; nothing while no such drag may show one.
  [[nodiscard]] std::optional<quirn::AnyElement> render_room_drag_card() const;
  /// The quick panel's item list tracks this scroll (its rows are its children).
  quirn::ScrollHandle quick_panel_scroll;
  /// The trimmed search text the chat list was last drawn for.
  std::string chat_list_query;
  /// The thread key of chat `chat`: a direct chat's two participants, a
  /// server room's id; none for a local chat.
  [[nodiscard]] std::optional<ThreadKey> chat_thread_key(std::size_t chat) const;
  /// The unread reactions the reaction inbox reports for chat `chat`.
  [[nodiscard]] std::uint64_t chat_unread_reactions(std::size_t chat) const;
  /// The reaction inbox's answer, for the session the load went to.
  void apply_reaction_inbox(std::expected<client_core::message_actions::ReactionInbox, client_core::ClientError> answer,
                            client_core::session::AccountKey session, std::uint64_t epoch, ViewContext& cx);
  /// Jumps chat `chat`'s history to a reaction's message and keeps it as the
  /// reaction highlight for 5 s; one highlight at a time.
  void open_reaction_target(std::size_t chat, client_core::message_actions::ReactionTarget target, ViewContext& cx);
  /// The answer to the seen reactions' acknowledgement of `session`.
  void on_reaction_inbox_acknowledged(std::expected<void, client_core::ClientError> answer,
                                      client_core::session::AccountKey session, ViewContext& cx);
  /// Fetches the message a link names (the conversation opened first when
  /// the client does not know it) and opens it for `origin`.
  void fetch_linked_message(protocol::MessageLink target, LinkOrigin origin, protocol::Uuid request, ViewContext& cx);
  /// The header's rows of chat `chat`'s pinned messages, in pin order.
  [[nodiscard]] std::vector<quirn::AnyElement> pinned_message_bars(std::size_t chat, ViewContext& cx) const;
  /// Fetches the picture of attachment `number` (none: the first) of the
  /// loaded message `message` of chat `chat`, once at a time per file.
  void fetch_media_file(std::size_t chat, std::uint64_t message, std::optional<std::size_t> number, ViewContext& cx);
  /// What a media-file fetch captured when it started.
  struct MediaFileRequest {
    std::uint64_t epoch = 0;
    client_core::session::AccountKey server;
    ChatTarget target;
    std::size_t chat = 0;
    std::uint64_t position = 0;
    std::size_t number = 0;
    protocol::Uuid file;
  };
  /// A media-file fetch's answer: the picture and its display size go into
  /// the attachment (still the same file, in the selected chat) and its row
  /// is laid out again; a failure marks the file for a retry.
  void apply_media_file_result(const MediaFileRequest& request,
                               std::expected<std::string, client_core::ClientError> answer, ViewContext& cx);
  /// The settings window's account menu (`account-menu-scroll`).
  [[nodiscard]] quirn::AnyElement render_account_menu(quirn::ElementContext& ecx, ViewContext& cx);
  /// An action row of the account menu (0 create, 1 join, 2 local room).
  void account_menu_action(std::uint8_t tag, ViewContext& cx);
  /// Whether the online state holds a community connection.
  [[nodiscard]] bool community_connection() const;
  /// The emoji picker's skin-tone sample (no `base`: the default tone) or
  /// the variant of `base`, which also reacts with it on message `message`.
  void choose_emoji_tone(std::size_t chat, std::uint64_t message, const std::string& emoji,
                         const std::optional<std::string>& base, ViewContext& cx);
  /// The emoji tones the picker shows (the account's, once signed in).
  EmojiTones emoji_tones;
  /// Whether the chat accepts input (its composer can be shown).
  [[nodiscard]] bool chat_accepts_input(std::size_t chat) const;
  /// The chat's composer field, "composer-" and the chat index.
  [[nodiscard]] quirn::Entity<ui::TextInput> new_composer_input(std::size_t chat, bool favourites, bool may_write,
                                                               ViewContext& cx);
  /// An event of chat `chat`'s composer: Enter submits, a change completes
  /// the start-up key record, clears the notice and sends typing, a refused
  /// edit shows the size-limit notice. An event of a chat no longer in the
  /// list (the list was rebuilt since) is dropped.
  void on_composer_event(std::size_t chat, ui::TextInputEvent event, ViewContext& cx);

  // --- The start chain ---

  /// Reads the last origin and binds it (the start of the online client).
  void begin_resume(ViewContext& cx);
  /// Starts a new installation binding for `server_origin`.
  void start_installation_binding(ViewContext& cx, bool binding_retry);
  /// Shows the reconnect notice and binds again after 5 seconds.
  void schedule_reconnect(ViewContext& cx);
  /// Makes `session` current: a new epoch, the previous session's work stopped.
  void install_session(ViewContext& cx, client_core::session::Session session, std::optional<std::string> message);
  /// Asks the signed-in session's server for its message features unless
  /// they are known already.
  void refresh_server_features(ViewContext& cx);
  /// Starts chat synchronisation for the signed-in session (restarts one
  /// that runs without the socket when the socket is asked for).
  void start_chat_sync(ViewContext& cx, ChatSocket socket);
  /// Applies one update of the run started under chat-sync `generation`:
  /// drops it when stale, else stores the version and the live state of the
  /// watched threads and starts exactly the refreshes whose fields changed.
  void apply_chat_sync_update(ChatSyncUpdate update, std::uint64_t generation, ViewContext& cx);
  /// Marks an area of chat state for the periodic refresh (nothing without
  /// a running synchronisation).
  void mark_sync_area_stale(ViewContext& cx, SyncArea area);
  /// Publishes the interest of what the view shows to the running
  /// synchronisation when it changed.
  void publish_watch_interest(ViewContext& cx);
  /// One tick of the chat upkeep: publishes the interest; while
  /// synchronisation is live refreshes the communities, the activity, the
  /// outbox and the stale areas once due, else polls everything; answers
  /// the sleep before the next tick (`upkeep_sleep`).
  [[nodiscard]] quirn::Duration upkeep_tick(ViewContext& cx);
  /// Starts the upkeep loop of the online session unless one runs.
  void ensure_upkeep_loop(ViewContext& cx);
  /// Ends the running session when the server refused it (HTTP 401, the
  /// installation changed, the saved sign-in unreadable): back to sign-in
  /// with the refusal's text, the saved sign-in removed. Whether it did.
  bool end_session_on_auth_error(const client_core::ClientError& error, ViewContext& cx);
  /// Throws away a saved sign-in that ended (the server no longer accepts it,
  /// or the user signed it out) and shows `message` (none: the plain form).
  void end_saved_session(ViewContext& cx, std::string vault_entry, std::optional<std::string_view> message);

  // --- Chat-sync updates and conversation activity (message_tools/server/) ---

  /// Turns one activity page of chat `chat` into its `ChatActivity` (marks
  /// living `lifetime`); `direct_request` and `revision` are what the request
  /// was made for. Notifies only when something visible changed.
  void apply_thread_activity(std::size_t chat, const protocol::Uuid& own, bool direct_request,
                             std::uint64_t revision, client_core::dm::ActivityPage page,
                             std::chrono::seconds lifetime, ViewContext& cx);
  /// Offers the calls digest to the call surface (which comes with the
  /// calls; nothing until then).
  void publish_calls_digest(std::optional<std::string> digest);
  /// Whether chat `chat` shows its peers typing at `now`.
  [[nodiscard]] bool chat_typing_shown(std::size_t chat, quirn::Instant now) const;
  /// The largest position the peers of chat `chat` have read (none unknown).
  [[nodiscard]] std::optional<std::int64_t> chat_peers_read_through(std::size_t chat) const;

  // --- The chat upkeep (src/chat_preview/direct_chats/upkeep.cpp) ---

  /// What the watch interest reads of the view: its chats in list order, the
  /// selection, the people search and the communities.
  [[nodiscard]] InterestInputs interest_inputs() const;
  /// The interest of what the view shows for the signed-in session.
  [[nodiscard]] client_core::chat_sync::SyncInterest watch_interest() const;
  /// Signed in, with synchronisation running and its first snapshot applied.
  [[nodiscard]] bool upkeep_synchronised() const;
  /// Whether the chat wait has received a chat version (never until the
  /// chat wait keeps one).
  [[nodiscard]] bool has_chat_version() const;
  [[nodiscard]] UpkeepPace upkeep_pace() const;
  /// Starts one refresh of the upkeep, after `upkeep_trace` saw it.
  void run_upkeep_step(UpkeepStep step, ViewContext& cx);
  /// Refreshes one due stale area as its row of the area table says.
  void refresh_stale_area(SyncArea area, ViewContext& cx);
  /// The upkeep's pass while synchronisation is not live: everything polled.
  void poll_server_state(ViewContext& cx);
  /// Starts the batched history refresh unless one runs, the message tools
  /// or the signed-in session are missing, or nothing needs prefetching.
  void start_batch_refresh(ViewContext& cx);
  /// The chats the client keeps current, in priority order.
  [[nodiscard]] std::vector<PrefetchTarget> history_prefetch_order() const;
  /// Spawns the batch refresh of `order`; its result clears the in-flight flag.
  void spawn_batch_refresh(std::vector<PrefetchTarget> order, ViewContext& cx);
  // The refreshes other features own; empty until they land.
  void fetch_dm_changes(ViewContext& cx);
  void refresh_reaction_inbox(ViewContext& cx);
  void refresh_scheduled_count(ViewContext& cx);
  void sync_drafts(const client_core::session::Session& session, DraftSync when, ViewContext& cx);
  /// Asks the service for the current picture versions of the accounts the
  /// view follows: at most once in 30 s and never while a batch runs.
  void refresh_missing_avatars(ViewContext& cx);
  /// The batch's result: each version goes to `load_missing_avatars`; a
  /// failure marks the avatars area stale; a refresh asked for meanwhile
  /// starts at once.
  void on_avatar_batch_loaded(
      std::expected<std::vector<client_core::account::AccountAvatarVersion>, client_core::ClientError> result,
      std::uint64_t epoch, ViewContext& cx);
  void refresh_peer_activities(ViewContext& cx);
  void refresh_desktop_activity(ViewContext& cx);
  void refresh_communities_when_due(ViewContext& cx);
  /// Makes sure the selected direct conversation's voice-message policy is
  /// known or on its way (one request per conversation at a time).
  void refresh_voice_message_policy(ViewContext& cx);
  /// The policy request's answer: applied only while no newer request or
  /// synchronised policy (`voice_policy_revision`) replaced it.
  void on_voice_message_policy_loaded(
      std::expected<client_core::message_actions::VoiceMessagePolicy, client_core::ClientError> answer,
      std::uint64_t revision, ViewContext& cx);
  // --- Communities (chat_preview/communities/) ---
  /// Reads the server's capabilities again (the signed-in session must exist).
  void refresh_capabilities(ViewContext& cx);
  /// The capabilities result: binds the community state to the session
  /// when the server offers communities.
  void apply_community_features(std::expected<client_core::Capabilities, client_core::ClientError> result,
                                std::uint64_t generation, std::shared_ptr<const client_core::session::Session> session,
                                ViewContext& cx);
  /// Fetches the community list with up to two one-off voice occupancies.
  void refresh_communities(ViewContext& cx);
  void apply_community_list(communities::CommunityListResult result, std::uint64_t epoch, std::uint64_t generation,
                            ViewContext& cx);
  /// Keeps the live voice watches of the selected and hovered communities.
  void sync_voice_watches(ViewContext& cx);
  /// One item of community `community`'s watch `token`: whether the watch
  /// is still current (false ends its receiver).
  bool apply_voice_watch_item(std::size_t community, std::uint64_t token, std::uint64_t epoch,
                              client_core::communities::VoiceOccupancyUpdate item, ViewContext& cx);
  /// Finds or appends the entry of a listed community; its index.
  std::size_t upsert_community(client_core::communities::Guild guild, const client_core::session::AccountKey& key);
  void hide_community(std::size_t community, ViewContext& cx);
  /// Retires a room; `RoomGone::No` keeps its chat's typed text and draft
  /// (the room may come back with its community).
  enum class RoomGone : bool { No = false, Yes = true };
  void remove_community_room(std::size_t community, std::size_t room, RoomGone gone, ViewContext& cx);
  void reset_community_details(std::size_t community, ViewContext& cx);
  void apply_community_voice(std::size_t community,
                             std::optional<std::vector<client_core::communities::ActiveRoom>> rooms, bool notify,
                             ViewContext& cx);
  void load_community_details(std::size_t community, ViewContext& cx);
  void on_community_details_loaded(std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
                                   std::size_t community, std::uint64_t epoch, std::uint64_t generation, ViewContext& cx);
  /// Loads what the management form `form` shows: the community's details
  /// (the invitation form into the community), its invitation or ban list,
  /// or the room's permission table.
  void load_community_form_data(const CardTarget& form, bool voice_room, ViewContext& cx);
  void on_invitations_loaded(std::expected<std::vector<client_core::communities::Invitation>, client_core::ClientError> result,
                             std::uint64_t epoch, std::size_t community, ViewContext& cx);
  void on_bans_loaded(std::expected<std::vector<client_core::communities::BannedMember>, client_core::ClientError> result,
                      std::uint64_t epoch, std::size_t community, ViewContext& cx);
  /// Asks for server room `room`'s permission table for the card on top.
  void load_room_permissions(std::size_t community, std::size_t room, ViewContext& cx);
  /// The retry button of the room permission form.
  void reload_room_permissions(std::size_t community, std::size_t room, ViewContext& cx);
  void on_room_permissions_loaded(std::expected<std::vector<client_core::communities::Permission>, client_core::ClientError> result,
                                  std::uint64_t epoch, std::size_t community, std::size_t room, protocol::Uuid card_key,
                                  ViewContext& cx);
  /// The invitation form's "Пригласить" for a contact: sends the card's link
  /// once per link to the user's conversation `contact` with `account`.
  void send_invitation_to_contact(protocol::DmKey contact, protocol::Uuid account, ViewContext& cx);
  void load_community_avatars(ViewContext& cx);
  void on_community_picture_loaded(std::expected<std::string, client_core::ClientError> result,
                                   std::uint64_t list_generation, std::size_t community, protocol::Uuid community_id,
                                   protocol::Uuid avatar_id, ViewContext& cx);
  void load_community_notifications(std::size_t community, ViewContext& cx);
  /// A community request's error: session-ending ones end the session, the
  /// others become the community error line.
  void report_community_error(const client_core::ClientError& error, ViewContext& cx);
  void show_community_error(std::string text, ViewContext& cx);
  /// Who is in voice in community `community`, or nothing.
  [[nodiscard]] std::optional<std::vector<communities::VoicePerson>> community_voice_people(
      std::size_t community, quirn::Instant now) const;
  /// Keeps the one-second ticker running exactly while live voice of the
  /// selected community is shown.
  void ensure_community_voice_ticker(bool window_hidden, ViewContext& cx);
  /// Starts the picture download of `account` when `avatar` is not shown yet.
  void load_missing_avatars(const protocol::Uuid& account, const protocol::Uuid& avatar, ViewContext& cx);
  void on_avatar_image_loaded(std::expected<std::string, client_core::ClientError> result, protocol::Uuid account,
                              protocol::Uuid avatar, ViewContext& cx);
  /// The room chat `chat`'s notification menu chose `mode` (0 all, 1
  /// mentions, 2 muted): shown at once, sent to the service, menu closed.
  void set_room_notification_mode(std::size_t chat, std::uint8_t mode, ViewContext& cx);
  /// The service's answer to a room's notification mode: a failure puts
  /// back the previous mode of the same room of the same list, silently.
  void on_room_notification_level_set(std::expected<void, client_core::ClientError> result,
                                      std::uint64_t list_generation, std::size_t community, std::size_t room,
                                      protocol::Uuid room_id, std::uint8_t previous, ViewContext& cx);
  /// Forgets the followed account used longest ago that is not downloading.
  void evict_unused_avatar();
  /// Room `room` of community `community`'s live voice; none when nothing is shown.
  [[nodiscard]] std::optional<RoomVoiceState> room_voice_state(std::size_t community, std::size_t room,
                                                               quirn::Instant now) const;
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> community_activity_until_reactions_land(
      std::size_t community) const;
  /// Whether a room chat of the community holds an unsent draft.
  [[nodiscard]] bool community_has_draft(std::size_t community) const;
  /// A community entry's unread counts (reactions, mentions, unread rooms).
  [[nodiscard]] std::array<std::uint64_t, 3> community_unread_counts(std::size_t community) const;
  /// The rail tooltip of the hovered rail item, above everything; none while
  /// nothing is hovered or something covers the rail.
  [[nodiscard]] std::optional<quirn::AnyElement> render_rail_tooltip(quirn::Size viewport,
                                                                     std::optional<quirn::Point> pointer,
                                                                     ViewContext& cx);
  [[nodiscard]] bool call_surface_fills_window_until_calls_land() const;
  /// The entry of (listing account, community id), if there is one.
  [[nodiscard]] std::optional<std::size_t> community_index_of(const client_core::session::AccountKey& key,
                                                              const protocol::Uuid& id) const;
  /// The community of the selected room chat.
  [[nodiscard]] std::optional<std::size_t> selected_room_community() const;
  /// Whether a listing differs visibly from the entries.
  [[nodiscard]] bool community_list_changed(const std::vector<client_core::communities::Guild>& listed,
                                            const client_core::session::AccountKey& key) const;
  /// Drops the "guild:" keys of both pin lists that `listed` lacks; whether one went.
  bool prune_unlisted_community_pins(const std::set<std::string, std::less<>>& listed);
  // --- The room chats online (communities/room_chats/) ---
  /// A chat's message list of `items` items (the header item and one per row).
  [[nodiscard]] quirn::ListState new_message_list(std::size_t chat, std::size_t items, ViewContext& cx);
  /// Appends the chat of a new server room; its index.
  std::size_t add_room_chat(std::size_t community, std::size_t room, std::string title, bool may_write,
                            ViewContext& cx);
  /// Applies a community's full details: rooms made, updated and retired,
  /// members named, the new-messages notice, the selected room refreshed.
  void apply_community_details(std::size_t community, client_core::communities::LoadedCommunity details,
                               ViewContext& cx);
  /// The answer of the community's notification feed: mentions and room
  /// messages become notices; the feed pages on only while it moves forward.
  void apply_community_notifications(
      std::expected<client_core::Events<client_core::communities::CommunityNotification>, client_core::ClientError>
          result,
      std::uint64_t epoch, std::size_t community, protocol::Uuid community_id, std::uint64_t asked_after,
      ViewContext& cx);
  /// Reloads the room's window (the newest page without an anchor), making
  /// every earlier history request of the room stale.
  void reload_room_history(std::size_t community, std::size_t room, std::optional<protocol::Position> anchor,
                           ViewContext& cx);
  /// The same, except while a reading jump of the room's chat runs.
  void refresh_room_history(std::size_t community, std::size_t room, std::optional<protocol::Position> anchor,
                            ViewContext& cx);
  /// The captured values of a room page request.
  struct RoomPageRequest {
    std::uint64_t epoch = 0;
    std::size_t community = 0;
    std::size_t room = 0;
    std::size_t chat = 0;
    bool anchored = false;
    bool same_anchor = false;
    std::uint64_t page_generation = 0;
    std::uint64_t refresh_generation = 0;
  };
  void on_room_page_loaded(std::expected<client_core::communities::History, client_core::ClientError> result,
                           const RoomPageRequest& request, ViewContext& cx);
  void apply_room_history_page(std::size_t community, std::size_t room, client_core::communities::History page,
                               bool anchored, bool same_anchor, ViewContext& cx);
  /// Asks for the page before the room's cursor, once at a time.
  void load_older_room_page(std::size_t community, std::size_t room, ViewContext& cx);
  void on_older_room_page_loaded(std::expected<client_core::communities::History, client_core::ClientError> result,
                                 const RoomPageRequest& request, ViewContext& cx);
  /// The retry of a failed older page ("room-older").
  void retry_older_room_page(std::size_t chat, ViewContext& cx);
  void on_room_notification_preference_loaded(
      std::expected<client_core::communities::NotificationPreference, client_core::ClientError> result,
      std::uint64_t list_generation, std::size_t community, std::size_t room, protocol::Uuid room_id,
      ViewContext& cx);
  void on_room_read_marked(std::expected<protocol::Position, client_core::ClientError> result,
                           std::uint64_t list_generation, ViewContext& cx);
  /// Mutes or unmutes community `community` on its server; the shown value
  /// changes only when the answer comes (`on_community_mute_set`).
  void toggle_community_muted(std::size_t community, ViewContext& cx);
  /// The answer of a community's mute switch.
  void on_community_mute_set(std::expected<void, client_core::ClientError> result, std::uint64_t list_generation,
                             std::size_t community, protocol::Uuid community_id, bool muted, ViewContext& cx);
  /// The identity of the profile card on top; none without cards.
  [[nodiscard]] std::optional<protocol::Uuid> top_card_key() const;
  /// Joins through an invitation code; the error text to show, if any.
  std::optional<std::string> open_invitation(std::string_view code, ViewContext& cx);
  void apply_invitation_join(std::expected<client_core::communities::InvitationJoin, client_core::ClientError> result,
                             std::uint64_t epoch, std::optional<protocol::Uuid> card, ViewContext& cx);
  /// The join prompt of a public community found by the search.
  void join_public_community(protocol::Uuid community, ViewContext& cx);
  void apply_public_join(std::expected<client_core::communities::Guild, client_core::ClientError> result,
                         std::uint64_t epoch, std::uint64_t search_generation, ViewContext& cx);
  /// A public community's row of the search results ("join-public-{id}").
  [[nodiscard]] quirn::AnyElement render_public_community_row(const client_core::communities::PublicGuild& guild,
                                                              ViewContext& cx);
  /// Sends a room's message, or repeats the one still waiting under its id.
  void send_to_room(std::size_t community, std::size_t room, client_core::communities::OutgoingRoomMessage message,
                    ViewContext& cx);
  void on_room_message_sent(std::expected<client_core::communities::RoomMessage, client_core::ClientError> result,
                            std::uint64_t epoch, std::size_t community, std::size_t room, std::size_t chat,
                            protocol::Uuid client_message_id, ViewContext& cx);
  /// The quick panel: the settings button above the chats and communities
  /// of `rail_items`, previewing an armed item drag's new order.
  [[nodiscard]] quirn::AnyElement render_community_rail(quirn::ElementContext& ecx, ViewContext& cx);
  /// The pointer entering (`entered`) or leaving the quick panel's slot
  /// `position`, which shows chat or community `index`.
  void hover_rail_slot(std::size_t position, bool is_community, std::size_t index, bool entered, ViewContext& cx);
  /// A click on the quick panel's chat button opens the chat, unless it ends an armed drag.
  void click_rail_chat(std::size_t chat, ViewContext& cx);
  /// Chat `chat`'s unread reactions and mentions ((0, 0) out of range).
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> chat_activity_counts(std::size_t chat) const;
  /// The community card's more menu (overlay layer `CommunityCardMenu`).
  [[nodiscard]] std::optional<quirn::AnyElement> render_community_card_menu(quirn::Size viewport, ViewContext& cx);
  /// Starts the direct-call service once per session, when the main window
  /// exists and the server offers direct calls (the service itself is the
  /// call checks' `start_direct_call_service`).
  void start_direct_call_service(ViewContext& cx);
  UpkeepAreaMarks upkeep_marks;
  /// Sees every refresh the upkeep starts, before it starts (a test's seam;
  /// empty in the program).
  std::function<void(UpkeepStep)> upkeep_trace;

  // --- Ending the online session ---

  /// Ends the online session and shows `message` on the sign-in screen.
  void return_to_sign_in(ViewContext& cx, std::optional<std::string> message);
  /// Shows `message` on the sign-in screen and lets the form submit again.
  void set_sign_in_message(ViewContext& cx, std::string message);

  // --- The sign-in form ---

  /// The HTTP client and the current session; nothing without either.
  struct SessionHandles {
    client_core::ApiClient http;
    std::shared_ptr<const client_core::session::Session> session;
  };
  [[nodiscard]] std::optional<SessionHandles> session_handles() const;
  /// Creates `login-identifier`, `login-password` and `login-code` and
  /// subscribes to them (online views only).
  void create_sign_in_inputs(ViewContext& cx);
  /// Enter in one of the inputs submits; a changed text re-renders.
  void on_login_input_event(ui::TextInputEvent event, ViewContext& cx);
  /// The form's submit: answers the pending step, or starts a sign-in for
  /// the typed identifier.
  void submit_sign_in(ViewContext& cx);
  /// Makes `step` the pending one and focuses its input.
  void show_sign_in_step(ViewContext& cx, SignInStep step);
  /// Leaves the current step for the identifier (a mail-code step is kept
  /// for its identifier until its resend moment).
  void cancel_sign_in_step(ViewContext& cx);
  /// Asks for the mailed code of the pending step again.
  void resend_sign_in_code(ViewContext& cx);
  /// The account form for password recovery, with the text the login view captured.
  void open_password_recovery(ViewContext& cx, std::string text);
  void open_registration(ViewContext& cx);
  /// Opens the account form for `request`; the request is consumed.
  void open_account_form(ViewContext& cx, AccountFormRequest request);
  /// Takes a session a sign-in step issued: saves it in the vault, then
  /// installs it (with a notice when it could not be saved).
  void accept_issued_session(ViewContext& cx, client_core::session::Session session);
  /// Signs out: the vault closes the session, the sign-in screen shows
  /// "Завершаем сеанс…" at once, then the server is asked to end it. The
  /// local example only goes back to its account form, touching neither the
  /// network nor the vault.
  void sign_out(ViewContext& cx);
  /// Shows how the sign-out went, here and on the server.
  void on_signed_out(ViewContext& cx, client_core::session::SignOutResult result);
  /// Reloads the direct conversations of the signed-in session: opens the
  /// conversation with oneself and fetches the list's first page; its result
  /// is `apply_direct_bootstrap`.
  void refresh_direct_conversations(ViewContext& cx);

  // --- Direct chats (src/chat_preview/direct_chats/) ---

  /// The conversation index, the list's paging and the account's own names.
  direct_chats::DirectChatsState direct_chats;
  /// Finds or makes the direct chat of a conversation and updates its names
  /// and contact state; its chat index.
  std::size_t ensure_chat_composer(const client_core::dm::Conversation& conversation, ViewContext& cx);
  /// `ensure_chat_composer`, for results of other parts that need a chat.
  std::size_t composer_for(const client_core::dm::Conversation& conversation, ViewContext& cx);
  /// Applies one row of the conversation list.
  void apply_conversation_summary(const client_core::dm::ConversationSummary& summary, ViewContext& cx);
  /// Applies one message (our confirmed one or one that arrived) to a direct chat.
  void apply_direct_message(std::size_t chat, const client_core::dm::MailboxMessage& message, ViewContext& cx);
  /// The result of the session's first conversation load.
  void apply_direct_bootstrap(std::expected<direct_chats::DirectBootstrap, client_core::ClientError> result,
                              ViewContext& cx);
  /// Opens (or creates) the direct conversation with a person and selects
  /// it when the answer comes, unless a search or a selection came between.
  void open_direct_conversation(client_core::dm::ConversationTarget target, ViewContext& cx);
  void apply_opened_conversation(std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                 std::pair<std::uint64_t, std::uint64_t> guard, ViewContext& cx);
  /// Fetches the conversation list's next page (nothing while one loads or
  /// when there is none).
  void load_more_conversations(ViewContext& cx);
  void apply_more_conversations(std::expected<client_core::dm::ConversationPage, client_core::ClientError> result,
                                ViewContext& cx);
  /// (Re)loads a page of a direct chat's history: the newest one, or the
  /// page before `before`.
  void load_direct_history(std::size_t chat, std::optional<protocol::Position> before, ViewContext& cx);
  /// Loads the page before the chat's oldest loaded message.
  void load_older_direct_history(std::size_t chat, ViewContext& cx);
  /// A history page's result: `cached` is the account's copy of the newest
  /// page, shown (marked failed) when the newest page could not be fetched.
  void apply_direct_history_page(std::expected<client_core::dm::HistoryPage, client_core::ClientError> result,
                                 std::size_t chat, std::uint64_t generation, bool same_request, ViewContext& cx,
                                 std::optional<client_core::dm::HistoryPage> cached = std::nullopt);
  void apply_older_direct_history(std::expected<client_core::dm::HistoryPage, client_core::ClientError> result,
                                  std::size_t chat, std::uint64_t generation, std::uint64_t older_generation,
                                  ViewContext& cx);
  // --- History retry buttons, contacts and blocked accounts (history_pages.cpp, contacts.cpp) ---
  /// `retry-history`: the chat's current page again, unless a read is under
  /// way (reading step 1 to 3).
  void retry_history(std::size_t chat, ViewContext& cx);
  /// `retry-older`: the older page again.
  void retry_older_history(std::size_t chat, ViewContext& cx);
  /// `retry-send`: the chat's first queued message (of any chat for a chat
  /// that is not direct).
  void retry_send(std::size_t chat, ViewContext& cx);
  /// The selected direct chat's newest page again after a failed load, when
  /// none is in flight and no read is under way.
  void resume_direct_history(ViewContext& cx);
  /// "Добавить в контакты": accepts the peer's pending contact request (one
  /// at a time per chat; never for a blocked peer).
  void accept_contact_request(std::size_t chat, ViewContext& cx);
  void apply_contact_added(std::expected<void, client_core::ClientError> result, std::size_t chat,
                           protocol::DmKey conversation, ViewContext& cx);
  /// Loads the list of accounts the user has blocked.
  void refresh_blocked_peers(ViewContext& cx);
  void apply_blocked_peers(std::expected<std::vector<client_core::blocks::BlockEntry>, client_core::ClientError> result,
                           std::uint64_t epoch, ViewContext& cx);
  [[nodiscard]] bool is_peer_blocked(const protocol::Uuid& account) const;
  /// Blocks or unblocks `account` at once on screen, then on the server.
  void set_peer_blocked(protocol::Uuid account, std::string text, client_core::blocks::Blocking blocking,
                        ViewContext& cx);
  void apply_peer_block_set(std::expected<void, client_core::ClientError> result, protocol::Uuid account,
                            ViewContext& cx);
  /// Sets a direct chat's contact state (unless a block or contact request
  /// of it runs) and keeps the blocked accounts in step.
  void set_contact_state(std::size_t chat, ConversationStatus state, ViewContext& cx);
  /// Recomputes which direct chats the user may write in.
  void refresh_write_permissions(ViewContext& cx);
  /// Fetches the conversation with `account` again, when the list has one.
  void refresh_conversation_with(const protocol::Uuid& account, ViewContext& cx);
  /// The server hid a conversation's history up to `marker`, or one message
  /// of it: the account's cached page follows, in the background (nothing
  /// without an open account store).
  void clear_cached_history(protocol::DmKey conversation, std::uint64_t marker, ViewContext& cx);
  void forget_cached_message(protocol::DmKey conversation, protocol::Uuid message, ViewContext& cx);

  // --- Direct-conversation requests of other screens (direct_chats/direct_requests.cpp) ---
  // Each answer comes through the bridge, whose delivery step is their
  // shared guard: an answer of an ended session is dropped, a task that did
  // not finish ends the session with "Соединение прервалось. Войдите снова.".

  /// The card steps of the screens that show profile cards.
  direct_chats::ProfileCardHooks profile_card_hooks;
  /// Re-reads direct chat `chat`'s conversation to learn its contact state
  /// (after the blocked-people list or a block changed); nothing for the
  /// favourites chat or a chat that is not direct.
  void reload_contact_state(std::size_t chat, ViewContext& cx);
  /// The same re-read for the direct chat with `peer`; nothing while no
  /// chat with that peer is listed.
  void reopen_direct_conversation(protocol::Uuid peer, ViewContext& cx);
  /// The re-read answered: a contact state it carries becomes the chat's;
  /// an error changes nothing.
  void apply_reloaded_contact_state(std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                    std::size_t chat, ViewContext& cx);
  /// The call's participants menu opens `participant`'s conversation before
  /// showing the person's card.
  void open_participant_profile(protocol::Uuid participant, direct_chats::ProfileCardRequest request,
                                ViewContext& cx);
  /// A participant's conversation answered: the card step is queued unless
  /// its contact state is blocked (either way) or the person is among
  /// `blocked_peers`; an error only ends a refused session.
  void apply_participant_conversation(std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                      direct_chats::ProfileCardRequest request, ViewContext& cx);
  /// A person link opens the person's conversation before showing the card.
  void open_person_profile(client_core::dm::ConversationTarget person, direct_chats::ProfileCardRequest request,
                           ViewContext& cx);
  /// The person's conversation answered: the card step is queued; an error
  /// only ends a refused session.
  void apply_profile_conversation(std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                  direct_chats::ProfileCardRequest request, ViewContext& cx);
  /// The invitation send to `contact` answered: on the invitation card that
  /// still carries `token` and the contact's `client_message_id`, the
  /// contact becomes sent, or ready again with the card's status
  /// "Приглашение не отправлено. Можно повторить.".
  void apply_invitation_sent(std::expected<client_core::dm::MailboxMessage, client_core::ClientError> result,
                             InvitationToken token, protocol::DmKey contact, protocol::Uuid client_message_id,
                             ViewContext& cx);
  /// Tells chat `chat`'s server that the user started (or stopped) typing;
  /// nothing without a server context. The answer changes nothing.
  void send_chat_signal(std::size_t chat, bool typing, ViewContext& cx);
  /// Withdraws chat `chat`'s typing indicator when one was sent: the chat
  /// leaves the typing map and, for a server with the batch details, the
  /// stop signal goes out.
  void stop_typing(std::size_t chat, ViewContext& cx);
  /// The card steps, queued on the request's window (each runs its hook).
  void show_participant_profile(const client_core::dm::Conversation& conversation,
                                const direct_chats::ProfileCardRequest& request, quirn::Window& window,
                                ViewContext& cx);
  void show_person_profile(const client_core::dm::Conversation& conversation,
                           const direct_chats::ProfileCardRequest& request, quirn::Window& window, ViewContext& cx);
  // --- The direct chat screen's drawn lines (src/chat_preview/direct_chats/chat_screen.cpp) ---
  /// The direct chat's history and send status row under its message list
  /// (the notice and the `retry-history`, `retry-older`, `retry-send`
  /// buttons); none for another chat or with nothing to show.
  [[nodiscard]] std::optional<quirn::AnyElement> render_history_status_row(std::size_t chat, ViewContext& cx);
  /// The view's status line (`OnlineState::status_message`) at the top of
  /// the chat list; none without one.
  [[nodiscard]] std::optional<quirn::AnyElement> render_status_message() const;
  // --- The direct chat wait (direct_chats/chat_wait.cpp) ---
  /// Schedules the next chat-wait cycle after `delay_seconds` (0, 2 or 5):
  /// a new generation, the waiting cycle replaced (and so cancelled), the
  /// upkeep loop started with the first scheduling. Nothing without a session.
  void arm_chat_version_wait(std::uint32_t delay_seconds, ViewContext& cx);
  /// The scheduled delay of `generation` ended: one pass of the chat wait
  /// with the view's cursor, conversation index, local store and version.
  void start_chat_wait(std::uint64_t generation, ViewContext& cx);
  /// A pass's outcome, started with `generation` and with the version wait
  /// used or not: versions, opened conversations, received messages and
  /// their notices, then the next cycle. An older generation's does nothing.
  void apply_chat_wait_result(client_core::chat_sync::ChatWaitOutcome outcome, std::uint64_t generation,
                              bool used_version_wait, ViewContext& cx);
  /// A message the chat wait received, applied to direct chat `chat`.
  void apply_received_direct_message(std::size_t chat, const client_core::dm::MailboxMessage& message,
                                     ViewContext& cx);
  /// The session ended: the waiting cycle dropped, outcomes in flight made
  /// stale, the version and the retry forgotten.
  void drop_chat_wait();
  /// Stops the running session's work before it ends or is replaced: the
  /// sign-in and binding tasks, the chat wait, chat synchronisation, the
  /// upkeep loop and the direct-call service's start mark.
  void stop_session_work();
  /// The account form ended.
  void on_cloud_account_form_done(ViewContext& cx, AccountFormOutcome outcome);
  /// Ends a local example session on the account form (step 0) over the same
  /// accounts; nothing outside a local session.
  void reset_to_account_form(ViewContext& cx);
  /// The local example's accounts of a new local root view: those handed in,
  /// else a fresh directory whose example account is signed in.
  void attach_local_accounts(NewViewArgs& args, ViewContext& cx);

  // Result closures of the sign-in requests (run under the bridge's checks).
  void on_sign_in_entry_result(ViewContext& cx, std::expected<client_core::session::SignInStart, client_core::ClientError> result,
                               std::string identifier);
  void on_sign_in_step_answered(ViewContext& cx, client_core::session::VerifyResult result, SignInMethod method);
  void on_code_resent(ViewContext& cx, client_core::session::ResendResult result);
  void on_password_signed_in(ViewContext& cx, std::expected<client_core::session::Session, client_core::ClientError> result);
  /// Asks for the own profile and picture again; the newest request wins.
  void refresh_own_profile(ViewContext& cx);
  void on_own_profile_loaded(std::expected<client_core::account::OwnProfile, client_core::ClientError> result,
                             std::uint64_t generation, ViewContext& cx);
  /// The invite button of `account` in the voice menu's picker: sends one
  /// invitation into the picker's room; a failed one may be sent again under
  /// its request id.
  void invite_to_voice(protocol::Uuid account, ViewContext& cx);
  /// The voice menu's invitation of `account` into `target` answered with
  /// its state (1 sent, 2 already a member, 3 no right to invite).
  void on_voice_invite_sent(std::expected<std::uint8_t, client_core::ClientError> result, RoomLink target,
                            protocol::Uuid account, ViewContext& cx);
  /// The devices page's confirmed end of another device's session `session`.
  void end_device_session(protocol::Uuid session, ViewContext& cx);
  void on_device_session_ended(std::expected<void, client_core::ClientError> result, protocol::Uuid session,
                               ViewContext& cx);
  /// The devices page's "more" button: the next page of the list.
  void click_more_sessions(ViewContext& cx);
  /// The call surface's full-screen button.
  void click_screen_fullscreen(quirn::Window& window, ViewContext& cx);
  /// A click on a call participant: its menu at the pointer, or below the
  /// clicked element's left edge for a keyboard click (no pointer).
  void open_participant_menu_at_pointer(std::optional<quirn::Point> pointer, quirn::Bounds element, ViewContext& cx);
  /// A settings navigation entry of page kind `kind` clicked in `window`:
  /// switches to page `index` when the click is the settings window's own.
  void click_settings_nav(std::uint8_t kind, std::uint8_t index, quirn::Window& window, ViewContext& cx);

  /// The current instant of the network clock, which also stamps the steps.
  [[nodiscard]] quirn::Instant sign_in_now() const;
  /// Sets the label of `login-identifier` for the hosting mode.
  void label_identifier_input(ViewContext& cx, client_core::HostingMode mode);
  /// A session was installed: the steps and the remembered sign-ins are
  /// forgotten, the password and code inputs emptied.
  void end_sign_in_for_session(ViewContext& cx);
  /// Back to the identifier: no step, no account-form request, the three
  /// inputs emptied, the identifier focused once a server is bound.
  void reset_sign_in_form(ViewContext& cx);
  /// Asks the render to focus `input`.
  void request_focus(const quirn::Entity<ui::TextInput>& input) { pending_focus = input; }

  // --- Network status ---

  /// The server connection and runtime a probe needs; none in the local
  /// example or before an installation is bound.
  [[nodiscard]] std::optional<network_status::ProbeContext> server_probe_context() const;
  /// The connection level 0..5 of the ring, the online part and the call.
  [[nodiscard]] std::uint8_t network_status_level() const;
  /// The direct call's phase, when a call exists.
  [[nodiscard]] std::optional<network_status::CallPhase> direct_call_phase() const;
  /// Starts the monitor unless it runs (online views only).
  void ensure_network_monitor(ViewContext& cx);
  /// One on-demand probe unless one is running.
  void start_network_probe(ViewContext& cx);
  /// The panel's "Проверить": a probe, then the focus back to the view.
  void probe_network_now(ViewContext& cx);
  /// A click on the title-bar indicator: opens (with a probe) or closes the panel.
  void toggle_network_panel(ViewContext& cx);
  /// Closes an open panel; whether it was open (the Escape cascade stops then).
  bool close_network_panel(ViewContext& cx);
  void close_network_panel_button(ViewContext& cx);
  /// A click on the panel's backdrop.
  void dismiss_network_panel(ViewContext& cx);
  /// The pointer entered or left the indicator (re-renders on a change only).
  void set_network_indicator_hover(bool hovered, ViewContext& cx);
  /// Hands a batch of banners to delivery (the queue is made on first use,
  /// and removed with the main window).
  void push_notification_banner(std::vector<notification_banner::InAppNotification> records, bool sound,
                                float volume, std::uint8_t chime, ViewContext& cx);
  /// A delivery started under `epoch`: dropped whole when the session ended
  /// since; otherwise the chime (sound on, volume above 0) and the queue.
  void deliver_banner_batch(std::vector<notification_banner::InAppNotification> records, std::uint64_t epoch,
                            bool sound, float volume, std::uint8_t chime, ViewContext& cx);
  /// Whether the user turned off the banners of `peer` (never for none).
  [[nodiscard]] bool is_peer_muted(const protocol::Uuid& peer) const;
  /// The one decision point of an event's banner: a muted peer's record is
  /// dropped (never a mention's, chime 1); a wanted banner shows online while
  /// the main window is not in front; otherwise only the chime plays.
  /// `volume` is a percentage (capped at 100).
  void notify_event(notification_banner::InAppNotification record, bool banner_wanted, bool sound_wanted,
                    std::uint8_t volume, std::uint8_t chime, ViewContext& cx);
  /// The settings page's test notification: a banner when pop-ups are on
  /// (even while the window is in front), else only its chime.
  void send_test_notification(ViewContext& cx);
  /// A clicked banner, in the main window `window`: the window comes to the
  /// front and, for a record with a target, the settings close and the chat,
  /// room or message opens. A call's banner only brings forward the window
  /// of that call while it still rings.
  void activate_notification(const notification_banner::InAppNotification& record, quirn::Window& window,
                             ViewContext& cx);
  /// The chat index of community `community`'s room `room` when the user may
  /// see it (the community neither hidden nor about to be deleted, the room
  /// not deleted); none otherwise.
  [[nodiscard]] std::optional<std::size_t> find_viewable_room(std::size_t community, const protocol::Uuid& room) const;
  /// Fetches the details of community `community`, whose rooms are not
  /// loaded, for a banner's room (kind 3) or message (kind 2, opened under
  /// selection generation `selection`); the answer continues the opening.
  void fetch_target_community(std::size_t community, std::uint8_t kind,
                              const notification_banner::BannerTarget& target, std::uint64_t selection,
                              ViewContext& cx);
  /// The answer of a room banner's community: the details applied, the
  /// room's chat opens after this update when the user may see the room.
  void on_target_community_loaded(
      std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
      std::size_t community, protocol::Uuid room, std::optional<quirn::WindowId> window, ViewContext& cx);
  /// The details load of community `community` ended: a room banner's room
  /// waiting for it opens when the selection is still the one it made.
  void on_banner_community_loaded(std::size_t community, bool applied, ViewContext& cx);
  /// The answer of a message banner's community: the details applied, the
  /// message opens through the linked-message lookup.
  void on_link_community_loaded(
      std::expected<client_core::communities::LoadedCommunity, client_core::ClientError> result,
      std::size_t community, notification_banner::BannerTarget target, std::uint64_t selection, ViewContext& cx);
  /// Online with a signed-in session whose connection holds.
  [[nodiscard]] bool connected() const;
  /// A banner's picture: the community's for source kind 1, the cached
  /// picture of the person for kind 0.
  [[nodiscard]] std::optional<quirn::ImageSource> banner_picture(const notification_banner::InAppNotification& record) const;
  /// The attention update from the main window's active and hidden state:
  /// banners wait while it is in front; when the attended and left periods began.
  void update_window_attention(bool active, bool hidden, ViewContext& cx);
  /// The title bar's network indicator.
  [[nodiscard]] quirn::AnyElement render_network_indicator(ViewContext& cx);
  /// The indicator's hover card while the pointer rests on it and the panel is closed.
  [[nodiscard]] std::optional<quirn::AnyElement> render_network_hover_card() const;
  // --- The text fields of cards and dialogs ---

  /// Subscribes the view to a profile card's field (`on_profile_card_input`).
  void watch_profile_card_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx);
  /// An event of a card's field, acted on only when the field is the top
  /// card's: Enter submits a community form, a change clears the card's
  /// error and status, a refused edit shows the length limit.
  void on_profile_card_input(quirn::EntityId input, ui::TextInputEvent event, ViewContext& cx);
  /// Subscribes the view to a field of the history period dialog.
  void watch_history_period_input(const quirn::Entity<ui::TextInput>& input, ViewContext& cx);
  /// Enter applies the period; a change clears the dialog's error while it is open.
  void on_history_period_input(ui::TextInputEvent event, ViewContext& cx);

  // --- The main window's hooks ---

  /// Follows the main window's bounds into `record` (and its file).
  void watch_main_window_bounds(quirn::Window& window, std::shared_ptr<MainWindowRecord> record, ViewContext& cx);
  /// Refreshes the notifications page when the main window comes forward
  /// while the settings show it.
  void on_main_window_activated(quirn::Window& window, ViewContext& cx);
  /// Records once how long the start took until the hooks were in place
  /// (`now` on the interface's clock).
  void mark_application_ready(quirn::Instant now);
  /// Shows or hides the floating voice overlay to match the main window.
  void sync_voice_overlay(ViewContext& cx);
  /// The LAN screen's back control: the view that stood in for the chat
  /// screen goes, and the chat screen returns.
  void lan_back(ViewContext& cx);

  // --- The root shell ---

  /// Closes the open dialog when it belongs to `window` and gives the focus
  /// back; whether it closed one.
  bool close_dialog_in(quirn::Window& window, ViewContext& cx);
  /// Closes the voice-invite picker and gives the focus back (in `window`);
  /// whether it was open.
  bool close_popover(quirn::Window& window, ViewContext& cx);
  /// Opens a direct conversation with `person` in the main window: at once
  /// from the main window, else after the current update, dropped when the
  /// main window or its view is gone by then.
  void open_direct_conversation_with(std::string person, quirn::Window& window, ViewContext& cx);
  // --- People in the history (chat_preview.cpp) ---
  /// Whether the community a context names (kind 0: of the chat with the
  /// active call, none until calls are drawn; 2: of room chat `index`;
  /// other kinds: community `index`) is a server community of the
  /// signed-in session.
  [[nodiscard]] bool is_session_community(std::uint8_t kind, std::size_t index) const;
  /// `element`, made to open the direct conversation with `person` on a
  /// click; unchanged for an unknown person or a community of no session.
  [[nodiscard]] quirn::Div with_person_chat_opener(quirn::Div element, const protocol::Uuid& person,
                                                   std::uint8_t kind, std::size_t index, ViewContext& cx) const;
  /// Whether the settings are open and shown in `window`.
  [[nodiscard]] bool settings_shown_in(quirn::Window& window) const;
  /// Steps back in the settings; closes them from their first page.
  void settings_go_back(ViewContext& cx);
  /// Closes the settings window (its close buttons and the own profile's).
  void close_settings(ViewContext& cx);
  /// The security confirmation's code input "security-input": `label`, the
  /// code `kind` (`ui::k_code_kind_digits` or `ui::k_code_kind_any`) and
  /// `length` as the step asks; `masked`, when the step says, hides what is typed.
  [[nodiscard]] static ui::TextInput create_security_input(std::string label, int kind, std::size_t length,
                                                           std::optional<bool> masked = std::nullopt);
  /// A community row of the own profile page ("own-profile-server"): the
  /// settings close and community `community` opens; nothing for a
  /// community no longer listed.
  void open_own_profile_server(std::size_t community, ViewContext& cx);
  /// "peer-common" of a person's profile: the open profile panel switches to
  /// the servers shared with that person, from its top, and takes the
  /// keyboard focus; nothing while no profile is open.
  void show_peer_common_servers(ViewContext& cx);
  /// The activity page's program search ("activity-program-search"), empty,
  /// with its subscription to this view.
  [[nodiscard]] ActivityProgramSearch create_activity_program_search(ViewContext& cx);
  /// An event of the program search: a change of its text brings the program
  /// list back to its top; other events change nothing.
  void on_activity_program_search(ui::TextInputEvent event, ViewContext& cx);
  /// Marks a user input: republishes the own presence when it is due.
  void mark_user_activity(ViewContext& cx);
  /// Whether one of the root's own overlays is open in any window: a dialog,
  /// the voice-invite picker, the network panel, the incoming-call dialog or
  /// the history period dialog.
  [[nodiscard]] bool root_overlay_open() const;
  /// Ends a chat-list drag (or the press that may start one) without
  /// dropping it; whether a drag had started.
  bool cancel_item_drag(ViewContext& cx);
  /// Ends a community room drag that had started; whether one had.
  bool cancel_room_drag(ViewContext& cx);
  /// Whether formatting may be applied in chat `chat`'s composer.
  [[nodiscard]] bool formatting_available(std::size_t chat) const;
  /// Applies `style` (none: removes formatting) to the selection of chat
  /// `chat`'s composer; errors show under the composer.
  void apply_text_format(std::size_t chat, std::optional<protocol::FormatStyle> style, ViewContext& cx);
  /// The composer error of chat `chat`, if one shows.
  [[nodiscard]] std::optional<std::string> composer_error(std::size_t chat) const;
  /// Appends the overlay layers to the chat screen's root, bottom to top;
  /// `library_inline` is layer 2, asked for earlier by the render (while it
  /// yields, the side panel layer is left out).
  void render_overlay_stack(quirn::Div& root, quirn::Size viewport, quirn::ElementContext& ecx, ViewContext& cx,
                            std::optional<quirn::AnyElement> library_inline);
  /// A surface of `slots`, when filled and yielding.
  [[nodiscard]] std::optional<quirn::AnyElement> render_slot(const RootSurface& slot, quirn::Size viewport,
                                                             quirn::ElementContext& ecx, ViewContext& cx);
  /// The network status panel over a window `window_height` high, while open.
  [[nodiscard]] std::optional<quirn::AnyElement> render_network_panel(float window_height, quirn::ElementContext& ecx,
                                                                      ViewContext& cx);

  // --- The message tools: server context, composer line, delayed steps ---

  /// Moves on with every restart of the people search; a pending start of
  /// an older value starts nothing.
  std::uint64_t people_search_generation = 0;
  /// The people search's pending start (a new search drops it, cancelling it).
  quirn::Task<void> people_search_task;
  PeopleSearchAnswers people_search_answers;
  /// The settings pages' copied indicator: its timer while a value shows as copied.
  std::optional<quirn::Task<void>> copied_indicator;

  /// The server session and target serving chat `chat`; none out of range,
  /// offline, without a session, or for a room of another session.
  [[nodiscard]] std::optional<ChatServerContext> chat_server_context(std::size_t chat) const;
  /// The stale-result guard: chat `chat` is still served by the session of
  /// `key` and is still `target`.
  [[nodiscard]] bool chat_context_unchanged(std::size_t chat, const client_core::session::AccountKey& key,
                                            const ChatTarget& target) const;
  /// Whether the server of chat `chat` announced the feature of `set`
  /// (false without a context or the message tools).
  [[nodiscard]] bool chat_server_announced(std::size_t chat, AccountKeySet CapabilitySets::*set) const;
  /// True without an online session (the local example searches locally).
  [[nodiscard]] bool chat_server_supports_scoped_search(std::size_t chat) const;
  [[nodiscard]] bool chat_server_supports_delivery_modes(std::size_t chat) const;
  /// The name a message author shows with: the own name, a room member's
  /// display name ("Участник" when not among the members), or the direct
  /// chat's title.
  [[nodiscard]] std::string author_display_name(std::size_t chat, const protocol::Uuid& author,
                                                const protocol::Uuid& own) const;
  /// Hands a fetched file to the media viewer when it still waits for `key`.
  void store_viewer_media(const ViewerRequestKey& key, std::optional<ViewerMedia> media, ViewContext& cx);
  /// A new details generation and an immediate fetch for chat `chat`.
  void restart_message_details(std::size_t chat, ViewContext& cx);
  /// Call site of the details fetch's owner (nothing yet).
  void spawn_message_details_fetch(std::size_t chat, std::uint64_t generation, ViewContext& cx);
  /// Drops every cached lookup and makes late details and search answers stale.
  void invalidate_message_lookups();
  /// Removes message `position` from chat `chat`'s loaded state and list.
  void remove_loaded_message(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The reading step's state code of chat `chat` (0 without an entry).
  [[nodiscard]] std::uint8_t reading_entry_state(std::size_t chat) const;
  /// Records once where the reader is in chat `chat`'s list (servers with
  /// reading state only).
  void remember_scroll_anchor(std::size_t chat);
  // --- Reading entry and list places (reading_entry.cpp) ---
  /// Before chat `next_chat` is selected: keeps the selected chat's list
  /// place in its reading entry (a reading-state server's chat, or one whose
  /// reading step runs, which this ends) and unloads a direct chat's pages.
  void save_reading_place(std::size_t next_chat);
  /// After a history page was merged into chat `chat`: moves the list to
  /// the newest end, to the entry's waiting request, or else to `request`
  /// (the caller's, which a waiting request of the entry overwrites).
  void restore_scroll_position(std::size_t chat, ScrollRequest& request, ViewContext& cx);
  /// Stores the server's reading state of chat `chat` (an older one than
  /// the stored state is dropped) and takes its unread count.
  void apply_reading_state(std::size_t chat, client_core::message_actions::ReadingState state);
  /// The history step of a reading jump: phase 2, then the page before
  /// `before` or (none) the newest page.
  void request_reading_page(std::size_t chat, std::optional<protocol::Position> before, ViewContext& cx);
  /// After a page arrived: starts a waiting highlight's 3 s, forgets an
  /// awaited mention not loaded, and ends the reading step with a details refresh.
  void arm_reading_timer(std::size_t chat, ViewContext& cx);
  /// Ends chat `chat`'s jump highlight when it still runs until `until`.
  void finish_highlight(std::size_t chat, quirn::Instant until, ViewContext& cx);
  // --- The history rows' older pages and media prefetch ---
  /// (chat index, attachment id) → 0 while a picture fetch runs, 1 after it
  /// failed; a finished fetch leaves.
  std::map<std::pair<std::size_t, protocol::Uuid>, std::uint8_t> media_fetches;
  /// History rows built since the view was made.
  std::uint64_t history_row_builds = 0;
  // --- Attachments in the row and animated emoji bodies (message_list/attachments.cpp,
  // message_list/animated_emoji.cpp) ---
  /// (chat index, message id) → how often its animated emoji were replayed; absent is 0.
  std::map<std::pair<std::size_t, std::uint64_t>, std::uint64_t> animated_emoji_replays;
  /// One server session's animated emoji: the server's origin and its
  /// manifest's entries by emoji key.
  struct AnimatedEmojiIndex {
    client_core::session::AccountKey account;
    std::string origin;
    std::map<std::string, client_core::AnimatedEmojiItem> items;
  };
  std::vector<AnimatedEmojiIndex> animated_emoji_indexes;
  /// The decoded animations by (server origin, emoji key); the least form of
  /// the animated-emoji cache, filled by the loads.
  std::map<std::pair<std::string, std::string>, quirn::ImageSource> animated_emoji_cache;
  /// The animations asked for once, by (server origin, emoji key).
  std::set<std::pair<std::string, std::string>> animated_emoji_requested;
  /// First frames of videos by (chat index, attachment id), and the frame
  /// requests still running (at most `k_video_frame_requests`).
  std::map<std::pair<std::size_t, protocol::Uuid>, quirn::ImageSource> video_frames;
  std::set<std::pair<std::size_t, protocol::Uuid>> video_frame_requests;
  static constexpr std::size_t k_video_frame_requests = 3;
  /// A video's cached first frame, or the element whose drawing asks for it.
  struct VideoPreviewFrame {
    std::optional<quirn::ImageSource> frame;
    std::optional<quirn::AnyElement> request;
  };
  /// The first frame of chat `chat`'s video `attachment` when cached; else,
  /// while fewer than 3 requests run and one can be made (`request` set, or
  /// a signed-in session), a full-size element that asks for it when drawn.
  [[nodiscard]] VideoPreviewFrame video_preview_frame(std::size_t chat, const protocol::Uuid& attachment, bool request,
                                                      ViewContext& cx);
  /// Marks the first frame of chat `chat`'s video `attachment` as asked for
  /// and starts its decoding (none until a video decoder exists).
  void request_video_frame(std::size_t chat, const protocol::Uuid& attachment, ViewContext& cx);
  /// A click on an animated emoji body: its replay counter + 1, redrawn.
  void replay_animated_emoji(std::size_t chat, std::uint64_t message, ViewContext& cx);
  /// Asks once for the animation of `key` on the server at `origin`.
  void request_animated_emoji(std::size_t chat, std::string origin, std::string key, ViewContext& cx);
  /// The large animated cells of a message of one to three emoji, or none
  /// (then the bubble draws its own enlarged emoji).
  [[nodiscard]] std::optional<quirn::AnyElement> render_animated_emoji_body(std::size_t chat, std::uint64_t message,
                                                                           const ui::MessageBubble& bubble,
                                                                           ViewContext& cx);
  /// Deferred by a drawn row near the top: the selected direct chat's older
  /// page, unless one loads, none is left or the last one failed.
  void extend_history_backwards(std::size_t chat, ViewContext& cx);
  /// Starts the picture fetches message `message` of chat `chat` may start.
  void prefetch_message_media(std::size_t chat, std::uint64_t message, ViewContext& cx);
  /// Events of the message tools' search inputs.
  void on_find_in_chat_input(ui::TextInputEvent event, ViewContext& cx);
  void on_history_author_input(ui::TextInputEvent event, ViewContext& cx);
  void on_emoji_search_input(ViewContext& cx);
  // --- The emoji picker and the emoji and GIF popover (chat_preview/emoji) ---
  /// The emoji picker for chat `chat`: picks react to `reaction_target`
  /// when one is given, else are typed into the caption or the composer.
  /// Needs the message tools.
  [[nodiscard]] quirn::AnyElement render_emoji_picker(std::size_t chat, std::optional<std::uint64_t> reaction_target,
                                                      std::optional<float> fixed_height, std::size_t columns,
                                                      bool docked, quirn::ElementContext& ecx, ViewContext& cx);
  /// The composer's emoji and GIF panel, floating (a popover `height_basis`
  /// high at most) or docked (filling its parent, `width` wide).
  [[nodiscard]] quirn::AnyElement render_emoji_gif_popover(std::size_t chat, bool floating, float height_basis,
                                                           float width, quirn::ElementContext& ecx, ViewContext& cx);
  /// The search row of a picker: the input with its magnifier.
  [[nodiscard]] quirn::AnyElement render_picker_search_field(const quirn::Entity<ui::TextInput>& input,
                                                             ViewContext& cx);
  /// Opens the skin-tone choice for `base` (none: for every emoji), or
  /// closes it when it is open for the same; holds a hover-opened popover.
  void toggle_skin_tone_choice(std::optional<std::string> base, ViewContext& cx);
  /// A tone option clicked: stores the choice (for `base`, or the default
  /// tone for every emoji), saves it, and for one emoji picks `option`.
  void choose_emoji_tone(std::string option, std::optional<std::string> base, std::size_t chat,
                         std::optional<std::uint64_t> reaction_target, ViewContext& cx);
  /// A left press on a cell of an emoji with tones: its choice opens after 500 ms.
  void start_emoji_long_press(std::string base, ViewContext& cx);
  /// Drops the pending long press.
  void cancel_emoji_long_press();
  /// The choice closed from outside it (docked form); whether it was open.
  bool close_skin_tone_choice(ViewContext& cx);
  /// The emoji picked from a cell (the long press dropped; a click on the
  /// emoji whose choice is open does nothing more).
  void pick_emoji_cell(std::size_t chat, std::optional<std::uint64_t> reaction_target, std::string base,
                       std::string display, ViewContext& cx);
  /// Chat `chat`'s server's animated-emoji index when it lists something.
  [[nodiscard]] const AnimatedEmojiIndex* animated_emoji_manifest_for_chat(std::size_t chat) const;
  /// Asks once for the animation of `key` of chat `chat`'s server.
  void fetch_animated_emoji(std::size_t chat, std::string key, ViewContext& cx);
  /// The GIF popover leaves its hover phase: it stays open (selection key
  /// `key` recorded with whether it changed).
  void keep_gif_popover_open(std::optional<std::string> key, ViewContext& cx);
  /// Closes the composer's emoji and GIF popovers at once (their pending
  /// closes dropped), as a recording or another surface taking the composer
  /// needs.
  void close_composer_popovers(ViewContext& cx);
  /// Shows a copied selection's notice for 3 s.
  void show_selection_notice(std::string text, std::size_t chat, std::uint64_t message, ViewContext& cx);
  /// The notice of `generation` goes, with the one-message selection it belongs to.
  void expire_selection_notice(std::uint64_t generation, std::size_t chat, std::uint64_t message, ViewContext& cx);
  /// The account's `ui_high_contrast`; off while the preferences are not loaded.
  bool interface_high_contrast = false;
  /// Call site of the history search's owner (nothing yet).
  void open_first_search_hit(ViewContext& cx);
  /// The search changed: a new search generation, and the open search's
  /// request 220 ms later unless another change comes first.
  void restart_history_search(ViewContext& cx);
  /// The search of `generation` for chat `chat` goes out, unless the search
  /// changed, closed or moved to another chat meanwhile.
  void start_history_search_request(std::size_t chat, std::uint64_t generation, ViewContext& cx);

  /// Shows `text` under chat `chat`'s composer for 4.5 s (unless a newer
  /// error replaces it); nothing without the message tools.
  void show_composer_error(std::size_t chat, std::string text, ViewContext& cx);
  // --- Conversation hints (message_tools/state/conversation_hints.cpp) ---
  /// Shows the fixed hint `text` (with `value`) under chat `chat`'s composer
  /// for 4.5 s, unless a newer hint replaces it; nothing without the message
  /// tools.
  void show_conversation_hint(std::size_t chat, HintText text, std::optional<HintValue> value, ViewContext& cx);
  /// The same with an owned text (a scheduled time, a saved file's name).
  void show_conversation_hint_text(std::size_t chat, std::string text, std::optional<HintValue> value,
                                   ViewContext& cx);
  /// Starts the 4.5 s timer of the hint shown with `generation`.
  void arm_hide_composer_hint(std::size_t chat, std::uint64_t generation, ViewContext& cx);
  /// Starts the 550 ms end of the reaction animation shown with `generation`.
  void arm_end_reaction_animation(std::uint64_t generation, ViewContext& cx);
  /// Removes the message after its 230 ms fade.
  void arm_finish_message_removal(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// Shows the settings' copied state for 2 s (a new copy restarts it).
  void arm_clear_copied_indicator(ViewContext& cx);
  /// The profile card's "copy-profile-username": `name` goes to the
  /// clipboard as text and the card shows it as copied for 2 s from the
  /// last copy.
  void copy_profile_username(std::string name, ViewContext& cx);
  /// A new people search: the generation moves on and the two requests
  /// start 300 ms later unless another search replaces this one.
  void arm_people_search_requests(std::optional<std::string> community_query, std::optional<std::string> people_query,
                                  ViewContext& cx);
  // The delayed steps those timers run.
  void hide_composer_error(std::size_t chat, std::uint64_t generation, ViewContext& cx);
  void hide_composer_hint(std::size_t chat, std::uint64_t generation, ViewContext& cx);
  void end_reaction_animation(std::uint64_t generation, ViewContext& cx);
  void finish_message_removal(std::size_t chat, std::uint64_t position, ViewContext& cx);
  void clear_copied_indicator(ViewContext& cx);
  void reset_copy_feedback(ViewContext& cx);
  void start_people_search_requests(std::optional<std::string> community_query,
                                    std::optional<std::string> people_query, std::uint64_t generation,
                                    ViewContext& cx);

  // --- Composer operations ---

  /// The input acting as chat `chat`'s composer now (`chat` must be a valid
  /// index): the scheduled edit's or the queue page's input while that page
  /// shows the chat, else a sent message's edit input, else the chat's own.
  [[nodiscard]] quirn::Entity<ui::TextInput> chat_composer_input(std::size_t chat) const;
  /// Starts a reply to the loaded message at `position` of chat `chat`: the
  /// reply bar shows its author and excerpt, an edit of the chat ends, and
  /// the chat's own input takes the focus. Nothing for a chat the user may
  /// not write in, while a scheduled edit of it is saving, or for a message
  /// that is not loaded.
  void start_reply(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The local example's end of a send: what the composer held for chat
  /// `chat` (reply, attachments, extras, the preview decision) moves onto the
  /// message at `position` just appended; the chat's composer state is gone.
  void finish_composer_send(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// Whether no link preview goes with `text`: true unless the composer's
  /// preview link is byte-equal to the link the text carries.
  [[nodiscard]] bool link_preview_stale(std::size_t chat, std::string_view text) const;
  /// The extras of a new message of chat `chat`: the input's formats, the
  /// preview link, the reply's quoted fragment and its offset.
  [[nodiscard]] client_core::dm::MessageExtras composer_message_extras(std::size_t chat,
                                                                       const ui::TextInput& input) const;
  /// The Escape cascade's step for the peer panel: closes its pop-up, else
  /// leaves a sub-view for the main view scrolled to the top with the focus
  /// on the panel; whether it closed something.
  bool close_peer_panel_popup(ViewContext& cx);
  /// Gives the keyboard focus back to the selected chat's composer.
  void focus_composer(ViewContext& cx);
  /// The preview link the composer chose while `text` still holds it (none
  /// until link previews are chosen).
  [[nodiscard]] std::optional<std::string> preview_url_in_text(std::size_t chat, std::string_view text) const;

  // --- Interface forwards (element_listeners.hpp) ---

  /// A click on "@`user_name`" in a message of chat `chat`: asks the server
  /// for the conversation with that person (only in the selected chat, with
  /// no settings, modal or pushed screen open, while signed in).
  void open_conversation_from_mention(std::size_t chat, std::string user_name, ViewContext& cx);
  /// The mention's conversation answered; what it shows
  /// comes with the profiles.
  void apply_mention_conversation(
      std::expected<client_core::dm::Conversation, client_core::ClientError> result, ViewContext& cx);

  // --- Delivery modes and scheduled sending (message_tools/delivery_modes) ---
  /// Whether a send mode may be chosen now for `chat` (from the attachment
  /// dialog with `with_attachments`): the selected chat, no scheduling of it
  /// and no room send in flight, and something to send in an idle input.
  [[nodiscard]] bool can_choose_delivery_mode(std::size_t chat, bool with_attachments, ViewContext& cx) const;
  /// Closes the send-mode menu (a scheduling dialog with its inputs) and
  /// gives the focus back: the attachment caption, else the composer.
  /// False when it was closed.
  bool close_delivery_menu(ViewContext& cx);
  /// The mode (and its value) an Enter in chat `chat`'s composer sends with:
  /// the chat's pending choice while a mode may be chosen and no scheduled
  /// edit of the chat is open, else the ordinary mode 2.
  [[nodiscard]] std::pair<std::uint8_t, std::int64_t> composer_send_mode(std::size_t chat, ViewContext& cx) const;
  /// A mode row's click: submits chat `chat` in `mode` when a mode may still be chosen.
  void choose_delivery_mode(std::size_t chat, bool with_attachments, std::uint8_t mode, ViewContext& cx);
  /// A scheduling dialog for `chat`, starting at the stored schedule (kind
  /// and Unix milliseconds) or at now + 300 s for a new one.
  [[nodiscard]] ScheduleForm new_schedule_form(std::size_t chat, bool with_attachments, ScheduleKind kind,
                                               std::int64_t value_ms, ViewContext& cx);
  /// `deliver-later`: the mode list becomes a new scheduling dialog.
  void open_schedule_form(std::size_t chat, bool with_attachments, ViewContext& cx);
  /// The dialog's tab switch: tab 1 is "Когда в сети"; the error goes.
  void select_schedule_tab(std::uint8_t tab, ViewContext& cx);
  /// `delivery-calendar`: hides the calendar, or shows the typed date's
  /// month (today's when the date does not parse).
  void toggle_schedule_calendar(ViewContext& cx);
  /// `delivery-prev-month` / `delivery-next-month`: one month back or on.
  void shift_schedule_month(int direction, ViewContext& cx);
  /// A calendar day's click: the date input shows it, the calendar hides,
  /// the error goes and the time input takes the focus.
  void pick_schedule_day(std::chrono::year_month_day day, ViewContext& cx);
  /// `apply-scheduled-date`: reads the time (or when-online) and changes a
  /// scheduled edit's time, schedules the page's text, or sends the chat's
  /// message; an unusable time keeps the dialog open with its error.
  void apply_schedule_form(ViewContext& cx);
  /// `submit_composer` carrying the value of a scheduled mode (Unix
  /// milliseconds for mode 0).
  void submit_composer_at(std::size_t chat, std::uint8_t send_mode, std::int64_t schedule, ViewContext& cx);
  /// Schedules `message` for chat `chat` at `when`: one request per chat at
  /// a time, the client id kept for a repeat of the same request. `source`
  /// is the input emptied on success (none: the chat's composer).
  void start_schedule_request(std::size_t chat, ChatTarget target, client_core::dm::OutgoingMessage message,
                              client_core::message_actions::ScheduleTime when,
                              std::optional<quirn::Entity<ui::TextInput>> source, ViewContext& cx);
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
  /// The answer of a scheduling request.
  void on_message_scheduled(ScheduleCapture capture, std::expected<void, client_core::ClientError> result,
                            ViewContext& cx);

  // --- The scheduled queue page (message_tools/delivery_modes/scheduled_queue.cpp) ---
  /// Opens chat `chat`'s scheduled queue page (online, the selected chat,
  /// its server with delivery modes): its composer made once, a new page
  /// instance, the send-mode menu closed, the list loading.
  void open_scheduled_queue(std::size_t chat, ViewContext& cx);
  /// `back-from-scheduled` and Escape: the page goes, the composer takes the focus.
  void close_scheduled_queue(ViewContext& cx);
  /// `cancel-scheduled-edit` and Escape: drops chat `chat`'s edit unless it saves.
  void cancel_scheduled_edit(std::size_t chat, ViewContext& cx);
  /// The chat's edit while the page shows the chat (Escape's choice).
  [[nodiscard]] const ScheduledEdit* scheduled_edit_for(std::size_t chat) const;
  /// The list or the count of chat `chat`, unthrottled: a list reload while
  /// the page shows the chat, else a count request.
  void request_scheduled_count(std::size_t chat, ViewContext& cx);
  /// Requests the list of the page's chat `chat` (not while a row acts).
  void load_scheduled_list(std::size_t chat, ViewContext& cx);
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
  /// The list answer: the page's rows and the chat's count (an equal list
  /// renders nothing anew), or the page's error with the area stale.
  void on_scheduled_list_loaded(ScheduledCapture capture,
                                std::expected<std::vector<client_core::message_actions::ScheduledMessage>,
                                              client_core::ClientError>
                                    result,
                                ViewContext& cx);
  /// `scheduled-edit` of a row: fetches message `message` of chat `chat` for editing.
  void start_scheduled_edit(std::size_t chat, protocol::Uuid message, ViewContext& cx);
  /// The edit fetch's answer: the edit opens with its own input focused.
  void on_scheduled_edit_fetched(ScheduledCapture capture,
                                 std::expected<client_core::message_actions::EditSchedule, client_core::ClientError> result,
                                 ViewContext& cx);
  /// `scheduled-remove` of a row: withdraws message `message` of chat `chat`.
  void cancel_scheduled_message(std::size_t chat, protocol::Uuid message, ViewContext& cx);
  /// The cancel's answer: the row goes (or the page's error), the list reloads.
  void on_scheduled_cancelled(ScheduledCapture capture, std::expected<void, client_core::ClientError> result,
                              ViewContext& cx);
  /// `edit-scheduled-time`: the scheduling dialog on the edit's time.
  void edit_scheduled_time(std::size_t chat, ViewContext& cx);
  /// Enter or the save button of chat `chat`'s edit input: saves the edit.
  void save_scheduled_edit(std::size_t chat, ViewContext& cx);
  /// What a save answer is applied with: the edit input saved and its text.
  struct ScheduledSaveCapture {
    std::size_t chat = 0;
    client_core::session::AccountKey key = {};
    ChatTarget target = {};
    quirn::EntityId input = {};
    std::string sent_text = {};
  };
  /// The save's answer: an unchanged edit ends and the list reloads; a
  /// failure stays under the edit input.
  void on_scheduled_edit_saved(ScheduledSaveCapture capture, std::expected<void, client_core::ClientError> result,
                               ViewContext& cx);
  /// Enter in the page's composer: the scheduling dialog for its text.
  void submit_scheduled_compose(std::size_t chat, ViewContext& cx);
  /// The scheduling dialog applied to the edit (its time) or to the page's
  /// composer text (scheduled with the composer as source).
  void apply_scheduled_edit_time(std::size_t chat, const client_core::message_actions::ScheduleTime& when,
                                 ViewContext& cx);
  void schedule_queue_text(std::size_t chat, const client_core::message_actions::ScheduleTime& when, ViewContext& cx);
  /// The page of chat `chat` in place of its conversation pane; none unless
  /// signed in with the page open for the chat.
  [[nodiscard]] std::optional<quirn::AnyElement> scheduled_queue_page(std::size_t chat, quirn::ElementContext& ecx,
                                                                      ViewContext& cx);

  // Members the forwards call whose bodies come with their own features (empty until then).
  void open_attach_modal(std::size_t chat, std::vector<std::string> paths, AttachDialogOptions options,
                         ViewContext& cx);
  void apply_attachment_upload(std::size_t chat, std::string request_id,
                               std::expected<std::vector<std::string>, std::string> result, std::uint8_t mode,
                               ViewContext& cx);
  void load_own_avatar(ViewContext& cx);
  void select_settings_page(std::uint8_t page, std::optional<quirn::WindowId> window, ViewContext& cx);
  void fetch_linked_message(protocol::MessageLink target, ViewContext& cx);

  // --- Message links, saved messages and who reacted (message_tools/forwarding/
  // message_links.cpp, saved_messages.cpp, reaction_people.cpp) ---
  /// The favourites chat: the direct conversation of the own account with itself.
  [[nodiscard]] std::optional<std::size_t> favourites_chat() const;
  /// The message menu's "Сохранить в Избранное": a saved forward on the own
  /// server that announced saved messages, else a new message with the link.
  void save_to_favourites(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The server-side save's answer: the hint, or the action error.
  void apply_saved_to_favourites(std::size_t chat, client_core::session::AccountKey key, ChatTarget target,
                                 std::expected<protocol::Uuid, client_core::ClientError> result, ViewContext& cx);
  /// The message menu's "Копировать текст": the selection inside the
  /// message, else its text (a saved message's without its link).
  void copy_message_text(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The closure of a linked message's fetch: selects the message's chat and
  /// jumps to it, unless the view moved on meanwhile.
  void apply_opened_message_link(LinkedMessageRequest request,
                                 std::expected<LinkedMessage, client_core::ClientError> result, ViewContext& cx);
  /// "Сообщение по ссылке недоступно", or the pending open request failed.
  void show_link_unavailable(const LinkedMessageRequest& request, ViewContext& cx);
  /// The reading-state jump: chat `chat`'s reading entry points at
  /// `position` and its history loads up to `read_to` (else the next position).
  void jump_to_linked_message(std::size_t chat, std::uint64_t position, std::optional<std::uint64_t> read_to,
                              ViewContext& cx);
  /// A reaction count's click: the popup of who reacted with `emoji`.
  void open_reaction_people(std::size_t chat, std::uint64_t position, std::string emoji, ViewContext& cx);
  /// Asks the server who reacted as the open query says.
  void fetch_reaction_people(ViewContext& cx);
  /// The people's answer, applied while its query is still the open popup's.
  void on_reaction_people_loaded(ReactionPeopleQuery query,
                                 std::expected<client_core::message_actions::ReactionPeople, client_core::ClientError>
                                     result,
                                 ViewContext& cx);
  void set_emoji_popover_hover(std::size_t chat, std::uint8_t kind, std::uint8_t part, bool hovered,
                               ViewContext& cx);
  void open_delivery_menu(std::size_t chat, std::uint8_t trigger, quirn::Point anchor, std::string trigger_element,
                          ViewContext& cx);
  void open_search_result(std::size_t chat, std::uint64_t message_id, ViewContext& cx);
  void open_composer_context_menu(std::size_t chat, quirn::Point pointer, std::uint8_t flags, ViewContext& cx);
  /// The message context menu of popup `popup` (kind `MessageMenu`) placed
  /// in a viewport of `viewport`; nothing when it has nothing to show.
  [[nodiscard]] std::optional<quirn::AnyElement> render_message_menu(const ChatPopup& popup, quirn::Size viewport,
                                                                     quirn::ElementContext& ecx, ViewContext& cx);
  /// Opens `popup` as the chat view's one popup: checks that chat
  /// `popup.chat` may have it (the selected chat, or any conversation for
  /// the delete confirmation), prepares what the kind needs, stores it,
  /// remembers the element to refocus when none was open, and redraws. The
  /// chat actions of a conversation open the header's item menu instead.
  void open_chat_popover(ChatPopup popup, ViewContext& cx);
  /// The focus a transient element of the chat view gives back when it
  /// closes: the selected chat's composer while it has the focus in the main
  /// window (`composer` set then), else the view's own handle.
  [[nodiscard]] std::optional<quirn::FocusHandle> focus_to_give_back(bool& composer, ViewContext& cx);
  /// Whether `popup` passes the opening checks of `open_chat_popover`.
  [[nodiscard]] bool chat_popover_allowed(const ChatPopup& popup) const;
  /// Closes the topmost transient element of the chat view; whether one was.
  bool dismiss_topmost_overlay(ViewContext& cx);
  void save_attachment(std::size_t chat, std::uint64_t position, std::size_t attachment, std::uint8_t target,
                       ViewContext& cx);
  // --- Downloads (media/downloads/download_state.cpp, attachment_saving.cpp) ---
  /// Registers the attachments of the loaded message (chat, position) with
  /// state 0 when new; a check follows when any was new.
  void collect_download_items(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// Asks for a check of every known attachment against the downloads
  /// folder: starts the one downloads task, or makes the running one repeat.
  void ensure_downloads_task(ViewContext& cx);
  /// The state byte of `item` (0 when unknown or without the message tools).
  [[nodiscard]] std::uint8_t attachment_download_state(const AttachmentItem& item) const;
  /// A copy of every key of the download states, in map order; none
  /// without the message tools.
  [[nodiscard]] std::optional<std::vector<media::downloads::DownloadItem>> download_keys_snapshot() const;
  /// A file of `item` was saved at `path`: the state, a new check and the
  /// hint "Сохранено в …: …" (or the over-limit hint) with the folder.
  void report_file_saved(std::size_t chat, const media::downloads::DownloadItem& item,
                         const std::filesystem::path& path, bool over_limit, ViewContext& cx);
  /// A server attachment's save into `key`'s file ended: the save leaves the
  /// saves in progress, and its outcome shows only while chat `chat` is still
  /// served as it was when the save began (`server`, `target`).
  void on_download_saved(std::expected<media::downloads::SavedFile, client_core::ClientError> result, std::size_t chat,
                         const media::downloads::DownloadItem& key, const client_core::session::AccountKey& server,
                         const ChatTarget& target, ViewContext& cx);
  /// "Открыть папку": creates the folder when missing and opens it.
  void open_download_folder(const std::string& folder, ViewContext& cx);
  /// Adds GIF `gif` to the own saved GIFs (`saved`) or removes it, through
  /// the server of chat `chat`; nothing without a context or offline. The
  /// answer shows as the GIF popover's status.
  void set_gif_saved(std::size_t chat, const protocol::Uuid& gif, bool saved, ViewContext& cx);
  void on_gif_saved_changed(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                            const protocol::Uuid& gif, bool saved, std::expected<void, client_core::ClientError> result,
                            ViewContext& cx);

  // --- The GIF catalog of the picker (gifs/catalog.cpp) ---
  /// The picker is bound to chat `chat` as `context` serves it now.
  [[nodiscard]] bool gif_binding_current(std::size_t chat, const ChatServerContext& context) const;
  /// Asks for a fresh first page (`offset` 0: a new generation, the results
  /// emptied, the grid back at its top) or for the next page (only at the
  /// next offset, with more to come and no request running), after the
  /// search pause when `debounce`. Nothing unless the picker is bound to `chat`.
  void load_gifs(std::size_t chat, std::uint32_t offset, bool debounce, ViewContext& cx);
  void on_gif_page_loaded(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                          std::uint64_t generation, std::uint32_t offset,
                          std::expected<std::vector<client_core::message_actions::GifEntry>, client_core::ClientError> page,
                          ViewContext& cx);
  /// A category button: the tab is set (again) and a fresh first page asked for.
  void select_gif_tab(gifs::GifTab tab, std::size_t chat, ViewContext& cx);
  /// The GIF tab for chat `chat`: the same binding reloads only an empty,
  /// failed or stale list; another one starts over (a new search field for
  /// another target, tab "all", a fresh first page).
  void prepare_gif_tab(std::size_t chat, ViewContext& cx);

  // --- The GIF tab (gifs/gif_tab.cpp) ---
  [[nodiscard]] quirn::AnyElement render_gif_tab_body(std::size_t chat, bool docked, float width,
                                                      quirn::ElementContext& ecx, ViewContext& cx);
  /// The panel's "Эмодзи" and "GIF" tabs.
  [[nodiscard]] quirn::AnyElement render_popover_tabs(std::size_t chat, bool gif_shown, ViewContext& cx);
  /// A tab of the panel chosen: a hover-opened popover is held open, the
  /// action menu and the status line close, the GIF tab opens its picker.
  void select_popover_tab(bool gif, std::size_t chat, ViewContext& cx);
  void open_gif_actions(gifs::GifActions actions, ViewContext& cx);
  /// "Назад к GIF": the results, tab and scroll position stay.
  void close_gif_actions(ViewContext& cx);

  // --- The media of the GIF grid's tiles (gifs/tile_media.cpp) ---
  /// The grid's range tracker after a frame: a new row width is stored (and
  /// the report ends there); a new visible range or motion flag cancels the
  /// loads that no longer apply and starts the missing ones. Nothing for an
  /// older generation, a hidden grid or an open action menu.
  void on_gif_grid_range(std::size_t chat, std::uint64_t generation, float width, bool motion_allowed,
                         std::size_t first, std::size_t end, ViewContext& cx);
  /// Starts the missing loads of the visible GIFs: stills first, then
  /// animations, at most six loads of which three animations.
  void load_visible_gif_media(std::size_t chat, ViewContext& cx);
  void apply_gif_media(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                       const protocol::Uuid& gif, std::uint64_t job, client_core::message_actions::GifMedia media,
                       ViewContext& cx);
  /// A tile's transfer button: a failed animation is retried, a stopped
  /// one resumed, a loading one stopped.
  void toggle_gif_transfer(const protocol::Uuid& gif, std::size_t chat, ViewContext& cx);
  /// The root render's bookkeeping of the grid on screen: after the frame,
  /// a grid no longer drawn has its media hidden.
  void follow_gif_grid(quirn::App& app, ViewContext& cx);

  // --- The GIFs of chat messages (gifs/chat_gifs.cpp) ---
  /// Whether a chat GIF may show or load now: online with the main window
  /// in front unless `forced` (the media viewer), and the message tools exist.
  [[nodiscard]] bool chat_gif_may_show(bool forced) const;
  /// The decoded animation of file `id` shown in chat `chat`; while it is
  /// not cached and fewer than three load, an invisible loader element
  /// (full size of its parent) that asks for it once painted within 56 px
  /// of the visible area of the active `window`. Only reads state.
  [[nodiscard]] gifs::GifAnimationSource gif_animation_source(std::size_t chat, const protocol::Uuid& id, bool forced,
                                                              const quirn::Window& window,
                                                              quirn::WeakEntity<ChatPreview> handle) const;
  /// Starts the load of a chat GIF unless it is cached, loading or failed,
  /// or three load already.
  void start_chat_gif_load(quirn::WindowId window, const protocol::Uuid& id, std::size_t chat, bool forced,
                           ViewContext& cx);
  void on_gif_preview_loaded(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                             const protocol::Uuid& id, gifs::DecodedGif decoded, ViewContext& cx);
  void open_gif_report(std::size_t chat, AttachmentItem attachment, ViewContext& cx);
  /// The open report dialog over the whole window: its reasons and comment.
  [[nodiscard]] std::optional<quirn::AnyElement> render_gif_report(quirn::ElementContext& ecx, ViewContext& cx);
  /// The report dialog for catalog GIF `gif` (replacing an open one, its
  /// comment lost); the popover closes meanwhile. Only where the chat's
  /// server has the GIF catalog.
  void open_gif_report(std::size_t chat, const protocol::Uuid& gif, ViewContext& cx);
  /// Closes the report dialog: whether one was open.
  bool close_gif_report(ViewContext& cx);
  /// Sends the report (with the open dialog's comment, trimmed and cut to
  /// 500 characters, when it is for this GIF) and closes the dialog.
  void submit_gif_report(std::size_t chat, const protocol::Uuid& gif,
                         client_core::message_actions::GifReportReason reason, ViewContext& cx);
  /// Sends catalog GIF `gif` into chat `chat`: the popover closes, the
  /// catalog turns stale; a failure shows under the composer.
  void send_gif(std::size_t chat, const protocol::Uuid& gif, ViewContext& cx);
  /// Queues the registered GIF `file` as a message of direct chat `chat`,
  /// in steps of 60 ms while the conversation's outbox write runs.
  void send_gif_to_direct_chat(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                               const protocol::DmKey& conversation, const protocol::Uuid& file, ViewContext& cx);

  // --- The change feed and the message details (message_tools/server/change_feed.cpp,
  // message_details.cpp; `fetch_dm_changes` and `history_prefetch_order` are declared with the upkeep) ---

  /// A change page came back (`sent_cursor`: the cursor the request carried):
  /// hidden histories and deleted messages leave the cached pages and the
  /// loaded chats, the open chat catches up, the next page is asked for.
  void apply_dm_changes(std::expected<client_core::Events<client_core::dm::MessageChange>, client_core::ClientError> page,
                        std::optional<protocol::Position> sent_cursor, ViewContext& cx);
  /// Direct chat `chat` hides its history up to `position`: the rows go, the
  /// cached details too; a chat left empty is cleared and closed.
  void hide_history_through(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The open chat `chat` loads its newest page again (nothing for another chat).
  void refresh_selected_history(std::size_t chat, ViewContext& cx);
  /// Fetches the details of the open chat `chat` 35 ms from now, unless
  /// another refresh comes first.
  void refresh_message_details(std::size_t chat, ViewContext& cx);
  /// A details answer of the request started with `generation`; `last_id`
  /// is the newest row id the request carried (zero: none).
  void apply_message_details_result(
      std::expected<std::vector<client_core::message_actions::Decorations>, client_core::ClientError> result,
      std::size_t chat, std::uint64_t generation, client_core::session::AccountKey key, ChatTarget target,
      protocol::Uuid last_id, ViewContext& cx);
  /// Replaces the cached details of chat `chat` with `records`, keeping the
  /// pictures already decoded for the same attachments.
  void apply_message_details(std::size_t chat, std::vector<client_core::message_actions::Decorations> records,
                             ViewContext& cx);
  // --- Typing and presence (message_tools/server/presence_publish.cpp) ---
  /// The main window holds the focus; when it lost it while visible.
  bool main_window_focused = false;
  std::optional<quirn::Instant> main_window_unfocused_since;
  /// The desktop activity as the presence reads it (the activity refresh
  /// fills them): the account preferences' sharing switch (none: not
  /// loaded), the own entries per account, the per-server records and the
  /// last refresh.
  std::optional<bool> activity_sharing;
  OwnActivities own_activities;
  ServerActivities server_activity;
  std::optional<quirn::Instant> last_activity_refresh;
  /// Turns the own presence on: user inputs are tracked and every presence
  /// input republishes through `hooks.publish_presence`.
  void enable_presence_publishing();
  /// The presence activity the window's state and the inputs give.
  [[nodiscard]] PresenceActivity presence_activity() const;
  /// Follows the main window's visibility and focus, then republishes.
  void note_presence_window(bool visible, bool focused, ViewContext& cx);
  /// Computes the own presence of each signed-in server and sends it where
  /// its throttles let it.
  void publish_presence(ViewContext& cx);
  /// Sends one server's presence; its result settles the server's entry.
  void start_presence_publish(PresenceEntry presence, ViewContext& cx);

  // --- Sending through the server (message_tools/server/send_message.cpp,
  // message_tools/composer/message_edit.cpp) ---
  /// Offers chat `chat`'s submission to the server-side send (mode 0/1
  /// scheduled, 2 normal, 3 silent; `schedule` the mode's value): true when it
  /// was taken here (sent, started, refused with a message or ignored),
  /// false when the ordinary room or direct paths take it.
  [[nodiscard]] bool send_message(std::size_t chat, std::uint8_t mode, std::int64_t schedule, ViewContext& cx);
  /// Routes a finished text message: scheduled modes to the scheduling, a
  /// direct conversation to its outbox (held in 60 ms steps while the
  /// conversation's outbox is being written), a room to the room send.
  void dispatch_outgoing_message(std::size_t chat, ChatTarget target, client_core::dm::OutgoingMessage message,
                                 std::uint8_t mode, std::int64_t schedule, ViewContext& cx);
  /// The held message's 60 ms step: offered again while chat `chat` is still
  /// the same target of the same server and its composer still holds the
  /// message's reply and attachments; dropped otherwise.
  void run_deferred_send(std::size_t chat, client_core::session::AccountKey key, ChatTarget target,
                         client_core::dm::OutgoingMessage message, std::uint8_t mode, std::int64_t schedule,
                         ViewContext& cx);
  /// Saves chat `chat`'s open edit (normal mode only): nothing when nothing
  /// changed, its replacement files uploaded first, else the edit action.
  void send_edit(std::size_t chat, ViewContext& cx);
  /// Whether chat `chat`'s composer still has exactly `reply` as its reply
  /// target and exactly `attachments` as its client-chosen attachment ids.
  [[nodiscard]] bool composer_unchanged(std::size_t chat, std::optional<protocol::Uuid> reply,
                                        const std::vector<protocol::Uuid>& attachments) const;
  /// Whether a request is held under `key` and equals `message` field by
  /// field (false without the message tools).
  [[nodiscard]] bool held_send_matches(HeldSendKey key, const client_core::dm::OutgoingMessage& message) const;
  /// One upload report of chat `chat`'s attachment send: it becomes the
  /// attachment's upload mark while the composer still holds the attachment.
  void apply_upload_report(std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
                           const client_core::message_actions::UploadEvent& report, ViewContext& cx);
  /// The end of chat `chat`'s attachment upload: the send mark goes, and the
  /// message goes out when the composer still holds exactly its attachments.
  void apply_upload_result(std::expected<void, client_core::ClientError> result, std::size_t chat,
                           client_core::session::AccountKey key, ChatTarget target,
                           client_core::dm::OutgoingMessage message, std::uint8_t mode, std::int64_t schedule,
                           ViewContext& cx);
  /// The end of an edit's replacement upload: the edit goes out when the edit
  /// state still edits `position` with exactly those replacement files.
  void apply_edit_upload_result(std::expected<void, client_core::ClientError> result, std::size_t chat,
                                client_core::session::AccountKey key, ChatTarget target, std::uint64_t position,
                                client_core::message_actions::MessageAction::Edit edit, ViewContext& cx);
  /// The extras an edit of chat `chat` is saved with; none when the chat's
  /// server lacks reading state or the message had none.
  [[nodiscard]] std::optional<client_core::dm::MessageExtras> edit_message_extras(std::size_t chat,
                                                                                  const ui::TextInput& input) const;
  /// Starts editing the own message at `position` of chat `chat` in an edit
  /// input that stands in for the composer.
  void begin_message_edit(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// Opens the replacement file dialog of chat `chat`'s edit.
  void pick_replacement_files(std::size_t chat, ViewContext& cx);
  /// Applies prepared replacement files (or the preparation's refusal) of
  /// request `request` for the edit of `position`; a stale result is dropped.
  void apply_replacement_files(std::size_t chat, std::uint64_t position, protocol::Uuid request, bool inline_files,
                               std::expected<std::vector<AttachmentItem>, std::string> result, ViewContext& cx);
  // Plug-in points whose owners land later (empty or least until then).
  void schedule_message(std::size_t chat, ChatTarget target, client_core::dm::OutgoingMessage message,
                        std::uint8_t mode, std::int64_t schedule, ViewContext& cx);
  /// Hands a room chat's message to the room's send.
  void send_to_room(std::size_t chat, client_core::dm::OutgoingMessage message, ViewContext& cx);
  /// Closes the media lightbox and its window when it shows a media of the
  /// message at `position` of chat `chat`.
  void close_media_lightbox(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// Hands the lightbox the media prepared for `target` (none when nothing
  /// was prepared): applied only while the lightbox still shows `target`.
  void show_lightbox_image(ViewerRequestKey target, std::optional<ViewerMedia> media, ViewContext& cx);
  // --- The media viewer (media/viewer/) ---
  /// Opens attachment `attachment` of the loaded message (chat, position) in
  /// the media viewer: gated, the slot filled, its file fetched once, the
  /// window opened or raised. `library`: opened from the media library.
  void open_attachment(std::size_t chat, std::uint64_t position, std::uint64_t attachment, bool library,
                       ViewContext& cx);
  /// Opens the viewable attachment `step` places before or after the shown
  /// one; nothing past either end.
  void step_media_viewer(int step, ViewContext& cx);
  /// The viewable attachments of chat `chat` in list order (the library's
  /// own list with `library`): inline, not voice, numbered among all.
  [[nodiscard]] std::vector<ViewerRequestKey> viewer_media_items(std::size_t chat, bool library) const;
  /// Empties the viewer slot and closes its window; whether the slot was set.
  bool close_media_lightbox(ViewContext& cx);
  /// Whether the user may still post in chat `chat` and see message `position`.
  [[nodiscard]] bool can_post_in_chat(std::size_t chat, std::uint64_t position) const;
  /// The picture the viewer shows for its slot: the stored file, else none.
  [[nodiscard]] std::shared_ptr<const quirn::ImageSource> viewer_image() const;
  // --- Message actions, reactions and history deletion (message_tools/server/message_actions.cpp,
  // history_deletion.cpp, result_handlers.cpp; their records in message_tools/actions.hpp) ---
  /// Sends `action` for the loaded message at `position` of chat `chat`:
  /// nothing without a server context, for a message not loaded or not yet
  /// on the server, or while an action of that message runs. The result
  /// goes to `apply_message_action_result`.
  void send_message_action(std::size_t chat, std::uint64_t position, client_core::message_actions::MessageAction action,
                           ViewContext& cx);
  /// Removes the user's reaction `emoji` from the message when it carries
  /// it, else adds it.
  void send_reaction_change(std::size_t chat, std::uint64_t position, std::string emoji, ViewContext& cx);
  /// An emoji picked for chat `chat`: as a reaction on message `position`
  /// (on the server, or locally without a session), or typed into the composer.
  void toggle_reaction(std::size_t chat, EmojiUse use, std::uint64_t position, std::string emoji, ViewContext& cx);
  /// Shows the line of `error` under chat `chat`'s composer for 4.5 s.
  void report_action_error(std::size_t chat, const client_core::ClientError& error, ViewContext& cx);
  /// A message action's result: the in-flight mark goes; in a chat still
  /// served as captured, a success brings the chat in line (edit mode left,
  /// cached message forgotten, history refreshed, recent reactions), a
  /// failure shows its line.
  void apply_message_action_result(MessageActionCapture capture, std::expected<void, client_core::ClientError> result,
                                   ViewContext& cx);
  /// "Удалить переписку": online, asks the server to hide direct chat
  /// `chat`'s history through its newest position known now; offline,
  /// clears the chat here. Rooms and the favourites chat only close the popup.
  void delete_conversation_history(std::size_t chat, ViewContext& cx);
  /// The history deletion's result: the rows through the position go, or the error shows.
  void on_history_hidden(HistoryDeletionCapture capture, std::expected<void, client_core::ClientError> result,
                         ViewContext& cx);
  /// A link preview came back: stored under its link, the open chat's rows measured anew.
  void on_link_preview_loaded(std::string url, LinkPreviewState state, ViewContext& cx);
  /// The number of scheduled messages of a chat: kept when it answers the
  /// newest request (notifying only on a change); a failure marks the area stale.
  void on_scheduled_count_loaded(ScheduledCapture capture, std::expected<std::uint16_t, client_core::ClientError> result,
                                 ViewContext& cx);
  /// A typing or read signal's answer: nothing changes, whatever it was,
  /// except that a refused session ends.
  void on_typing_or_read_sent(std::expected<void, client_core::ClientError> result, ViewContext& cx);

  // --- The composer menu, the chat popup host, the side panel and Escape
  // (message_tools/composer/composer_menu.cpp, side_panel.cpp;
  // message_tools/menus/editor_menu.cpp, popup_host.cpp, overlay_escape.cpp) ---
  /// The composer's right-click editing menu while it is open.
  struct ComposerMenu {
    /// The menu's own keyboard focus.
    quirn::FocusHandle focus;
    /// The input the menu edits (the chat's composer when it opened).
    quirn::Entity<ui::TextInput> input;
    std::size_t chat = 0;
    /// The pointer at the right click, window coordinates.
    quirn::Point anchor{};
    bool formatting = false;
    bool submenu_open = false;
    bool paste_allowed = false;
  };
  /// The people of one reaction that the reaction details popup lists:
  /// the emoji (none: not available), the names (none while loading) and
  /// whether the list was cut at 100.
  struct ReactionPeopleList {
    std::optional<std::string> emoji;
    std::optional<std::vector<std::string>> names;
    bool cut = false;
  };
  /// `open_composer_context_menu`'s flag bit: the composer offers formatting.
  static constexpr std::uint8_t k_menu_offers_formatting = 1;
  std::optional<ComposerMenu> composer_menu;
  std::optional<ReactionPeopleList> reaction_people;
  /// The chat popup's and the side panel's keyboard focus.
  std::optional<quirn::FocusHandle> popup_focus;
  std::optional<quirn::FocusHandle> side_panel_focus;
  /// The popup takes the focus when it is next drawn.
  bool popup_focus_pending = false;
  /// The side panel appears without its animation (the media library's search box sets it).
  bool side_panel_still = false;
  /// The handle the next render focuses (and clears this field).
  std::optional<quirn::FocusHandle> pending_focus_handle;
  /// Layer 6: the one chat popup of `message_tools->chat_popup`, anchored over a
  /// full-window backdrop whose presses close it; nothing while it may not show.
  [[nodiscard]] std::optional<quirn::AnyElement> render_chat_overlay(quirn::Size viewport, quirn::ElementContext& ecx,
                                                                     ViewContext& cx);
  /// Layer 16: the composer's editing menu and its formatting submenu.
  [[nodiscard]] std::optional<quirn::AnyElement> render_composer_menu(quirn::Size viewport, quirn::ElementContext& ecx,
                                                                      ViewContext& cx);
  /// Layer 4's content: the favourites chat's materials or the chat's profile
  /// in the side panel frame; nothing while no side panel shows.
  [[nodiscard]] std::optional<quirn::AnyElement> render_side_panel_content(quirn::Size viewport,
                                                                           quirn::ElementContext& ecx, ViewContext& cx);
  /// The side panel's frame around `body` for chat `chat` (in range; signed in).
  [[nodiscard]] quirn::AnyElement render_message_side_panel(std::size_t chat, std::string title, quirn::AnyElement body,
                                                            float viewport_height, ViewContext& cx);
  /// Closes the composer menu, giving the focus back to its input; whether one was open.
  bool close_anchored_popup(ViewContext& cx);
  /// Whether Escape belongs to the chat view (no profile card in front but a
  /// community card over an open chat overlay).
  [[nodiscard]] bool no_overlay_open() const;
  /// The chat view's Escape; true when it took the key.
  bool chat_escape(ViewContext& cx);
  /// Escape in the open media library; true when it took the key.
  bool media_library_escape(ViewContext& cx);
  /// Closes the delete confirmation; whether it was open.
  bool close_message_action_dialog(ViewContext& cx);
  /// Whether chat `chat`'s edit input, or while replying its own composer, has the focus.
  [[nodiscard]] bool composer_has_focus(std::size_t chat, ViewContext& cx) const;
  // --- The composer surface (message_tools/composer/composer_surface.cpp,
  // composer_controls.cpp, conversation_footer.cpp) ---
  /// The voice recording while one lasts (none: no recording).
  std::optional<ComposerRecording> composer_recording;
  /// Chat index → a fixed candidate list that replaces the room's own
  /// (screens shown with members the data does not have).
  std::map<std::size_t, std::vector<chat_rules::MentionCandidate>> mention_candidate_lists;
  /// The block at the bottom of conversation `chat`: the bare composer, the
  /// recording bar, or the full composer with its bars above it and its
  /// mention suggestions; `width` is the conversation's width.
  [[nodiscard]] quirn::AnyElement render_composer(std::size_t chat, float width, quirn::ElementContext& ecx,
                                                  ViewContext& cx);
  /// The conversation column of chat `chat`: the history status rows, the
  /// body (`history`, the opening state or the empty-chat text) and the
  /// footer (the composer or why the user cannot write).
  [[nodiscard]] quirn::AnyElement render_conversation_footer(quirn::Div column, std::size_t chat, std::uint8_t opening_phase,
                                                             quirn::AnyElement history, float width,
                                                             quirn::ElementContext& ecx, ViewContext& cx);
  /// The composer's extra elements and the bar that replaces it while recording.
  [[nodiscard]] quirn::AnyElement render_scheduled_group(std::size_t chat, std::uint16_t count, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_record_button(std::size_t chat, ViewContext& cx);
  [[nodiscard]] quirn::AnyElement render_recording_bar(std::size_t chat, quirn::ElementContext& ecx, ViewContext& cx);
  /// Whom a mention in text room chat `chat` may name: everyone at once
  /// (owners and admins of a server community), then every other member
  /// with a user name who sees the room; empty outside writable text rooms.
  [[nodiscard]] std::vector<chat_rules::MentionCandidate> mention_candidates(std::size_t chat) const;
  /// Whether a voice message may be recorded in chat `chat` now.
  [[nodiscard]] bool may_send_voice(std::size_t chat) const;
  /// `remove-pending-file`: only voice messages stay pending.
  void remove_pending_files(std::size_t chat, ViewContext& cx);
  /// `attachment-retry`: the send again, with the attachments' remembered mode.
  void retry_attachment_send(std::size_t chat, ViewContext& cx);
  /// The attach button: the file picker with no preset.
  void pick_composer_files(std::size_t chat, ViewContext& cx);
  /// `cancel-message-mode` of the edit bar: the edit ends.
  void cancel_message_edit(std::size_t chat, ViewContext& cx);
  /// `cancel-message-mode` of the reply bar: the reply and its fragment go.
  void cancel_message_reply(std::size_t chat, ViewContext& cx);
  /// Whose link card a dismissal belongs to.
  enum class LinkComposer : std::uint8_t { Chat, Edit };
  /// `dismiss-composer-link-preview`: the shown link stays hidden while the text keeps it.
  void dismiss_composer_link_preview(std::size_t chat, LinkComposer composer, ViewContext& cx);
  /// `choose-composer-link`: the card moves to the text's next link (wrapping).
  void choose_next_composer_link(std::size_t chat, ViewContext& cx);
  /// `record-voice` pressed at window height `y` (0 and locked from the keyboard).
  void press_record_voice(std::size_t chat, float y, bool from_keyboard, ViewContext& cx);
  /// Until their owners land: the recorder's start and the history jump of
  /// a failed opening.
  /// The file dialog for chat `chat` in picker `mode` (0 any file, 1 photo
  /// or video, 2 file as document); `add_to_dialog` adds the files to the
  /// chat's open attachment dialog.
  void pick_attachment_files(std::size_t chat, std::uint8_t mode, std::uint8_t add_to_dialog, ViewContext& cx);
  void start_voice_recording(std::size_t chat, float y, bool from_keyboard, ViewContext& cx);
  // --- Voice messages (voice_messages/) ---
  /// The recording in progress, and whether it began during a call.
  std::optional<voice_messages::VoiceRecording> voice_recording;
  bool recording_in_call = false;
  /// The own audio of the running call (absent: no call); the calls fill it.
  std::optional<voice_messages::CallAudio> call_audio;
  /// Applies the own (muted, deafened) pair to the running voice session.
  void set_voice_mute(bool muted, bool deafened, ViewContext& cx);
  /// The one playback; bumped by every request and stop; set from a request
  /// until its playback starts; the volume kept across playbacks (1 = 100 %).
  std::optional<voice_messages::VoicePlayback> voice_playback;
  std::uint64_t voice_playback_generation = 0;
  bool voice_loading = false;
  float voice_volume = 1.0F;
  voice_messages::VoicePlayerPopup voice_player_popup;
  /// The block part of `may_send_voice`: the room's or community's flag, or
  /// a direct peer's policy known as blocking.
  [[nodiscard]] bool voice_blocked_in_chat(std::size_t chat) const;
  /// Stops and discards the recording, if any.
  void cancel_voice_recording(ViewContext& cx);
  /// Ends the recording and starts its processing; `send` sends the composer
  /// once the attachment is ready, unless its text changed meanwhile.
  void finish_voice_recording(bool send, ViewContext& cx);
  /// The recording ticker's step; false ends the ticker.
  bool check_voice_recording(quirn::Instant started_at, ViewContext& cx);
  /// Applies the processing job `job`'s result to chat `chat`'s composer.
  void apply_voice_recording_result(std::size_t chat, protocol::Uuid job, std::optional<std::string> captured,
                                    voice_messages::VoiceJobResult result, ViewContext& cx);
  /// Starts playing `clip` as `track` for the request `generation`.
  void play_voice_message(std::uint64_t generation, voice_messages::VoiceTrack track, platform::voice::VoiceNoteClip clip,
                          ViewContext& cx);
  /// The playback ticker's step; false ends the ticker.
  bool check_voice_playback(std::uint64_t generation, std::size_t chat, ViewContext& cx);
  void stop_voice_playback(ViewContext& cx);
  /// A play button: the same voice toggles, another one is requested.
  void open_voice_message(voice_messages::VoiceTrack track, ViewContext& cx);
  /// The downloaded file of request `generation` (none: it failed).
  void apply_voice_audio_result(std::uint64_t generation, voice_messages::VoiceTrack track,
                                std::optional<std::vector<std::uint8_t>> bytes, ViewContext& cx);
  /// The bar's play/pause: restarts a finished message.
  void toggle_voice_playing(ViewContext& cx);
  /// Seeks the current playback (not while loading).
  void seek_voice(float fraction, ViewContext& cx);
  /// The speed menu's choice, in percent.
  void choose_voice_speed(std::uint16_t rate, ViewContext& cx);
  void apply_voice_volume(std::uint8_t percent, ViewContext& cx);
  /// The voice message before or after the current one among the loaded ones.
  [[nodiscard]] std::optional<voice_messages::VoiceTrack> adjacent_voice_track(bool forward) const;
  /// The skip buttons and the end of a playback: the server's neighbour, else a loaded one.
  void request_adjacent_voice_message(bool next, bool automatic, ViewContext& cx);
  /// Asks the server for the current message's neighbours.
  void fetch_voice_neighbors(ViewContext& cx);
  void apply_voice_neighbors(std::uint64_t generation, client_core::message_actions::VoiceNeighbors neighbors,
                             ViewContext& cx);
  /// Removes the draft's voice item `id` (stopping its preview).
  void remove_voice_draft(std::size_t chat, protocol::Uuid id, ViewContext& cx);
  void open_voice_player_popup(voice_messages::VoicePopupKind kind, ViewContext& cx);
  /// Closes the open popup when `kind` is None (any) or the open one.
  void close_voice_player_popup(voice_messages::VoicePopupKind kind, ViewContext& cx);
  void set_voice_player_popup_hovered(voice_messages::VoicePopupKind kind, voice_messages::VoicePopupPart part,
                                      bool hovered, ViewContext& cx);
  /// The voice player of a bubble (`message` given) or of the draft preview.
  [[nodiscard]] quirn::AnyElement render_voice_waveform(std::size_t chat, const AttachmentItem& item,
                                                        const std::optional<voice_messages::VoiceMessageContext>& message,
                                                        std::optional<quirn::AnyElement> extra, ViewContext& cx);
  /// The player bar while a message's voice plays.
  [[nodiscard]] std::optional<quirn::AnyElement> render_voice_player_bar(ViewContext& cx);
  /// The track a loaded message's voice attachment plays as (none for other attachments).
  [[nodiscard]] static std::optional<voice_messages::VoiceTrack> voice_track_of(std::size_t chat, std::uint64_t message_id,
                                                                              std::int64_t created_at_ms, const std::string& author,
                                                                              bool own, const AttachmentItem& item);
  // --- Attachment intake (message_tools/attachments/) ---
  /// Files dropped on chat `chat` or pasted as a list: they go to the chat's
  /// attachment dialog (as documents when `as_document`), or replace the
  /// files of the chat's edited file or photo message.
  void attach_file_paths(std::size_t chat, std::vector<std::string> paths, bool as_document, ViewContext& cx);
  /// Takes a paste of files or a picture from the clipboard into the selected
  /// chat; false leaves the paste to the focused input as text.
  [[nodiscard]] bool paste_into_composer(PasteSource source, quirn::Window& window, ViewContext& cx);
  /// Dropped or pasted files become the replacement files of chat `chat`'s
  /// edited file or photo message.
  void replace_edit_files_with_paths(std::size_t chat, std::vector<std::string> paths, ViewContext& cx);
  /// The hand-over of an attachment intake for the attachment dialog: only
  /// while `request` is still the chat's pending request.
  void accept_attachment_intake(std::size_t chat, protocol::Uuid request, AttachDialogOptions options,
                                PreparedSet prepared, ViewContext& cx);
  /// A drop on a card of the chat pane's file-drop overlay: the overlay
  /// closes and non-empty `paths` go to `attach_file_paths`.
  void drop_files_as(std::size_t chat, std::vector<std::string> paths, bool as_photo, ViewContext& cx);
  /// The chat pane's file-drop overlay, none unless files may be dropped there now.
  [[nodiscard]] std::optional<quirn::AnyElement> render_file_drop_overlay(std::size_t chat,
                                                                          quirn::ElementContext& ecx,
                                                                          ViewContext& cx);
  /// The notification level of room chat `chat` (0 all, 1 mentions, 2
  /// muted); 255 for anything else.
  [[nodiscard]] std::uint8_t room_notification_level(std::size_t chat) const;
  // --- Message text selection and the located highlight (message_list/text_selection.cpp) ---
  /// One selection event of the bubble of message `position` of chat `chat`:
  /// presses, drags, releases, ends and clears change the text selection;
  /// a located position scrolls the excerpt highlight into view once.
  void on_message_selection(std::size_t chat, std::uint64_t position, ui::SelectionEvent event, ViewContext& cx);
  /// The selected text of message `position` of chat `chat`, trimmed, with
  /// its byte offset: none unless the selection lies in that message, both
  /// ends fall on character boundaries, no unrevealed spoiler overlaps it and
  /// it holds 1 to 1024 bytes.
  [[nodiscard]] std::optional<QuoteFragment> selected_quote_fragment(std::size_t chat, std::uint64_t position) const;
  /// The selection context the bubble of `message` of chat `chat` is drawn with.
  [[nodiscard]] ui::MessageSelection message_selection_context(std::size_t chat, const ChatMessage& message,
                                                               std::optional<std::size_t> highlight_start,
                                                               ViewContext& cx) const;
  /// The located highlight's end: takes the excerpt highlight out while
  /// `token` is still the newest one.
  void clear_located_highlight(std::uint64_t token, ViewContext& cx);
  // --- The message menu, the delete confirmation and the pin dialog
  // (message_tools/menus/message_menu.cpp, delete_confirmation.cpp, pin_dialog.cpp) ---
  /// The pin choices of message `message` of chat `chat`: for me, then for
  /// everyone where the chat allows it; none before its pins are known.
  [[nodiscard]] std::vector<PinOption> pin_options(std::size_t chat, const protocol::Uuid& message) const;
  /// The rows the message menu shows for message `position` of chat `chat`
  /// (`attachment`: the attachment the menu was opened on); none for a
  /// message not loaded.
  [[nodiscard]] std::optional<std::vector<MessageMenuRow>> message_menu_rows(std::size_t chat, std::uint64_t position,
                                                                             std::optional<std::size_t> attachment) const;
  /// "Ответить фрагментом": the reply quoting the selected fragment (nothing without one).
  void reply_with_quote(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The unread row: dismisses the menu, then sets or clears the manual unread mark.
  void toggle_unread_mark(std::size_t chat, bool set, std::uint64_t position, ViewContext& cx);
  /// Whether the user may delete message `position` of chat `chat` for everyone.
  [[nodiscard]] bool delete_for_everyone_permitted(std::size_t chat, const ChatMessage& message) const;
  /// "Удалить": opens the delete confirmation of the selected chat's loaded message.
  void open_delete_confirmation(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The card's checkbox: flips the for-everyone choice while it is offered.
  void toggle_delete_for_everyone(ViewContext& cx);
  /// The card's "Удалить": closes it, then deletes the same message once.
  void confirm_delete_message(ViewContext& cx);
  /// Closes the card without deleting ("Отмена", the backdrop, Escape); focus
  /// goes back to the composer.
  void cancel_message_delete(ViewContext& cx);
  /// The delete card over an area `height` high; none while closed.
  [[nodiscard]] std::optional<quirn::AnyElement> render_delete_confirmation(float height, quirn::ElementContext& ecx,
                                                                            ViewContext& cx);
  /// The pin dialog of popup `popup` (kind `PinConfirm`) over an area
  /// `height` high; none when it has nothing to offer.
  [[nodiscard]] std::optional<quirn::AnyElement> render_pin_dialog(const ChatPopup& popup, float height,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);
  /// A scope row's click: the pin dialog marks scope `scope`.
  void select_pin_scope(std::uint8_t scope, ViewContext& cx);
  /// The pin dialog's confirmation: closes it, then sends `choice` when it is still offered.
  void confirm_pin_choice(std::size_t chat, PinOption choice, bool pin, ViewContext& cx);
  /// "Назначить быстрой реакцией": the quick reaction becomes `emoji`.
  void set_quick_reaction(std::size_t chat, std::string emoji, ViewContext& cx);
  // --- Link and invitation cards, link previews, the saved-message source
  // and the reading timers (message_list/link_cards.cpp, link_previews.cpp,
  // reading_timers.cpp) ---
  /// The last failed opening of a saved message's source.
  std::optional<message_list::SavedSourceFailure> saved_source_failure;
  /// The opening of a saved message's source that runs.
  std::optional<message_list::SavedSourceRequest> saved_source_request;
  /// The connected server takes short invitation links.
  bool short_invitations = false;
  /// A favourites copy's source: its shown text and the source message.
  [[nodiscard]] std::optional<message_list::SavedSource> resolve_saved_message_source(std::size_t chat,
                                                                                      const ChatMessage& message) const;
  /// "Открыть оригинал": records the request and loads the source message.
  void open_saved_message_source(protocol::MessageLink target, std::uint64_t message, ViewContext& cx);
  /// The card under a message's text (link card, invitation card or the
  /// saved-message source), or none; asks for a missing preview after the frame.
  [[nodiscard]] std::optional<quirn::AnyElement> render_link_section(std::size_t chat, const ChatMessage& message,
                                                                     const LoadedMessage& loaded,
                                                                     quirn::ElementContext& ecx, ViewContext& cx);
  /// The invitation when `text` is an invitation link of the connected server.
  [[nodiscard]] std::optional<message_list::LinkInvitation> invite_code_in_text(std::string_view text) const;
  /// Starts at most one preview request per link while it stays cached.
  void request_link_preview(std::string link, ViewContext& cx);
  /// The connected server announced batch details but no preview proxy.
  [[nodiscard]] bool link_preview_direct_fetch() const;
  /// A preview request's answer: dropped for an ended session; otherwise
  /// stored under the link and the rows laid out again.
  void on_link_preview_fetched(message_list::LinkPreviewAnswer answer, ViewContext& cx);
  /// At least 150 ms have passed at `now` (the interface's clock) since the
  /// chat's last jump.
  [[nodiscard]] bool reading_jump_settled(std::size_t chat, quirn::Instant now) const;
  /// Starts the 150 ms timer after a jump in chat `chat`'s history.
  void start_reading_settle_timer(std::size_t chat, ViewContext& cx);
  /// The settle timer: redraws when the chat is still selected and settled.
  void on_reading_settle_timer(std::size_t chat, ViewContext& cx);
  // --- Forwarding (message_tools/forwarding/forward_operation.cpp,
  // forward_dialog.cpp, forward_policy.cpp) ---
  /// Chat `chat` has a server context, the message tools exist and its
  /// server announced "messages.forwarding".
  [[nodiscard]] bool chat_server_supports_forwarding(std::size_t chat) const;
  /// Where chat `chat`'s messages may be forwarded (with a room's community index).
  [[nodiscard]] ForwardScopeAnswer chat_forward_scope(std::size_t chat) const;
  /// Whether message `position` of chat `chat` may be forwarded.
  [[nodiscard]] bool can_forward_message(std::size_t chat, std::uint64_t position) const;
  /// The message menu's "Переслать": opens the dialog at the top level.
  void open_forward_dialog(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// A destination row's click: unticks it, or ticks it while fewer than 20 are.
  void toggle_forward_recipient(const client_core::message_actions::ForwardThread& destination, ViewContext& cx);
  /// Moves the dialog between the top level and community `id`'s rooms.
  void select_community_entry(ForwardOverlayMode mode, std::uint64_t id, ViewContext& cx);
  /// Flips the dialog's hide-author (`caption` false) or hide-caption switch.
  void toggle_forward_option(bool caption, ViewContext& cx);
  /// "Переслать": forwards the message to every ticked recipient, one by one.
  void submit_forward(ViewContext& cx);
  /// A submit's answer: served recipients leave the dialog; none left closes it.
  void apply_forward_result(ForwardCapture capture, ForwardAnswer answer, ViewContext& cx);
  /// Empties the forwarding slot; whether a dialog was open (the composer
  /// gets the focus back then).
  bool close_forward_dialog(ViewContext& cx);
  /// The forwarding dialog or the ban confirmation, or nothing.
  [[nodiscard]] std::optional<quirn::AnyElement> render_forward_dialog(quirn::ElementContext& ecx, ViewContext& cx);
  /// The forward ban of chat `chat`'s conversation as cached: 0 allowed, 1
  /// forbidden, 2 unknown.
  [[nodiscard]] std::uint8_t cached_forward_policy(std::size_t chat) const;
  /// Loads the forward ban of direct conversation `chat` (never for rooms or "Избранное").
  void fetch_forward_policy(std::size_t chat, ViewContext& cx);
  /// Changes the forward ban of chat `chat`'s conversation on the server.
  void set_forward_policy(std::size_t chat, bool blocked, ViewContext& cx);
  /// The conversation menu's forwarding item: allows at once, or asks to confirm a ban.
  void request_forward_ban(std::size_t chat, bool blocked, ViewContext& cx);

  // --- The search sidebar and the conversations panel (message_tools/search/) ---
  /// The people search's state for the current `chat-search` text.
  PeopleSearchState people_search_state = PeopleSearchState::Hint;
  /// The public server search of the current text failed.
  bool public_communities_failed = false;
  /// The search box wrapping `input`: the magnifier, the input and, when
  /// there is something to clear or close, the `clear-search` button.
  [[nodiscard]] quirn::AnyElement render_search_box(quirn::Entity<ui::TextInput> input, SearchBoxMode mode,
                                                    ViewContext& cx);
  /// The clear button's click: empties a non-empty input, else closes the
  /// history search (`ChatHistory`) or the search palette (`Sidebar`).
  void clear_search_box(quirn::Entity<ui::TextInput> input, SearchBoxMode mode, bool non_empty, ViewContext& cx);
  /// The history search panel's frame for chat `chat` (query box, scope
  /// line, period button and summary, notices, then the results).
  [[nodiscard]] quirn::AnyElement render_history_search_frame(std::size_t chat, float panel_width, ViewContext& cx);
  /// The conversations panel: the chat search, the palette or the list, the
  /// people and public servers found, paging.
  [[nodiscard]] quirn::AnyElement render_conversations_panel(float panel_width, quirn::ElementContext& ecx,
                                                             ViewContext& cx);
  /// The chats and communities matching the trimmed query.
  [[nodiscard]] ChatSearchMatches chat_search_matches(std::string_view query) const;
  /// The last activity of chat `chat` (ms since the epoch): its newest
  /// message, its direct row's activity or its draft, whichever is latest.
  [[nodiscard]] std::int64_t chat_last_activity(std::size_t chat) const;
  /// The first chat at or after `from` that the conversations list shows:
  /// not a community room, not a direct chat with a blocked peer.
  [[nodiscard]] std::optional<std::size_t> next_listed_chat(std::size_t from) const;
  /// The first listed chat at or after `from` whose lower-cased title, or
  /// for a direct chat the peer's user name, holds `needle`.
  [[nodiscard]] std::optional<std::size_t> next_matching_chat(std::size_t from, std::string_view needle) const;
  /// The first found person at or after `from` to show: not blocked and not
  /// the peer of one of the matching direct chats `matching`.
  [[nodiscard]] std::optional<std::size_t> next_people_result_row(std::size_t from,
                                                                  const std::vector<std::size_t>& matching) const;
  /// Restarts the people and public server search for `chat-search`'s text.
  void run_people_search(ViewContext& cx);
  /// The people search's answer for generation `generation`.
  void on_people_found(std::uint64_t generation,
                       std::expected<std::vector<client_core::dm::PersonMatch>, client_core::ClientError> result,
                       ViewContext& cx);
  /// The public server search's answer for generation `generation`.
  void on_public_communities_loaded(
      std::uint64_t generation,
      std::expected<std::vector<client_core::communities::PublicGuild>, client_core::ClientError> result,
      ViewContext& cx);
  /// The current server announced `community.public_guilds`.
  [[nodiscard]] bool public_guilds_available() const;
  // --- The history search (message_tools/search/history_search.cpp, history_period.cpp,
  // history_results.cpp) ---
  /// The `find-in-chat` text trimmed (empty without the message tools).
  [[nodiscard]] std::string history_search_query(const quirn::App& app) const;
  /// The sender of the `history-author` input and the chosen kind.
  [[nodiscard]] HistorySearchFilter history_search_filter(const quirn::App& app) const;
  /// The hits of chat `chat`'s search: local mode walks its loaded messages
  /// newest first; online, the server record's results while it matches
  /// the query and period. Valid until the chat's messages change.
  [[nodiscard]] std::vector<const ChatMessage*> history_search_hits(std::size_t chat, const quirn::App& app);
  /// Issues the server request of the search record of `chat` (first page,
  /// or the page before `cursor`) unless `generation` is stale.
  void request_history_search(std::size_t chat, bool next_page, std::optional<protocol::Position> cursor,
                              std::uint64_t generation, ViewContext& cx);
  /// A search page's answer for the chat, page kind and generation it was asked with.
  void on_history_search_page(std::size_t chat, bool next_page, std::uint64_t generation,
                              const client_core::session::AccountKey& key, const ChatTarget& target,
                              std::expected<client_core::message_actions::SearchPage, client_core::ClientError> result,
                              ViewContext& cx);
  /// Opens the history search of chat `chat` (or only focuses its query when open).
  void open_history_search(std::size_t chat, ViewContext& cx);
  /// "Следующая страница": the next older page of the record, once.
  void load_next_history_page(ViewContext& cx);
  /// Stores the period, closes the dialog and restarts the search when a bound changed.
  void set_history_filter(HistoryPeriod period, ViewContext& cx);
  void close_history_filter_dialog(ViewContext& cx);
  void open_history_period_dialog(ViewContext& cx);
  /// Opens or closes the calendar under input `which` (0 from, 1 through).
  void toggle_period_calendar(std::uint8_t which, ViewContext& cx);
  /// Validates the dialog's two dates and applies them as the period.
  void apply_history_period(ViewContext& cx);
  /// Hides the calendar and puts `text` into input `which` (0 from,
  /// 1 through, 2 both), then focuses `search-from` (0, 2) or `search-through`.
  void focus_period_input(std::uint8_t which, std::string text, ViewContext& cx);
  /// The calendar shows the month of `first_day` (years 1…9999 only).
  void show_period_month(std::chrono::year_month_day first_day, ViewContext& cx);
  /// A day cell or the whole-year button of the calendar.
  void pick_period_day(std::chrono::year_month_day day, ViewContext& cx);
  void pick_period_year(int year, ViewContext& cx);
  /// Escape while the period dialog is open: a shown calendar hides (focus
  /// to its input), else the dialog closes. False when no dialog is open.
  bool escape_history_period_dialog(ViewContext& cx);
  /// The period dialog's layer over a window `height` high (none while closed).
  [[nodiscard]] std::optional<quirn::AnyElement> render_history_period_dialog(float height, quirn::ElementContext& ecx,
                                                                              ViewContext& cx);
  /// Jumps to a hit of chat `chat` and makes it the current match.
  void step_history_match(std::size_t chat, std::uint64_t position, ViewContext& cx);
  /// The results area of chat `chat`'s history search (none: nothing to show).
  [[nodiscard]] std::optional<quirn::AnyElement> render_history_search_results(std::size_t chat, ViewContext& cx);

  // --- Drafts: saving, restoring, upload and synchronisation
  // (message_tools/delivery_modes/drafts.cpp) ---
  /// Keys whose current record the service is known to hold.
  std::set<std::string> drafts_on_server;
  /// When each key was last saved here (the dispatcher's clock): a key saved
  /// less than 3 s ago is being edited, and a merge leaves it alone.
  std::map<std::string, quirn::Instant> draft_edit_instants;
  /// The waiting or running upload of each key; dropping one cancels it.
  std::map<std::string, quirn::Task<void>> draft_uploads;
  /// Accounts whose server refused drafts (404, 405, 501) this session.
  std::vector<client_core::session::AccountKey> drafts_unsupported_accounts;
  /// Accounts whose drafts list is being fetched; of those, the ones a
  /// forced synchronisation asked for meanwhile; when each fetch started.
  std::vector<client_core::session::AccountKey> drafts_sync_in_flight;
  std::vector<client_core::session::AccountKey> drafts_resync_requested;
  std::vector<std::pair<client_core::session::AccountKey, quirn::Instant>> drafts_last_sync;
  /// The account's shared preferences the preferences writer watches; none
  /// until the account's files are loaded, and then drafts stay in memory.
  std::optional<runtime::Watch<Preferences>::Sender> shared_preferences;
  /// Saves chat `chat`'s composer text as its draft after a change.
  void save_draft(std::size_t chat, ViewContext& cx);
  /// Puts chat `chat`'s stored draft into its new composer (quietly); a
  /// composer that already holds text keeps it.
  void restore_draft(std::size_t chat, ViewContext& cx);
  /// Replaces the key's upload with a new one: after 650 ms, or at once
  /// with `immediate` (clears and merges).
  void schedule_draft_upload(std::size_t chat, std::string key, std::string text, std::int64_t updated_at_ms,
                             DraftUpload immediate, ViewContext& cx);
  /// Shares `drafts` with the shared preferences and wakes their writer.
  void publish_drafts();
  /// The saving time of chat `chat`'s non-blank draft, for the list order.
  [[nodiscard]] std::optional<std::int64_t> draft_activity_time(std::size_t chat) const;
  /// The chat a "room:" or "dm:" key names; none for other keys.
  [[nodiscard]] std::optional<std::size_t> chat_for_draft_key(std::string_view key) const;
  /// Whether a draft key belongs to `account`'s conversations.
  [[nodiscard]] bool draft_key_belongs_to(std::string_view key, const client_core::session::AccountKey& account) const;
  /// Copies of the drafts of `account` the service has not confirmed and
  /// nothing uploads, in key order.
  [[nodiscard]] std::vector<std::pair<std::string, SavedDraft>> unsynced_drafts(
      const client_core::session::AccountKey& account) const;
  /// Whether the key counts as busy for a merge: saved here less than 3 s
  /// ago, uploading, or its composer holds an input-method composition.
  [[nodiscard]] bool draft_key_busy(const std::string& key, ViewContext& cx) const;
  /// The drafts list's result for `account` fetched in session `epoch`.
  void apply_drafts_sync(const client_core::session::AccountKey& account, std::uint64_t epoch,
                         std::expected<std::vector<client_core::drafts::DraftEntry>, client_core::ClientError> result,
                         ViewContext& cx);
  /// Forgets every draft field of the ended session (uploads cancelled).
  void reset_drafts();
  // --- The attachment dialog (message_tools/attachments/attach_dialog.cpp) ---
  /// Applies a preparation result of request `request` for chat `chat` on
  /// the interface thread: a stale one (another request id) is dropped; an
  /// error shows in the open dialog of the chat or under the composer; files
  /// join the open dialog (`options.add_to_dialog`) or open a new one.
  void open_attach_modal(std::size_t chat, protocol::Uuid request, AttachDialogOptions options,
                         AttachPreparationResult result, ViewContext& cx);
  /// Sends the open dialog of the selected chat with `send_mode` (2: the
  /// ordinary send): decides inline, moves the caption into the composer and
  /// submits it; the wait notice while the chat's previous send runs.
  void send_with_attachments(std::uint8_t send_mode, ViewContext& cx);
  /// The same with the send-mode menu's time `schedule` (ms since the epoch;
  /// 0 for the modes without a time).
  void send_with_attachments(std::uint8_t send_mode, std::int64_t schedule, ViewContext& cx);
  /// Escape's step for the dialog: closes its open emoji panel (the caption
  /// focused), else the dialog, moving a caption into an empty composer;
  /// false when no dialog is open.
  bool close_attach_modal(ViewContext& cx);

  // --- Reading and attention: the account files at session start, the
  // desktop notifications, the window's attention (reading/…) ---
  /// The session's desktop-notification channel and its live flag (cleared
  /// when the user's session ends, so the task drops what waits and takes
  /// the account's entries away); present while an account session runs.
  std::optional<reading::ToastChannel::Sender> toast_sender;
  std::shared_ptr<std::atomic<bool>> toasts_live;
  /// The desktop's notification list and do-not-disturb switch (none: no
  /// desktop to tell; banners still show).
  std::shared_ptr<platform::DesktopIntegration> desktop_integration;
  /// The performance group's switches and the voice playback rate, as the
  /// account's files gave them.
  std::array<bool, 6> performance_toggles{true, false, false, false, true, true};
  std::uint16_t voice_playback_rate_percent = 100;
  /// The chosen microphone and speakers by name (none: the system's default).
  std::optional<std::string> selected_input_device;
  std::optional<std::string> selected_output_device;
  /// Account id → its playback level, as the account's files gave them.
  std::map<protocol::Uuid, std::uint8_t> peer_levels;
  /// The emoji choices the account's files gave.
  std::vector<std::string> recent_emoji;
  bool emoji_panel_docked = false;
  /// Applies the session start's reading job (`epoch`: the session it was
  /// started for): preferences, drafts, devices, the shared block with its
  /// writer and upload, the toast task, the outbox.
  void apply_account_files(std::uint64_t epoch, reading::AccountFilesResult result, ViewContext& cx);
  /// Takes the service's copy of the account preferences into the shared
  /// block when it is newer than what this device last synchronised.
  void apply_server_preferences(
      std::uint64_t epoch,
      std::expected<client_core::account::AccountPreferences, client_core::ClientError> result, ViewContext& cx);
  /// The devices the voice recorder and player use (by name, none: the default).
  void set_selected_input_device(std::optional<std::string> name);
  void set_selected_output_device(std::optional<std::string> name);
  /// Offers the records' texts (local notices left out) to the session's
  /// desktop-notification task without waiting; a full or closed channel drops them.
  void hand_off_toasts(const std::vector<notification_banner::InAppNotification>& records);
  /// Whether the shared preferences mute `peer` now (an expired mute does not).
  [[nodiscard]] bool peer_muted_now(const protocol::Uuid& peer) const;

  // Chat selection.
  /// Whether chat `chat` is a direct conversation blocked either way (by
  /// the blocked set or its status); false for an invalid index.
  [[nodiscard]] bool is_chat_blocked(std::size_t chat) const;
  /// Whether `select_chat` refuses chat `chat` (a valid index).
  [[nodiscard]] bool chat_selection_refused(std::size_t chat) const;

  // Reading targets.
  /// As `jump_in_history` with `parameter`: target 2's list item index.
  void jump_in_history(std::size_t chat, std::uint8_t target, std::uint64_t parameter, ViewContext& cx);
  /// The reading fetch's answer of a jump.
  void apply_reading_jump(reading::ReadingFetch fetch,
                          std::expected<client_core::message_actions::ReadingState, client_core::ClientError> result,
                          ViewContext& cx);
  /// The mention search's answer of target 6.
  void apply_unseen_mentions(reading::MentionSearch search,
                             std::expected<std::vector<protocol::Position>, client_core::ClientError> result,
                             ViewContext& cx);

  // Marking messages read as they are seen.
  /// The marker a deferred report carries: offline, or the session epoch.
  [[nodiscard]] reading::SessionMarker session_marker() const;
  /// The message list's report of the rows the user saw in chat `chat`.
  void on_messages_shown(std::size_t chat, std::set<std::uint64_t> seen, reading::SessionMarker marker,
                         ViewContext& cx);
  /// PUT of the thread's read position, then its fresh reading state.
  void mark_read_through(std::size_t chat, protocol::Position position, ViewContext& cx);
  /// PUT of the thread's reading mark (`position`, or none to remove it,
  /// with the mark the client believes current), then its fresh state.
  void set_reading_mark(std::size_t chat, std::optional<protocol::Position> position,
                        std::optional<protocol::Position> expected, ViewContext& cx);
  /// PUT of a direct chat's read position alone.
  void send_read_position(std::size_t chat, protocol::Position position, ViewContext& cx);
  /// Reports the highlighted reaction seen once its message is among `seen`.
  void acknowledge_seen_reactions(std::size_t chat, const std::set<std::uint64_t>& seen, ViewContext& cx);
  /// The result of a message pin change: its fresh reading state, or its
  /// error under the chat's composer.
  void apply_pin_change(reading::ReadingRequest request,
                        std::expected<client_core::message_actions::ReadingState, client_core::ClientError> result,
                        ViewContext& cx);

  // The main window's attention.
  /// The main window is neither hidden nor minimised; it is shown and active.
  bool window_shown = false;
  bool window_attended = false;
  /// When the current attended period began; when the window stopped being
  /// active while staying shown (absent while attended or hidden).
  std::optional<quirn::Instant> attended_since;
  std::optional<quirn::Instant> left_since;
  /// Direct chat index → the read position its history page left to send
  /// once the user looks at the window.
  std::map<std::size_t, protocol::Position> pending_read_positions;
  /// Computes the attention state from the main window and observes its
  /// activation and hidden state for the view's lifetime.
  void track_window_attention(quirn::Window& window, ViewContext& cx);
  /// The window came back into view: the selected chat is read.
  void read_selected_chat_on_attention(ViewContext& cx);

  // Window lifecycle.
  /// The call's secondary windows while a call is shown.
  struct CallWindows {
    std::optional<quirn::WindowId> popout;
    std::optional<quirn::WindowId> overlay;
    bool overlay_opening = false;
    bool docked = true;
  };
  std::optional<CallWindows> call_windows;
  /// The main window's close request: the overlay closes and a popped-out
  /// call returns before the window goes. True: the window may close.
  bool on_main_window_close_requested(ViewContext& cx);
  void on_call_popout_close_requested(ViewContext& cx);
  void on_voice_overlay_close_requested(ViewContext& cx);
  void on_voice_overlay_open_failed(ViewContext& cx);
  void on_media_viewer_opened(quirn::WindowId window, ViewContext& cx);
  void on_media_viewer_close_requested(ViewContext& cx);
  /// The settings' window closed: the settings close when they still belong
  /// to that window and to the account they were opened for.
  void on_settings_window_closed(quirn::WindowId window, protocol::Uuid account, std::string account_text,
                                 ViewContext& cx);
};

/// Closes the history search: its query emptied, its period reset, late
/// answers made stale, the focus back in the composer (menus/overlay_escape.cpp).
void close_history_search(ChatPreview& view, ViewContext& cx);
/// The chat search's hooks: a change restarts the people search, Enter on a
/// whole nickname opens its conversation (message_tools/search/people_search.cpp).
void install_chat_search_hooks(RootHooks& hooks);
/// The banners' hooks: a room or message banner of a community whose rooms
/// are not loaded fetches its details (notification_banner/delivery.cpp).
void install_notification_target_hooks(RootHooks& hooks);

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
                       std::expected<void, client_core::ClientError> result,
                       ViewContext& cx);

/// The result of one presence publish: settles the server's entry and, when
/// the server accepted it, publishes again (a change made meanwhile).
void on_presence_published(ChatPreview& view, PresencePublished published, bool accepted, ViewContext& cx);

/// The session start's account load (preferences, outbox and the
/// session's background tasks), applied by `ChatPreview::apply_account_files`.
struct SessionFilesLocation;
void start_session_files_load(ChatPreview& view, ViewContext& cx, const SessionFilesLocation& location);

/// Fills the overlay layer of the community card's more menu.
void install_community_overlays(ChatPreview& view);
/// Points the root's room drag hooks at the room list's drop rules.
void install_room_list_hooks(ChatPreview& view);

/// Brings `window` to the front: shown (restored when minimised) and activated.
void raise_window(quirn::Window& window);

/// The accessible name of the chat screen's root: "Veska — локальные чаты"
/// in the local example, "Veska — личные сообщения" online.
[[nodiscard]] std::string_view root_accessible_name(const ChatPreview& view);

namespace detail {

/// One started operation as the waiter sees it: the non-template part of
/// the bridge works through this interface, so each operation adds only the
/// poll of its join handle and the call of its closure.
class PendingResult {
 public:
  PendingResult() = default;
  PendingResult(const PendingResult&) = delete;
  PendingResult& operator=(const PendingResult&) = delete;
  virtual ~PendingResult() = default;
  /// Polls the join handle; true once the outcome is taken (the handle is
  /// released then).
  virtual bool poll(const quirn::Waker& waker) = 0;
  /// Whether the taken outcome is a task failure.
  [[nodiscard]] virtual bool failed() const = 0;
  /// Runs the closure with the taken value (never for a failure).
  virtual void deliver(ChatPreview& view, ViewContext& cx) = 0;
  /// Hands a value of an ended session to the operation's stale closure,
  /// which may only undo what the operation left behind.
  virtual void drop_stale(ChatPreview& view, ViewContext& cx) = 0;
};

/// The stale closure of most operations: their values are simply dropped.
struct IgnoreStale {
  template <typename T>
  void operator()(ChatPreview&, T&&, ViewContext&) const {}
};

template <typename T, typename F, typename G = IgnoreStale>
class PendingResultOf final : public PendingResult {
 public:
  PendingResultOf(runtime::JoinHandle<T> handle, F closure, G on_stale = {})
      : m_handle(std::move(handle)), m_closure(std::move(closure)), m_on_stale(std::move(on_stale)) {}

  bool poll(const quirn::Waker& waker) override {
    auto outcome = m_handle.poll(waker);
    if (!outcome) return false;
    m_outcome.emplace(std::move(*outcome));
    m_handle = runtime::JoinHandle<T>();
    return true;
  }
  [[nodiscard]] bool failed() const override { return !m_outcome->has_value(); }
  void deliver(ChatPreview& view, ViewContext& cx) override { m_closure(view, std::move(**m_outcome), cx); }
  void drop_stale(ChatPreview& view, ViewContext& cx) override { m_on_stale(view, std::move(**m_outcome), cx); }

 private:
  runtime::JoinHandle<T> m_handle;
  F m_closure;
  G m_on_stale;
  std::optional<runtime::TaskOutcome<T>> m_outcome;
};

/// The runtime of an online view (null in the local example mode).
[[nodiscard]] runtime::Runtime* online_runtime(ChatPreview& view);
/// Reads the epoch and starts the waiter of `pending` on the interface thread.
void start_waiter(ChatPreview& view, ViewContext& cx, std::uint64_t epoch, std::unique_ptr<PendingResult> pending);

}  // namespace detail

/// Starts `operation` on the network runtime; when it ends, `closure(view,
/// value, cx)` runs on the interface thread inside an update of the view,
/// unless the result is stale or the task failed (see the file comment).
/// Without an online part both are dropped unrun. Operations report their
/// errors as values, so a failed task means the operation itself broke.
template <typename T, typename F>
void spawn_background(ChatPreview& view, ViewContext& cx, runtime::Async<T> operation, F closure) {
  spawn_background(view, cx, std::move(operation), std::move(closure), detail::IgnoreStale{});
}

/// As above; a value that comes back stale (not a failure) goes to
/// `on_stale(view, value, cx)` instead, for an operation whose value holds
/// something that must not outlive its session.
template <typename T, typename F, typename G>
void spawn_background(ChatPreview& view, ViewContext& cx, runtime::Async<T> operation, F closure, G on_stale) {
  runtime::Runtime* network = detail::online_runtime(view);
  if (network == nullptr) return;
  const std::uint64_t epoch = view.online->session_epoch;
  auto handle = network->spawn(std::move(operation));
  detail::start_waiter(view, cx, epoch,
                       std::make_unique<detail::PendingResultOf<T, F, G>>(std::move(handle), std::move(closure),
                                                                          std::move(on_stale)));
}

}  // namespace veska::desktop::chat_preview
