#pragma once

/// The fixed table of well-known games by their main executable's file name:
/// it gives a catalogued program its short name and lets a windowless game
/// still be considered by the detection.

#include <optional>
#include <string_view>

namespace veska::platform::activity {

struct KnownGame {
  std::string_view display_name;
  std::optional<std::string_view> short_name;
};

/// The row for an executable's bare, already ASCII-lower-cased file name;
/// exact on every byte (no trimming, no path handling, no case folding).
[[nodiscard]] std::optional<KnownGame> known_game(std::string_view file_name) noexcept;

}  // namespace veska::platform::activity
