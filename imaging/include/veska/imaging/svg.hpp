#pragma once

/// A small SVG rasteriser for icons and drawings that the program ships or
/// receives: `svg`, `g`, `path`, `rect`, `circle`, `ellipse`, `line`,
/// `polyline` and `polygon`, with transforms, fill and stroke attributes (also
/// in `style`), fill rules, opacities, `currentColor` and linear gradients.
/// Other elements are skipped. Its sources need only quirn, so a Windows
/// build compiles them too.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/color.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::imaging {

struct SvgError {
  /// English detail for logs ("svg: line 3: unclosed element <g>").
  std::string message;
};

namespace svg_detail {
struct Drawing;
}

/// A parsed document, ready to be drawn at any size. Immutable, so one
/// document can be drawn from several threads at once.
class SvgDocument {
 public:
  /// Parses a document. DOCTYPE declarations and entities other than the
  /// five predefined ones (and character references) are refused, as are
  /// documents over 4 MiB or nested deeper than 256 elements.
  [[nodiscard]] static std::expected<SvgDocument, SvgError> parse(std::string_view text);

  /// The intrinsic size: width and height in pixels, or the view box's size
  /// when they are absent or relative.
  quirn::Size size() const;

  /// Draws into an 8-bit coverage mask of `width` × `height` (the document is
  /// scaled to fit, centred): each byte is the drawing's opacity there, so a
  /// caller tints it with its own colour (`currentColor` is opaque). A
  /// canvas outside 1..16384 a side, a coordinate that is not finite on the
  /// canvas, or a drawing of more than about a million edges is an error
  /// (never a partial drawing).
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, SvgError> render_mask(std::uint32_t width,
                                                                               std::uint32_t height) const;

  /// Draws into straight-alpha BGRA, with `current_color` as `currentColor`;
  /// refused like render_mask.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, SvgError> render_bgra(
      std::uint32_t width, std::uint32_t height, quirn::Rgba current_color = {0, 0, 0, 1}) const;

 private:
  std::shared_ptr<const svg_detail::Drawing> m_drawing;
};

}  // namespace veska::imaging
