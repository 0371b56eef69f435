/*
 * Finds the display names of a game from its executable's bare file name, by scanning a small
 * fixed table.
 */
#include "veska/platform/activity/known_games.hpp"

#include <array>

namespace veska::platform::activity {

namespace {

struct KnownGameRow {
  std::string_view file_name;
  KnownGame game;
};

// Ordered by the file name's length, as the look-up selects them.
constexpr std::array<KnownGameRow, 15> k_known_games{{
    {"cs2.exe", {"Counter-Strike 2", "CS2"}},
    {"wow.exe", {"World of Warcraft", "WoW"}},
    {"gta5.exe", {"Grand Theft Auto V", "GTA V"}},
    {"rdr2.exe", {"Red Dead Redemption 2", "RDR2"}},
    {"dota2.exe", {"Dota 2", std::nullopt}},
    {"overwatch.exe", {"Overwatch 2", "OW2"}},
    {"eldenring.exe", {"ELDEN RING", std::nullopt}},
    {"rustclient.exe", {"Rust", std::nullopt}},
    {"rocketleague.exe", {"Rocket League", std::nullopt}},
    {"gta5_enhanced.exe", {"Grand Theft Auto V Enhanced", "GTA V"}},
    {"cyberpunk2077.exe", {"Cyberpunk 2077", std::nullopt}},
    {"league of legends.exe", {"League of Legends", "LoL"}},
    {"minecraft.windows.exe", {"Minecraft for Windows", "Minecraft"}},
    {"valorant-win64-shipping.exe", {"VALORANT", std::nullopt}},
    {"fortniteclient-win64-shipping.exe", {"Fortnite", std::nullopt}},
}};

}  // namespace

std::optional<KnownGame> known_game(std::string_view file_name) noexcept {
  for (const KnownGameRow& row : k_known_games) {
    // Rows run from short to long, so after the first one longer than the name no later row can
    // match: "other.exe", nine characters, ends the scan at "overwatch.exe" with thirteen. A row
    // added out of length order could be missed.
    if (row.file_name.size() > file_name.size()) break;
    // Bytes are compared exactly, so the name must come in lower case: "CS2.exe" finds nothing.
    if (row.file_name == file_name) return row.game;
  }
  return std::nullopt;
}

}  // namespace veska::platform::activity
