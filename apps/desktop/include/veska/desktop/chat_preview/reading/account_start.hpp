#pragma once

/// The account's local files at session start: read off the interface
/// thread (the preferences, the outbox), then merged into the root view on
/// the interface thread, which also starts the session's preference writer,
/// its upload to the service and its desktop-notification task.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/account_files/scope.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview::reading {

inline constexpr std::string_view k_preferences_unreadable_text = "Не удалось прочитать настройки этого аккаунта.";
inline constexpr std::string_view k_outbox_unreadable_text = "Не удалось открыть локальную очередь сообщений.";

/// The fastest voice playback a stored rate may ask for, in percent.
inline constexpr std::uint16_t k_voice_rate_limit = 300;
/// A draft edited in the view less than this long ago keeps the view's text.
inline constexpr quirn::Duration k_draft_edit_guard = std::chrono::seconds(3);

/// What the reading job hands to the interface thread.
struct AccountFilesResult {
  enum class Outcome : std::uint8_t { Ordinary, Failed };
  Outcome outcome = Outcome::Ordinary;
  /// The store handle of the session the files were read for.
  AccountFilesScope scope;
  /// Absent when the file did not read (it is then never rewritten).
  std::optional<Preferences> preferences;
  /// The group the session's desktop notifications are listed under.
  std::string toast_group;
  /// Absent when the outbox did not open.
  std::optional<Mailbox> outbox;
};

/// The reading job on the runtime's blocking pool; a job that ends
/// abnormally gives an ordinary result with neither file.
runtime::Async<AccountFilesResult> open_account_files_task(AccountFilesScope scope, std::string toast_group);

/// Whether a saved draft is restored at all: a "dm:" or "room:" key with a
/// text that is not blank, or a pending clear with a time above 0.
[[nodiscard]] bool draft_worth_restoring(std::string_view key, const SavedDraft& draft);

/// Merges the saved drafts into the view's, in key order: a key edited in
/// the view less than 3 s before `now` (by `edit_instants`) keeps the view's
/// draft, and so does one whose view copy is at least as new. Saved entries
/// that are taken move over; pass the saved map moved when it is done with.
void merge_saved_drafts(std::map<std::string, SavedDraft>& drafts, std::map<std::string, SavedDraft> saved,
                        const std::map<std::string, quirn::Instant>& edit_instants, quirn::Instant now);

/// The stored voice playback rate as the player takes it.
[[nodiscard]] std::uint16_t capped_voice_rate(std::uint16_t percent);

/// Whether a peer's mute is in force at `now_ms` (ms since 1970).
[[nodiscard]] bool mute_in_force(const PeerMute& mute, std::int64_t now_ms);

}  // namespace veska::desktop::chat_preview::reading
