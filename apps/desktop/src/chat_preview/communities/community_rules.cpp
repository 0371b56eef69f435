/*
 * Decisions about communities, each worked out from its arguments with no state kept between
 * calls: status matching, plural forms, header validation, refresh pacing, data age, tooltip
 * geometry and the choice between leaving and deleting. Snapshot freshness builds on the
 * elapsed-seconds helper. The card's label is read from the request that the card action returns,
 * so the text and the form it opens cannot disagree.
 */
#include "veska/desktop/chat_preview/communities/community_rules.hpp"

#include <algorithm>

#include "veska/desktop/russian_count.hpp"
namespace veska::desktop::chat_preview::communities {

bool has_status(const client_core::ClientError& error, std::initializer_list<int> statuses) {
  if (error.kind() != client_core::ClientError::Kind::Status) return false;
  return std::ranges::find(statuses, static_cast<int>(error.status_code())) != statuses.end();
}

std::string_view member_count_word(std::int64_t count) {
  // The remainder is taken before negating because the lowest int64 has no positive counterpart.
  // The last two digits are enough to pick the form: -121 becomes 21.
  const std::int64_t n = count < 0 ? -(count % 100) : count;
  return russian_count_form(static_cast<std::uint64_t>(n), "участник", "участника", "участников");
}

std::optional<client_core::communities::GuildHeader> validated_header(
    const std::optional<client_core::communities::GuildHeader>& header) {
  if (!header || header->is_plain()) return header;
  const client_core::communities::GuildColorBlock& block = *header->color_block;
  const bool colours = block.start_color <= 0xFFFFFF && block.end_color <= 0xFFFFFF;
  const bool width = block.width >= 28 && block.width <= 75;
  // The block is kept or dropped whole, never clamped: width 75 with slant 39 passes, while width
  // 76 or slant 40 yields nullopt.
  if (colours && width && block.slant <= 39) return header;
  return std::nullopt;
}

std::chrono::seconds community_refresh_interval(bool chat_version_known, bool looking) {
  if (!chat_version_known) return std::chrono::seconds(looking ? 2 : 4);
  return std::chrono::seconds(looking ? 4 : 15);
}

std::optional<std::uint64_t> whole_seconds_since(quirn::Instant received, quirn::Instant now) {
  // Without this test a negative difference would become a huge unsigned age.
  if (now < received) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - received).count());
}

bool voice_snapshot_fresh(const VoiceSnapshot& snapshot, quirn::Instant now) {
  const auto age = whole_seconds_since(snapshot.received, now);
  // A snapshot stamped later than now counts as fresh. Seconds are truncated, so 7.9 s is still
  // fresh and 8.0 s is not.
  return !age || *age < 8;
}

bool details_outdated(const CommunityEntry& community) {
  // Revision 0 is outdated even when the loaded revision is 0 too.
  if (community.revision != community.loaded_revision || community.revision == 0) return true;
  return community.member_revision != community.loaded_member_revision;
}

std::optional<TooltipPlacement> rail_tooltip_placement(float window_width, quirn::Bounds rail, quirn::Bounds item) {
  constexpr float k_gap = 13;
  constexpr float k_edge = 8;
  constexpr float k_widest = 264;
  constexpr float k_narrowest = 24;
  const float left = rail.right() + k_gap;
  // With rail.right() at 72 and a 300 wide window, left is 85 and width is 300 - 85 - 8 = 207.
  const float width = std::min(window_width - left - k_edge, k_widest);
  if (width <= k_narrowest) return std::nullopt;
  const float centre = item.top() + item.size.height / 2;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  const float anchor = std::clamp(centre, rail.top(), std::max(rail.top(), rail.bottom()));
  return TooltipPlacement{left, width, anchor};
}

CommunityFormRequest community_card_action(const CommunityEntry& community, std::size_t index) {
  using Kind = CommunityFormRequest::Kind;
  if (community.is_local()) {
    const MemberEntry* self = community.own_member();
    if (self != nullptr && self->role == GuildRole::Owner) {
      return {Kind::DeleteLocalCommunity, index};
    }
    return {Kind::LeaveCommunity, index};
  }
  return {community.own_role == GuildRole::Owner ? Kind::DeleteCommunity : Kind::LeaveCommunity, index};
}

std::string_view community_card_action_label(const CommunityFormRequest& request) {
  return request.kind == CommunityFormRequest::Kind::LeaveCommunity ? "Покинуть сервер" : "Удалить сервер";
}

}  // namespace veska::desktop::chat_preview::communities
