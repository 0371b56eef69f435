#pragma once

/// The small lookups many chat screens share: the own display name, the
/// notification settings in force, the avatar picture cache and the two
/// entry points into a chat's reading work.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// The own name when nothing better is known.
inline constexpr std::string_view k_fallback_own_name = "veska_demo";

/// Whether the view runs the local example (no server behind it).
enum class ViewMode : std::uint8_t { LocalExample, Online };

/// The own display name: the profile preview's full name (its user name when
/// both names are empty), else, signed in, the account's stored display name,
/// else "veska_demo".
[[nodiscard]] std::string own_name_from(const PreviewProfile* profile, ViewMode mode,
                                        std::string_view account_display_name);

/// The notification switches, audio-controls switch and volume in force.
using NotificationSettings = NotificationValues;

/// Phases of `ReadingEntry::phase`.
inline constexpr std::uint8_t k_reading_idle = 0;
inline constexpr std::uint8_t k_reading_abandoned = 4;
/// `ReadingEntry` markers: no value, and a value not known yet.
inline constexpr std::int64_t k_reading_none = -1;
inline constexpr std::int64_t k_reading_undetermined = -2;

/// Drops the pending work of a chat's reading entry (before a room chat is
/// removed, or when a direct chat's history request failed): the pending
/// target, the marker and unread divider, and a running step, which is left
/// abandoned so the next send is no longer blocked.
void cancel_reading_entry(ReadingEntry& entry);

/// What the periodic refresh does with the selected chat's reading state.
enum class ReadingRefresh : std::uint8_t {
  /// A request or a step runs: fetch the reading state again on the next
  /// synchronisation pass.
  MarkStale,
  /// Send the chat's reading state now.
  Send,
};

/// Clears the entry's send deadline and tells what the refresh does next.
[[nodiscard]] ReadingRefresh reading_refresh_step(ReadingEntry& entry);

}  // namespace veska::desktop::chat_preview::chat_rules
