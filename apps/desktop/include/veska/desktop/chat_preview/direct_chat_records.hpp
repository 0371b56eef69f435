#pragma once

/// The direct-chat side of the signed-in view: the state `ChatPreview` keeps
/// for its direct conversations (the conversation index, the conversation
/// list's paging, the open request's guard, the account's own names) and the
/// pure steps that apply the service's answers to a chat entry. The view's
/// operations (`direct_chats::ensure_chat_composer`, `apply_conversation_summary`,
/// `refresh_direct_conversations`, `load_direct_history`, …) live in
/// src/chat_preview/direct_chats/ and run on the interface thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/dm/direct_message.hpp"
#include "veska/client_core/dm/dm_answers.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::notification_banner {
struct InAppNotification;
}  // namespace veska::desktop::chat_preview::notification_banner

namespace veska::desktop::chat_preview::direct_chats {

/// Conversation key → chat index. Never changed once shared: the view
/// replaces the whole map when a chat joins, so a holder of the old one
/// (the chat wait, on the network runtime) reads it unchanged.
using ConversationIndex = std::map<protocol::DmKey, std::size_t>;

/// What `ChatPreview` keeps for its direct conversations during a session.
struct DirectChatsState {
  std::shared_ptr<const ConversationIndex> conversation_index;
  /// The account's own names, from the conversation with oneself.
  std::string account_username;
  std::string account_display_name;
  /// The conversation list's paging: where its next older page starts
  /// (none: no further page) and whether that page is on its way.
  std::optional<protocol::Position> conversations_older_cursor;
  bool conversation_page_loading = false;
  /// The open-conversation request in flight: (people-search generation,
  /// navigation generation) when it started.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> open_guard;
  std::uint64_t people_search_generation = 0;
  /// Where an open request failed.
  std::optional<std::string> open_error_text;
  /// The chat-wait cursors the first list page seeds.
  std::int64_t direct_events_after = 0;
  std::int64_t direct_notified_through = 0;

