#pragma once

/// The widget library's embedded assets: the 87 SVG drawings (icons and brand
/// marks) compiled into the program, served to the UI framework through its
/// asset-source seam.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/asset_source.hpp"

namespace veska::ui {

class EmbeddedAssets final : public quirn::AssetSource {
 public:
  /// The file whose path equals `path` byte for byte (the first in table
  /// order), as static bytes; nothing when no entry matches.
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;
  /// Every path beginning with `prefix`, in table order; an empty prefix
  /// lists all 87.
  std::vector<std::string> list(std::string_view prefix) const override;
};

/// The licence notice of the icon package the drawings come from, compiled
/// into the program with them as their licence asks. Test seam: no screen
/// lists the program's licences, so only its test reads the text back.
std::string_view icon_licence_notice();

}  // namespace veska::ui
