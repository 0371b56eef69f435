/*
 * Draws an SVG file as a single-colour sprite. Painting works out the colour and pixel size, asks
 * the atlas for a mask of that size, supplying a function that loads and renders the file, and
 * paints the tile with the element's opacity.
 */
#include "veska/quirn/svg.hpp"

#include <cmath>

#include "veska/quirn/asset_source.hpp"
#include "veska/quirn/atlas.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::quirn {

LayoutId Svg::request_layout(ElementContext& cx) { return cx.request_layout(m_style, {}); }

void Svg::prepaint(Bounds, ElementContext&) {}

void Svg::paint(Bounds bounds, ElementContext& cx) {
  // The text colour, refined by the element's own.
  Hsla color = cx.text_style().color;
  if (m_style.text.color) color = *m_style.text.color;
  if (cx.recording()) {
    cx.dump(std::string("svg \"").append(m_path).append("\" ").append(format_bounds(bounds)).append(" color=").append(
        color.to_hex()));
  }
  const float scale = cx.scale_factor();
  // The mask is made in device pixels: a width of 16 at scale 1.5 gives 24.
  const auto width = static_cast<std::uint32_t>(std::lround(bounds.size.width * scale));
  const auto height = static_cast<std::uint32_t>(std::lround(bounds.size.height * scale));
  if (width == 0 || height == 0 || m_path.empty()) return;
  // The key holds path and pixel size but no colour. The colour is applied when the sprite is
  // painted, so one tile can serve differently coloured uses.
  const auto tile = cx.sprite_atlas().get_or_insert_with(
      SpriteAtlasKey{SvgKey{m_path, width, height}}, [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> {
        const auto source = asset_source();
        const auto decoder = image_decoder();
        if (!source || !decoder) return std::nullopt;
        const auto bytes = source->load(m_path);
        if (!bytes) return std::nullopt;
        auto mask = decoder->render_svg_mask(*bytes, width, height);
        if (!mask) return std::unexpected(AtlasError{std::move(mask.error())});
        return AtlasImage{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(*mask)};
      });
  // A missing file or a drawing that fails leaves the place empty.
  if (!tile || !*tile) return;
  cx.with_opacity(m_style.opacity, [&] { cx.paint_sprite(bounds, **tile, color); });
}

}  // namespace veska::quirn
