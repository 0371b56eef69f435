#pragma once

/// The pure rules of the community list and rail: plural forms, header
/// validation (room visibility is in `records/communities.hpp`), refresh intervals, freshness of the voice
/// occupancy, the rail tooltip's placement and the community card's one
/// destructive action.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::desktop::chat_preview::communities {

/// Whether `error` is an HTTP answer with one of `statuses`.
[[nodiscard]] bool has_status(const client_core::ClientError& error, std::initializer_list<int> statuses);

/// "участник", "участника" or "участников" for `count` members.
[[nodiscard]] std::string_view member_count_word(std::int64_t count);

/// A colour block is kept only with 24-bit colours, a width of 28 to 75 and
/// a slant of at most 39; any other block is stored as no header style.
[[nodiscard]] std::optional<client_core::communities::GuildHeader> validated_header(
    const std::optional<client_core::communities::GuildHeader>& header);

/// The list refresh's interval: 2/4 s before a chat version is known, 4/15 s
/// after, the shorter while the user looks at a community.
[[nodiscard]] std::chrono::seconds community_refresh_interval(bool chat_version_known, bool looking);

/// Whole seconds from `received` to `now`, none when the clock went back.
[[nodiscard]] std::optional<std::uint64_t> whole_seconds_since(quirn::Instant received, quirn::Instant now);
/// An occupancy is fresh below 8 s of age, and when the age cannot be told.
[[nodiscard]] bool voice_snapshot_fresh(const VoiceSnapshot& snapshot, quirn::Instant now);

/// Whether the list's revisions call for reloading loaded details: a new
/// revision, a revision of 0, or a member revision that appeared,
/// disappeared or changed.
[[nodiscard]] bool details_outdated(const CommunityEntry& community);

/// Picture downloads run at most this many at a time.
inline constexpr std::size_t k_avatar_downloads = 6;

/// While the list is polled, the community on screen is read on its own
/// this often.
inline constexpr std::chrono::seconds k_shown_community_refresh{15};

/// Where the rail tooltip goes: its left edge, the width it may take and
/// the vertical centre it is aimed at.
struct TooltipPlacement {
  float left = 0;
  float width = 0;
  float anchor_y = 0;
  friend bool operator==(const TooltipPlacement&, const TooltipPlacement&) = default;
};
/// The tooltip beside the rail for an item at `item` (window coordinates)
/// when the rail shows `rail` in a window `window_width` wide: 13 px right
/// of the rail, at most 264 px and never past 8 px before the window's
/// edge, centred on the item clamped to the rail; none when 24 px or less fit.
[[nodiscard]] std::optional<TooltipPlacement> rail_tooltip_placement(float window_width, quirn::Bounds rail,
                                                                     quirn::Bounds item);

/// The community card's one destructive action.
struct CommunityFormRequest {
  enum class Kind : std::uint8_t { LeaveCommunity, DeleteCommunity, DeleteLocalCommunity };
  Kind kind = Kind::LeaveCommunity;
  std::size_t community = 0;
  friend bool operator==(const CommunityFormRequest&, const CommunityFormRequest&) = default;
};
/// Owners delete (the local example's by its member marked as self), every
/// other role leaves.
[[nodiscard]] CommunityFormRequest community_card_action(const CommunityEntry& community, std::size_t index);
/// "Удалить сервер" or "Покинуть сервер".
[[nodiscard]] std::string_view community_card_action_label(const CommunityFormRequest& request);

}  // namespace veska::desktop::chat_preview::communities
