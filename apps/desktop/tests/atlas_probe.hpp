#pragma once

#include <expected>
#include <optional>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::testing {

/// Whether `window`'s atlas holds the first frame of `picture`, probed with
/// a build that stores nothing: the build runs only for a tile the atlas lacks.
inline bool in_atlas(const quirn::TestWindow& window, const quirn::ImageSource& picture) {
  bool built = false;
  const auto tile = window.platform_window().sprite_atlas()->get_or_insert_with(
      quirn::SpriteAtlasKey{quirn::ImageKey{picture.id(), 0}},
      [&]() -> std::expected<std::optional<quirn::AtlasImage>, quirn::AtlasError> {
        built = true;
        return std::nullopt;
      });
  return tile.has_value() && !built;
}

}  // namespace veska::desktop::testing
