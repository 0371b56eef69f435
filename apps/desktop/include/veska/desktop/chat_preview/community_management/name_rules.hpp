#pragma once

/// The two text rules of the community dialogs: the name of a new community
/// or room, and the uses limit of an invitation link. Both answer with the
/// fixed Russian text the dialog shows as its error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace veska::desktop::chat_preview::community_management {

/// Checks a name the caller has already trimmed of White_Space: its length
/// in UTF-16 code units (a character outside the Basic Multilingual Plane
/// counts two) within `min`..`max`, then only Latin and basic Cyrillic
/// letters (with Ё and ё), digits, spaces, hyphen-minus and low line. The
/// length is checked first, so an over-long name with bad characters
/// reports its length. None when the name is accepted.
[[nodiscard]] std::optional<std::string_view> validate_community_name(std::string_view name, std::size_t min,
                                                                      std::size_t max);

/// Reads the uses limit of an invitation link: White_Space around it is
/// dropped, an empty field means no limit (none); otherwise a decimal
/// number 1..100, leading zeros and one leading "+" allowed. Anything else
/// is the error text.
[[nodiscard]] std::expected<std::optional<std::uint16_t>, std::string_view> parse_invite_max_uses(
    std::string_view text);

}  // namespace veska::desktop::chat_preview::community_management
