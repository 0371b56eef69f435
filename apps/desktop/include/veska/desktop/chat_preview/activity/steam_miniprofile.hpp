#pragma once

/// The Steam community mini-profile, the proof that the Steam account signed
/// in on this computer is playing the game the detection found: a Steam game
/// is published only while the page shows that very game.

#include <cstdint>
#include <optional>
#include <string_view>

namespace veska::desktop::activity {

/// The host of the community pages, and the domain suffix that a game logo's
/// host must end with.
inline constexpr std::string_view k_steam_community_host = "steamcommunity.com";
inline constexpr std::string_view k_steam_static_suffix = ".steamstatic.com";
/// The page's body is never read past this many bytes.
inline constexpr std::size_t k_miniprofile_limit = 49'152;

/// The app id of the game the page shows the player in: exactly one player
/// block, the in-game persona, then the game section whose logo lies on the
/// static-content host under /steam/apps/<id>/. None when any of it differs.
/// One scan front to back; nothing is kept.
[[nodiscard]] std::optional<std::uint32_t> steam_game_from_miniprofile(std::string_view page);

}  // namespace veska::desktop::activity
