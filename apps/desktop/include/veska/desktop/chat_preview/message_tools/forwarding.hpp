#pragma once

/// Forwarding a message to other conversations: the dialog's overlay slot
/// and its recipients, where a chat's messages may be forwarded to, the
/// requests of one submit, the forward-ban cache of direct conversations,
/// and the pure rules the dialog's destination list is built by.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// What the forwarding overlay shows: every destination, the rooms of one
/// community, or the confirmation that forbids forwarding out of a direct
/// conversation.
enum class ForwardOverlayMode : std::uint8_t { All = 0, Community = 1, BanConfirm = 2 };

/// Where a chat's messages may be forwarded: anywhere, only to rooms of the
/// source room's own community, or nowhere.
enum class ForwardScope : std::uint8_t { Anywhere = 0, OwnCommunity = 1, Forbidden = 2 };

/// A chat's forward scope and, for a community room, its community's index.
struct ForwardScopeAnswer {
  ForwardScope scope = ForwardScope::Forbidden;
  std::uint64_t community = 0;
  friend bool operator==(const ForwardScopeAnswer&, const ForwardScopeAnswer&) = default;
};

/// One ticked destination and the random id made when it was ticked: the
/// id follows the destination through the requests and their result, so a
/// second submit sends a failed destination again under the same id.
struct ForwardRecipient {
  client_core::message_actions::ForwardThread destination;
  protocol::Uuid client_id;
  friend bool operator==(const ForwardRecipient&, const ForwardRecipient&) = default;
};

/// The most destinations one forward reaches.
inline constexpr std::size_t k_forward_recipient_limit = 20;

/// The lower-cased titles the destination list filters by, each beside the
/// title it was made from (chats and communities by index): a title is
/// lower-cased again only when it changed, not on every frame.
struct ForwardTitleCache {
  std::vector<std::pair<std::string, std::string>> chats;
  std::vector<std::pair<std::string, std::string>> communities;
};

/// The forwarding overlay while it is open (`MessageTools::forward_overlay`).
/// In `BanConfirm` only `mode` and `scope_id` (the chat index) mean anything.
struct ForwardOverlay {
  ForwardOverlayMode mode = ForwardOverlayMode::All;
  /// `Community`: the community's index; `BanConfirm`: the chat's index.
  std::uint64_t scope_id = 0;
  protocol::Uuid message_id;
  /// "forward-search" and "forward-comment"; empty handles in `BanConfirm`.
  quirn::Entity<ui::TextInput> search_input;
  quirn::Entity<ui::TextInput> comment_input;
  /// Each redraws the view on every event of its input; dropped with the slot.
  std::vector<quirn::Subscription> subscriptions;
  std::vector<ForwardRecipient> recipients;
  std::optional<std::string> error_text;
  std::size_t source_chat = 0;
  bool hide_author = false;
  bool hide_caption = false;
  /// The message has attachments, so the caption switch is offered.
  bool caption_toggle = false;
  /// A submit runs: no selection, browsing or second submit until its result.
  bool sending = false;
  /// Filled by the first drawing of the list, kept while the dialog is open.
  ForwardTitleCache title_cache;
  /// The destination list's scroll position: a long list draws only the rows
  /// in view. Back to the top when the list turns to another community.
  quirn::ScrollHandle destination_scroll;
};

/// One request of a submit, per recipient in selection order.
struct ForwardItem {
  protocol::Uuid client_id;
  client_core::message_actions::ForwardThread destination;
  std::string comment;
  bool hide_author = false;
  bool hide_caption = false;
  bool save = false;
};

/// What a submit's task answers: the client ids served, in request order,
/// or the error that ended the session (the loop stops there).
using ForwardAnswer = std::expected<std::vector<protocol::Uuid>, client_core::ClientError>;

/// What a submit's result is checked against when it comes back.
struct ForwardCapture {
  std::size_t chat = 0;
  protocol::Uuid message;
  client_core::session::AccountKey account;
  ChatTarget target;
};

/// The forward-ban cache's key: the server account and the conversation.
struct ForwardPolicyKey {
  std::string base_url;
  protocol::Uuid installation_id;
  protocol::Uuid account_id;
  ChatTarget target;
  friend bool operator==(const ForwardPolicyKey&, const ForwardPolicyKey&) = default;
};
struct ForwardPolicyKeyHash {
  [[nodiscard]] std::size_t operator()(const ForwardPolicyKey& key) const noexcept;
};
/// The key of the conversation `target` served by the session of `account`.
[[nodiscard]] ForwardPolicyKey forward_policy_key(const client_core::session::AccountKey& account,
                                                  const ChatTarget& target);

/// The answers of `message_tools::forwarding::cached_forward_policy`.
inline constexpr std::uint8_t k_forward_allowed = 0;
inline constexpr std::uint8_t k_forward_blocked = 1;
inline constexpr std::uint8_t k_forward_unknown = 2;

