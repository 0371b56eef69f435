#pragma once

/// The records the message tools hold and their operations pass: the
/// server features each session announced, the chat popup, the menus, the
/// send-mode menu, message links and an outgoing message. The state block
/// itself, `MessageTools`, is in message_tools.hpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/schedule_time.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/permalink.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::desktop::chat_preview::direct_chats {
struct ProfileCardRequest;
}  // namespace veska::desktop::chat_preview::direct_chats

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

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
  /// The composer's emoji and GIF popover: the emoji panel without the
  /// reaction picker's bit.
  [[nodiscard]] bool composer_popover() const { return kind == ChatPopupKind::EmojiPanel && (key_a & 1) == 0; }
};

// --- Message text selection ---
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

// --- The message menu, the delete confirmation and the pin dialog ---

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

// --- Delivery modes and scheduled sending ---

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

// --- Message links, saved messages and who reacted ---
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

}  // namespace veska::desktop::chat_preview