  // --- History pages and contacts: hidden messages, blocked accounts ---
  /// (chat index, position) of the messages the user removed for
  /// themselves; history pages leave them out while the message tools exist.
  std::set<std::pair<std::size_t, std::uint64_t>> hidden_messages;
  /// Account id → display text of the accounts the user has blocked.
  std::map<protocol::Uuid, std::string> blocked_peers;
  /// Accounts whose block or unblock request runs: at most one each.
  std::set<protocol::Uuid> block_changes_in_flight;
};

/// The title "Избранное" of the conversation with oneself.
inline constexpr std::string_view k_favourites_title = "Избранное";
/// A deleted last message's preview from the service; the row shows none.
inline constexpr std::string_view k_deleted_preview = "Сообщение удалено";
/// The most rows a direct chat holds.
inline constexpr std::size_t k_direct_row_limit = 500;

/// The chat index of a conversation, when the view has its chat.
[[nodiscard]] std::optional<std::size_t> find_chat(const DirectChatsState& state, const protocol::DmKey& key);
/// Maps `key` to `chat` in a new index that replaces the view's.
void index_chat(DirectChatsState& state, const protocol::DmKey& key, std::size_t chat);

/// The key of a direct chat (from its two participants); none when they do
/// not form one.
[[nodiscard]] std::optional<protocol::DmKey> chat_key(const DirectChat& chat);

/// Applies one conversation-list row to the chat's list row: nothing unless
/// the row's last position is newer than the chat's.
void apply_summary_to_row(DirectChat& chat, const client_core::dm::ConversationSummary& summary, bool favourites,
                          const protocol::Uuid& own, const LocalClock& clock);

/// The answer of the session's first conversation load: the conversation
/// with oneself and the first page of the conversation list.
struct DirectBootstrap {
  client_core::dm::Conversation own;
  client_core::dm::ConversationPage page;
};

/// What `merge_newest_page` did to a chat's loaded rows.
struct NewestMerge {
  enum class Kind : std::uint8_t {
    /// The same request answered the same rows: rows and list stay.
    Unchanged,
    /// The page overlapped the loaded rows' newest end: older loaded rows stay.
    Overlap,
    /// The page replaced the loaded rows.
    Replaced,
  };
  Kind kind = Kind::Replaced;
  /// Whether the chat's older cursor becomes `older_cursor`.
  bool store_cursor = true;
  std::optional<protocol::Position> older_cursor;
  /// An overlap held within 500 rows: the loaded rows from `first_replaced`
  /// on (`replaced` of them) gave way to `inserted` page rows, so the list
  /// is spliced there instead of reset.
  std::optional<std::size_t> first_replaced;
  std::size_t replaced = 0;
  std::size_t inserted = 0;
  friend bool operator==(const NewestMerge&, const NewestMerge&) = default;
};

/// Merges the newest history page (rows in ascending position, with the
/// page's `next_before`) into the loaded rows. Loaded rows newer than the
/// page's newest come after it (they arrived while it was on its way), and
/// of more than 100 rows the newest 100 stay. Then: the same request with
/// the same rows changes nothing; a page whose oldest row lies inside the
/// loaded rows keeps the older loaded rows before it (held to 500 rows, the
/// oldest dropped); any other page replaces the rows.
NewestMerge merge_newest_page(std::vector<ChatMessage> page, std::optional<protocol::Position> next_before,
                              bool same_request, std::vector<ChatMessage>& rows);

/// The rows of a history page, oldest first: messages at or below `floor`
/// and deleted ones ("Сообщение удалено") are left out.
[[nodiscard]] std::vector<ChatMessage> page_rows(std::vector<client_core::dm::MailboxMessage> messages,
                                                 std::optional<protocol::Position> floor, const protocol::Uuid& own,
                                                 const std::string& own_name, const std::string& peer_name,
                                                 const LocalClock& clock);

// --- History pages: the newest-page cache ---

/// The answer of one history page request: the page or the error, and for
/// a newest page that failed for a passing reason, the account's cached copy.
struct HistoryAnswer {
  std::expected<client_core::dm::HistoryPage, client_core::ClientError> page;
  std::optional<client_core::dm::HistoryPage> cached;
};

/// Whether a history page error may pass by itself (transport, HTTP 408,
/// 429, 500–599): the cached newest page stands in then.
[[nodiscard]] bool passing_history_failure(const client_core::ClientError& error);

// --- The chat screen's status row ---

inline constexpr std::string_view k_history_loading_text = "Загрузка истории…";
inline constexpr std::string_view k_history_failed_text = "Не удалось загрузить историю";
inline constexpr std::string_view k_history_empty_text = "Здесь ещё нет сообщений";

/// What the status row under a direct chat's message list shows: a notice
/// (empty for none) and which retry buttons.
struct HistoryStatus {
  std::string_view notice;
  bool retry_history = false;
  bool retry_older = false;
  bool retry_send = false;
  friend bool operator==(const HistoryStatus&, const HistoryStatus&) = default;
};

/// The status row of chat `entry` (nothing for a chat that is not direct):
/// a failed newest page, a newest page loading into an empty chat, or an
/// empty history once a page came; a failed older page; a queued message
/// left waiting while `send_in_flight` is clear.
[[nodiscard]] HistoryStatus history_status(const ChatEntry& entry, bool send_in_flight);

// --- The chat wait's pure steps (chat_wait.cpp) ---

/// What a received message's notice is decided against: its chat, the
/// signed-in account and what was notified before.
struct NoticeContext {
  std::size_t chat = 0;
  std::string_view title;
  /// Messages at or before it are hidden by a cleared history.
  std::optional<protocol::Position> cleared_through;
  protocol::Uuid own;
  /// Messages at or below it were notified already.
  std::int64_t notified_through = 0;
  bool author_muted = false;
};

/// The banner of a received message, or none when it raises no notice: own,
/// silent, a muted author's, at or below `notified_through`, at or before
/// the chat's clear point. The body is the text, or "Сообщение со
/// спойлером", cut to 120 characters.
[[nodiscard]] std::optional<notification_banner::InAppNotification> chat_wait_notice(
    const client_core::dm::DirectMessage& message, protocol::Position position, const NoticeContext& context);

/// What a chat-wait cycle's notices become.
struct CycleAlert {
  enum class Kind : std::uint8_t { Nothing, Chime, Banners };
  Kind kind = Kind::Nothing;
  /// The chime's or the banners' volume, 0..1.
  float level = 0;
  friend bool operator==(const CycleAlert&, const CycleAlert&) = default;
};

/// The cycle's alert: with the main window in front one message chime, and
/// only for a notice of a chat not in view; otherwise the banners of all
/// notices. Nothing with the `messages` switch off or the volume at 0
/// (chime), or with the banners or `messages` off (banners).
[[nodiscard]] CycleAlert cycle_alert(const NotificationValues& settings, bool window_active,
                                     bool notice_outside_view, bool has_notices);

/// Seconds until the next cycle: at once after a page with more events
/// (2 s when that page held none, so a stuck cursor is not polled in a
/// loop), else at once with a version and after 2 s without one.
[[nodiscard]] std::uint32_t next_chat_wait_delay(const client_core::dm::EventPage& page, bool has_version);

}  // namespace veska::desktop::chat_preview::direct_chats