/// The texts of the dialog and its results.
inline constexpr std::string_view k_forward_partial_failure_text =
    "Часть сообщений не удалось переслать. Проверь доступ к чату или каналу.";
inline constexpr std::string_view k_forward_policy_failed_text = "Не удалось изменить разрешение пересылки";
inline constexpr std::string_view k_no_recipients_text = "Получатели не найдены";

// --- The pure rules ---

/// The search text as the list filters by it: Unicode white space trimmed
/// at both ends, fully lower-cased.
[[nodiscard]] std::string forward_search_query(std::string_view text);
/// Whether `title` matches the lower-cased `query` (empty: everything).
[[nodiscard]] bool forward_title_matches(std::string_view title, std::string_view query);
/// "Переслать", or "Переслать (N)" from two recipients on.
[[nodiscard]] std::string forward_submit_label(std::size_t recipients);
/// The recipients of `recipients` with `destination` removed when present,
/// else added with `client_id` while fewer than 20 are ticked.
void toggle_recipient(std::vector<ForwardRecipient>& recipients,
                      const client_core::message_actions::ForwardThread& destination, const protocol::Uuid& client_id);
/// Keeps, in their order, the recipients whose client id was not served.
void drop_served_recipients(std::vector<ForwardRecipient>& recipients, std::span<const protocol::Uuid> served);
/// The candidates every list shares, in the first list's order (none for no
/// list); two candidates are the same when their `key`s (ordered values)
/// are equal. Each further list is sorted by key once, so long member
/// lists cost n log n, not n².
template <typename T, typename Key = std::identity>
[[nodiscard]] std::vector<T> shared_candidates(std::span<const std::vector<T>> lists, Key key = {}) {
  if (lists.empty()) return {};
  using Value = std::remove_cvref_t<std::invoke_result_t<Key&, const T&>>;
  std::vector<std::vector<Value>> others;
  others.reserve(lists.size() - 1);
  for (const std::vector<T>& other : lists.subspan(1)) {
    std::vector<Value>& keys = others.emplace_back();
    keys.reserve(other.size());
    for (const T& item : other) keys.push_back(key(item));
    std::ranges::sort(keys);
  }
  std::vector<T> kept;
  for (const T& candidate : lists.front()) {
    const Value wanted = key(candidate);
    if (std::ranges::all_of(others,
                            [&](const std::vector<Value>& keys) { return std::ranges::binary_search(keys, wanted); }))
      kept.push_back(candidate);
  }
  return kept;
}
/// Whether `error` ends the session (HTTP 401, the installation changed,
/// the saved sign-in unreadable): a forward loop stops at it.
[[nodiscard]] bool forward_error_ends_session(const client_core::ClientError& error);
/// The thread of a chat target: a direct conversation by its key, a room by its id.
[[nodiscard]] std::optional<client_core::message_actions::ForwardThread> forward_thread_of(const ChatTarget& target);

// --- The destination list ---

/// One row of the dialog's list: a conversation or room to tick (`chat` its
/// chat index), or a community to browse into (`community` its index).
struct ForwardListRow {
  enum class Kind : std::uint8_t { Conversation, Community, Room };
  Kind kind = Kind::Conversation;
  std::size_t chat = 0;
  std::size_t community = 0;
  client_core::message_actions::ForwardThread destination;
  std::string title;
};
/// The list's rows; `broken` when a room's chat is missing (the dialog
/// draws nothing that frame).
struct ForwardListing {
  std::vector<ForwardListRow> rows;
  bool broken = false;
};
/// Where the list is: the top level, or community `community` (`forced`
/// when the source's scope keeps the dialog there).
struct ForwardListScope {
  bool inside = false;
  std::size_t community = 0;
  bool forced = false;
};
/// The rows of the list for a message of the chat served by `source`,
/// filtered by the lower-cased `query` (`forward_search_query`); with
/// `titles` the lower-cased titles come from (and are kept in) that cache.
[[nodiscard]] ForwardListing forward_destination_rows(const ChatPreview& view, const ChatServerContext& source,
                                                      ForwardListScope scope, std::string_view query,
                                                      ForwardTitleCache* titles = nullptr);
/// The lower-cased `title` of entry `index` from `entries`, made again
/// only when the title differs from the one it was made from.
[[nodiscard]] const std::string& cached_lower_title(std::vector<std::pair<std::string, std::string>>& entries,
                                                   std::size_t index, const std::string& title);
/// The text a destination's element id carries: "dm:" and the key, or "room:" and the id.
[[nodiscard]] std::string forward_destination_text(const client_core::message_actions::ForwardThread& destination);

/// Sends `items` one after another as forwards of message `message` of
/// `source`; a failed item is skipped, an error ending the session stops
/// the loop and is answered.
[[nodiscard]] runtime::Async<ForwardAnswer> forward_messages_task(client_core::ApiClient api,
                                                                  client_core::session::Session session,
                                                                  client_core::message_actions::ForwardThread source,
                                                                  protocol::Uuid message, std::vector<ForwardItem> items);

}  // namespace veska::desktop::chat_preview
