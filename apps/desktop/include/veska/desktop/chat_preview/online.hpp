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
#include "veska/desktop/chat_preview/surface_state.hpp"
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

// The surfaces' state records the root view and its parts hold.
namespace veska::desktop::chat_preview::account_preview {
struct LocalSessionState;
}  // namespace veska::desktop::chat_preview::account_preview
namespace veska::desktop::chat_preview::communities {
struct CommunityViewState;
struct CommunitySyncState;
}  // namespace veska::desktop::chat_preview::communities
namespace veska::desktop::chat_preview::direct_chats {
struct ChatWaitState;
}  // namespace veska::desktop::chat_preview::direct_chats
namespace veska::desktop::chat_preview::media::downloads {
struct DownloadTools;
}  // namespace veska::desktop::chat_preview::media::downloads
namespace veska::desktop::chat_preview::media::library {
struct MediaLibrarySlots;
}  // namespace veska::desktop::chat_preview::media::library
namespace veska::desktop::chat_preview::message_list {
struct MessageListState;
struct ExcerptTools;
}  // namespace veska::desktop::chat_preview::message_list
namespace veska::desktop::chat_preview::message_tools::delivery_modes {
struct DraftSyncState;
struct ScheduleTools;
}  // namespace veska::desktop::chat_preview::message_tools::delivery_modes
namespace veska::desktop::chat_preview::message_tools::forwarding {
struct ForwardingTools;
}  // namespace veska::desktop::chat_preview::message_tools::forwarding
namespace veska::desktop::chat_preview::message_tools::menus {
struct MenuTools;
}  // namespace veska::desktop::chat_preview::message_tools::menus
namespace veska::desktop::chat_preview::message_tools::server {
struct PresenceActivityState;
struct ServerTools;
}  // namespace veska::desktop::chat_preview::message_tools::server
namespace veska::desktop::chat_preview::pins {
struct ReactionInboxTools;
}  // namespace veska::desktop::chat_preview::pins
namespace veska::desktop::chat_preview::reading {
struct AttentionState;
}  // namespace veska::desktop::chat_preview::reading
namespace veska::desktop::chat_preview::voice_messages {
struct VoiceMessagesState;
}  // namespace veska::desktop::chat_preview::voice_messages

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
  /// Makes the surfaces' records empty (see surface_states.cpp).
  MessageTools();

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
  /// The threads with unread reactions and the rooms with unread mentions
  /// of the last answer that changed anything.
  std::map<ThreadKey, client_core::message_actions::ReactionThreadState> reaction_threads;
  std::map<protocol::Uuid, client_core::message_actions::MentionThreadState> reaction_mentions;
  /// The target the list jumped to for 5 s: (chat, target).
  std::optional<std::pair<std::size_t, client_core::message_actions::ReactionTarget>> reaction_highlight;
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
  SurfaceState<media::library::MediaLibrarySlots> media_library;
  // --- The surfaces' records of one session ---
  SurfaceState<message_tools::server::ServerTools> server;
  SurfaceState<message_tools::delivery_modes::ScheduleTools> schedules;
  SurfaceState<message_tools::forwarding::ForwardingTools> forwarding;
  SurfaceState<pins::ReactionInboxTools> reaction_inbox;
  SurfaceState<media::downloads::DownloadTools> downloads;
  SurfaceState<message_list::ExcerptTools> excerpts;
  SurfaceState<message_tools::menus::MenuTools> menus;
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
  // --- Typing and presence (message_tools/server/presence_publish.cpp) ---
  // --- The message row's state ---
  /// The reaction burst that plays on its chip.
  std::optional<message_list::ReactionAnimation> reaction_animation;
  /// The history search's chosen filter (255: none) and whether its chips show.
  std::uint8_t history_filter_kind = 255;
  bool history_filters_expanded = false;
  // --- Sending through the server (message_tools/server/send_message.cpp) ---
  /// Chats with an attachment send (or an edit with replacement files) in flight.
  std::set<std::size_t> attachment_sends;
  // --- Message actions and their results (message_tools/server/message_actions.cpp,
  // result_handlers.cpp) ---
  /// The emoji typed from the picker, newest first (at most 32, no duplicates).
  std::vector<std::string> recent_emoji;
  /// Link → what its preview request left: the loading mark or the answer.
  std::map<std::string, LinkPreviewState> link_previews;
  /// Chat index → its number of scheduled messages; the count requests
  /// started (only the newest one's answer is kept).
  std::map<std::size_t, std::uint16_t> scheduled_counts;
  // --- Downloads (media/downloads/download_state.cpp, attachment_saving.cpp) ---
  /// Every attachment met this session → its state byte (0 not saved, 1 a
  /// copy is in the downloads folder); entries are never removed.
  std::map<media::downloads::DownloadItem, std::uint8_t> download_states;
  // --- Message text selection and the located highlight (message_list/text_selection.cpp) ---
  MessageTextSelection text_selection;
  // --- The message menu, the delete confirmation and the pin dialog ---
  // --- Forwarding (message_tools/forwarding/) ---
  /// The forwarding dialog or the forward-ban confirmation (none: closed).
  std::optional<ForwardOverlay> forward_overlay;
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
  /// Chats whose scheduling request is in flight.
  std::set<std::size_t> scheduling_chats;
  // --- Message links and who reacted (message_tools/forwarding/) ---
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
  /// Makes the surfaces' records empty too (see surface_states.cpp).
  OnlineState(std::unique_ptr<runtime::Runtime> network, client_core::ApiClient http);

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
  // --- The surfaces' records of the online session ---
  SurfaceState<direct_chats::ChatWaitState> chat_wait;
  SurfaceState<communities::CommunitySyncState> community_sync;
  // --- Communities ---
  /// The session every community request uses; set by the first capabilities
  /// answer that offers communities.
  std::shared_ptr<const client_core::session::Session> community_session;
  /// Bumped by each own profile request: an older answer is stale.
  std::uint64_t profile_request_generation = 0;
  /// The community error line shown when no management panel is open.
  std::optional<std::string> community_error;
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

  /// Makes the surfaces' records empty (see surface_states.cpp).
  ChatPreview();

  std::optional<OnlineState> online;
  std::optional<MessageTools> message_tools;
  /// The call view's state while a call view exists.
  std::optional<calls::CallViewState> call_view;
  /// The input the next render focuses (and clears this field).
  quirn::Entity<ui::TextInput> pending_focus;
  /// The open account form: while it is set, the form is the window's whole content.
  quirn::Entity<account_preview::AccountForm> account_form;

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
  std::optional<ItemDrag> item_drag;
  /// The voice-message button while it is held (or locked).
  std::optional<VoicePress> voice_press;
  /// The call surface's marks the root's handlers read.
  CallSurfaceMarks call_surface;

  // --- The surfaces' records (each declared in its surface's header) ---
  SurfaceState<voice_messages::VoiceMessagesState> voice_messages;
  SurfaceState<communities::CommunityViewState> community_view;
  SurfaceState<message_tools::delivery_modes::DraftSyncState> draft_sync;
  SurfaceState<message_tools::server::PresenceActivityState> presence_activity;
  SurfaceState<message_list::MessageListState> message_list;
  SurfaceState<reading::AttentionState> attention;
  SurfaceState<account_preview::LocalSessionState> local_session;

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

  // --- The direct outbox and sending ---
  // Shared chat view helpers.
  // --- Attachment and reaction lookups, the activity state ---
  /// The desktop-activity state: the user's and the people's activities
  /// with their icons; reset when the session ends.
  chat_rules::ActivityState activity;
  // --- Pinned items, the quick panel, the item menu and item drags (pins/) ---
  std::optional<ItemMenu> item_menu;
  /// The quick panel's item list tracks this scroll (its rows are its children).
  quirn::ScrollHandle quick_panel_scroll;
  /// The trimmed search text the chat list was last drawn for.
  std::string chat_list_query;
  /// The emoji tones the picker shows (the account's, once signed in).
  EmojiTones emoji_tones;

  // --- The chat upkeep (src/chat_preview/direct_chats/upkeep.cpp) ---

  // The refreshes other features own; empty until they land.
  // --- Communities (chat_preview/communities/) ---
  // --- The room chats online (communities/room_chats/) ---
  UpkeepAreaMarks upkeep_marks;
  /// Sees every refresh the upkeep starts, before it starts (a test's seam;
  /// empty in the program).
  std::function<void(UpkeepStep)> upkeep_trace;

  // --- Direct chats (src/chat_preview/direct_chats/) ---

  /// The conversation index, the list's paging and the account's own names.
  direct_chats::DirectChatsState direct_chats;
  // --- Direct-conversation requests of other screens (direct_chats/direct_requests.cpp) ---
  // Each answer comes through the bridge, whose delivery step is their
  // shared guard: an answer of an ended session is dropped, a task that did
  // not finish ends the session with "Соединение прервалось. Войдите снова.".

  /// The card steps of the screens that show profile cards.
  direct_chats::ProfileCardHooks profile_card_hooks;
  // --- The direct chat screen's drawn lines (src/chat_preview/direct_chats/chat_screen.cpp) ---
  // --- The direct chat wait (direct_chats/chat_wait.cpp) ---

  // Result closures of the sign-in requests (run under the bridge's checks).

  /// Asks the render to focus `input`.
  void request_focus(const quirn::Entity<ui::TextInput>& input) { pending_focus = input; }

  // --- The message tools: server context, composer line, delayed steps ---

  /// Moves on with every restart of the people search; a pending start of
  /// an older value starts nothing.
  std::uint64_t people_search_generation = 0;
  /// The people search's pending start (a new search drops it, cancelling it).
  quirn::Task<void> people_search_task;
  PeopleSearchAnswers people_search_answers;
  /// The settings pages' copied indicator: its timer while a value shows as copied.
  std::optional<quirn::Task<void>> copied_indicator;

  // --- Reading entry and list places (reading_entry.cpp) ---
  // --- The history rows' older pages and media prefetch ---
  /// (chat index, attachment id) → 0 while a picture fetch runs, 1 after it
  /// failed; a finished fetch leaves.
  std::map<std::pair<std::size_t, protocol::Uuid>, std::uint8_t> media_fetches;
  /// History rows built since the view was made.
  std::uint64_t history_row_builds = 0;
  // --- Attachments in the row and animated emoji bodies (message_list/attachments.cpp,
  // message_list/animated_emoji.cpp) ---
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
  // --- The emoji picker and the emoji and GIF popover (chat_preview/emoji) ---
  /// The account's `ui_high_contrast`; off while the preferences are not loaded.
  bool interface_high_contrast = false;

  // --- The scheduled queue page (message_tools/delivery_modes/scheduled_queue.cpp) ---

  // Members the forwards call whose bodies come with their own features (empty until then).

  // --- Typing and presence (message_tools/server/presence_publish.cpp) ---
  /// The main window holds the focus; when it lost it while visible.
  bool main_window_focused = false;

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
  // --- The composer surface (message_tools/composer/composer_surface.cpp,
  // composer_controls.cpp, conversation_footer.cpp) ---
  /// The voice recording while one lasts (none: no recording).
  std::optional<ComposerRecording> composer_recording;
  // --- Voice messages (voice_messages/) ---
  // --- Attachment intake (message_tools/attachments/) ---
  // --- Message text selection and the located highlight (message_list/text_selection.cpp) ---
  // --- The message menu, the delete confirmation and the pin dialog
  // (message_tools/menus/message_menu.cpp, delete_confirmation.cpp, pin_dialog.cpp) ---
  // --- Link and invitation cards, link previews, the saved-message source
  // and the reading timers (message_list/link_cards.cpp, link_previews.cpp,
  // reading_timers.cpp) ---
  /// The connected server takes short invitation links.
  bool short_invitations = false;
  // --- The search sidebar and the conversations panel (message_tools/search/) ---
  /// The people search's state for the current `chat-search` text.
  PeopleSearchState people_search_state = PeopleSearchState::Hint;
  /// The public server search of the current text failed.
  bool public_communities_failed = false;
  // --- Drafts: saving, restoring, upload and synchronisation
  // (message_tools/delivery_modes/drafts.cpp) ---
  /// When each key was last saved here (the dispatcher's clock): a key saved
  /// less than 3 s ago is being edited, and a merge leaves it alone.
  std::map<std::string, quirn::Instant> draft_edit_instants;
  /// The account's shared preferences the preferences writer watches; none
  /// until the account's files are loaded, and then drafts stay in memory.
  std::optional<runtime::Watch<Preferences>::Sender> shared_preferences;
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

  // Chat selection.

  // Reading targets.

  // Marking messages read as they are seen.

  // The main window's attention.
  bool window_attended = false;
  /// Direct chat index → the read position its history page left to send
  /// once the user looks at the window.
  std::map<std::size_t, protocol::Position> pending_read_positions;

  // Window lifecycle.
  /// The call's secondary windows while a call is shown.
  struct CallWindows {
    std::optional<quirn::WindowId> popout;
    std::optional<quirn::WindowId> overlay;
    bool overlay_opening = false;
    bool docked = true;
  };
  std::optional<CallWindows> call_windows;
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
