#pragma once

/// The placeholder avatar (a dark disc with the brand mark, or a bookmark for
/// the saved-messages chat) and the brand mark itself.

#include "veska/quirn/element.hpp"

namespace veska::ui {

struct Avatar {
  float size = 40;
  /// Draws the bookmark of the saved-messages chat instead of the mark.
  bool saved = false;

  /// The side of the brand mark inside: 0.6 of the size, to the nearest
  /// whole pixel, halves away from zero.
  [[nodiscard]] float mark_size() const;
  [[nodiscard]] quirn::AnyElement render() const;
};

struct BrandMark {
  float size = 14;
  [[nodiscard]] quirn::AnyElement render() const;
};

}  // namespace veska::ui
