#pragma once

/// The drafts of the delivery modes on the root view: their keys, saving,
/// restoring and synchronisation with the server. Apart from
/// delivery_modes.hpp so that the surfaces that only read or restore a
/// draft need none of the message tools' records. Interface thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/drafts/drafts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::message_tools::delivery_modes {

// --- Drafts ---
[[nodiscard]] std::optional<std::string> draft_key(const ChatPreview& view, std::size_t chat);
/// Whether the chat accepts input (its composer can be shown).
[[nodiscard]] bool chat_accepts_input(const ChatPreview& view, std::size_t chat);
void sync_drafts(ChatPreview& view, const client_core::session::Session& session, DraftSync when, ViewContext& cx);
/// Saves chat `chat`'s composer text as its draft after a change.
void save_draft(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Puts chat `chat`'s stored draft into its new composer (quietly); a
/// composer that already holds text keeps it.
void restore_draft(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Replaces the key's upload with a new one: after 650 ms, or at once
/// with `immediate` (clears and merges).
void schedule_draft_upload(ChatPreview& view, std::size_t chat, std::string key, std::string text,
                           std::int64_t updated_at_ms, DraftUpload immediate, ViewContext& cx);
/// Shares `drafts` with the shared preferences and wakes their writer.
void publish_drafts(ChatPreview& view);
/// The saving time of chat `chat`'s non-blank draft, for the list order.
[[nodiscard]] std::optional<std::int64_t> draft_activity_time(const ChatPreview& view, std::size_t chat);
/// The chat a "room:" or "dm:" key names; none for other keys.
[[nodiscard]] std::optional<std::size_t> chat_for_draft_key(const ChatPreview& view, std::string_view key);
/// Copies of the drafts of `account` the service has not confirmed and
/// nothing uploads, in key order.
[[nodiscard]] std::vector<std::pair<std::string, SavedDraft>> unsynced_drafts(
    const ChatPreview& view, const client_core::session::AccountKey& account);
/// Whether the key counts as busy for a merge: saved here less than 3 s
/// ago, uploading, or its composer holds an input-method composition.
[[nodiscard]] bool draft_key_busy(const ChatPreview& view, const std::string& key, ViewContext& cx);
/// The drafts list's result for `account` fetched in session `epoch`.
void apply_drafts_sync(ChatPreview& view, const client_core::session::AccountKey& account, std::uint64_t epoch,
                       std::expected<std::vector<client_core::drafts::DraftEntry>, client_core::ClientError> result,
                       ViewContext& cx);
/// Forgets every draft field of the ended session (uploads cancelled).
void reset_drafts(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::message_tools::delivery_modes
