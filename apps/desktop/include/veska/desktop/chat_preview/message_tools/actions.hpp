#pragma once

/// Message actions on the server (an edit, a deletion, adding or removing the
/// user's reaction), the deletion of a direct conversation's history, and
/// what their results and a few other answers of the conversation screen
/// (link previews, typing and reading signals) change.
/// The `ChatPreview` members that start and apply them are declared in
/// online.hpp; the rules they follow are the pure functions here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

/// What an emoji picked in the picker does: it toggles the user's reaction
/// on a message, or it is typed into the composer.
enum class EmojiUse : std::uint8_t { Composer, Reaction };

/// The texts under the composer when a message action fails.
inline constexpr std::string_view k_message_denied_text = "Доступ к сообщению закрыт.";
inline constexpr std::string_view k_file_too_large_text = "Файл превышает лимит сервера.";
inline constexpr std::string_view k_file_format_text = "Формат файла не поддерживается.";
inline constexpr std::string_view k_action_failed_text =
    "Не удалось выполнить действие. Проверьте подключение и повторите.";

/// The recent reactions keep at most 16 emoji, the recent emoji 32.
inline constexpr std::size_t k_recent_reactions_limit = 16;
inline constexpr std::size_t k_recent_emoji_limit = 32;

/// What a message action's result is applied with, captured when it started.
struct MessageActionCapture {
  std::size_t chat = 0;
  /// The message's position in its chat.
  std::uint64_t position = 0;
  /// The server session and target the request went to.
  client_core::session::AccountKey key;
  ChatTarget target;
  /// A deletion in a direct conversation: the conversation and the
  /// message's server id, which leave the locally cached history.
  std::optional<std::pair<protocol::DmKey, protocol::Uuid>> cache_key;
  /// A deletion for the user alone in a room: a room that no longer knows
  /// the message is no failure worth showing.
  bool tolerate_missing = false;
  /// The emoji of a reaction that was added.
  std::optional<std::string> reaction;
};

/// What a history deletion's result is applied with.
struct HistoryDeletionCapture {
  std::size_t chat = 0;
  client_core::session::AccountKey key;
  ChatTarget target;
  protocol::DmKey conversation;
  /// The newest position the chat knew when the user confirmed.
  std::uint64_t through = 0;
};

/// The line shown under the composer for a failed message action: the
/// error's own text for an `Incompatible` one, else by HTTP status.
[[nodiscard]] std::string action_error_text(const client_core::ClientError& error);

/// Whether a failure is dropped without a word: only a deletion for the
/// user alone in a room (`tolerate_missing`) that the server answered 400,
/// 404, 405 or 501.
[[nodiscard]] bool action_failure_silent(const client_core::ClientError& error, bool tolerate_missing);

/// Puts `item` at the front of `list` (equal entries removed) and keeps at
/// most `limit` entries.
void remember_recent(std::vector<std::string>& list, const std::string& item, std::size_t limit);

/// A reaction the server accepted, in the recent reactions: a reaction
/// given before the list was kept (`last`) joins an empty list first, then
/// `reaction` becomes the last one and leads the list (at most 16).
void record_reaction(std::vector<std::string>& recent, std::optional<std::string>& last, const std::string& reaction);

}  // namespace veska::desktop::chat_preview
