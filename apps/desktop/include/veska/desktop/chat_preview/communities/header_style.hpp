#pragma once

/// A community's header style: the fixed palettes and patterns its style
/// page offers, recognising a stored colour block as one of them, and the
/// colour band those blocks draw (its vector layers and their painting).
/// Everything runs on the interface thread and keeps no state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/communities/guild.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {
class ElementContext;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {

struct HeaderPalette {
  std::string_view name;
  std::uint32_t start_color = 0;
  std::uint32_t end_color = 0;
};
struct HeaderPattern {
  std::string_view name;
  std::uint8_t width = 0;
  std::uint8_t slant = 0;
};

inline constexpr std::array<HeaderPalette, 5> k_header_palettes{{
    {"Янтарь", 0xD98125, 0xFFC465},
    {"Лагуна", 0x237D91, 0x74CFDF},
    {"Ирис", 0x6553AC, 0xB6A1F1},
    {"Мята", 0x2D8A69, 0x9DE2B3},
    {"Коралл", 0xB6535D, 0xF5A182},
}};
inline constexpr std::array<HeaderPattern, 10> k_header_patterns{{
    {"Диагональ", 57, 19},
    {"Скос", 53, 32},
    {"Стрела", 62, 29},
    {"Волна", 60, 22},
    {"Ступени", 61, 28},
    {"Дуга", 56, 31},
    {"Лента", 65, 37},
    {"Пики", 64, 33},
    {"Складка", 58, 25},
    {"Капсула", 55, 0},
}};

/// A block recognised as one pattern (0-9) in one palette (0-4).
struct HeaderSelection {
  std::size_t pattern = 0;
  std::size_t palette = 0;
  friend bool operator==(const HeaderSelection&, const HeaderSelection&) = default;
};

/// The pattern and palette whose values the block holds exactly; none for
/// any other block (no nearest match).
[[nodiscard]] std::optional<HeaderSelection> color_block_selection(const client_core::communities::GuildColorBlock& block);

/// The name a style goes by on a community's settings page: "Обычная" for
/// none or the plain one, a preset's palette and shape ("Лагуна · Волна"),
/// else "Текущее оформление".
[[nodiscard]] std::string header_style_name(const std::optional<client_core::communities::GuildHeader>& header);

/// The block a palette option stores: its colours with the selected
/// pattern's shape ("Диагональ" without a selection).
[[nodiscard]] client_core::communities::GuildColorBlock palette_block(std::size_t palette,
                                                                      std::optional<HeaderSelection> selection);
/// The block a pattern option previews and stores: the selected palette's
/// colours ("Янтарь" without a selection) with this pattern's shape.
[[nodiscard]] client_core::communities::GuildColorBlock pattern_block(std::size_t pattern,
                                                                      std::optional<HeaderSelection> selection);

/// The background of a community header: the base colour, with the accent
/// RGB blended over it at 12 %.
[[nodiscard]] quirn::Hsla header_accent_tint(std::optional<std::uint32_t> accent);

/// One step of a band layer's outline, in window pixels.
struct BandStep {
  enum class Kind : std::uint8_t { Move, Line, Quadratic, Close };
  Kind kind = Kind::Move;
  quirn::Point control{};
  quirn::Point to{};
};
/// One filled layer of a band: its outline and what fills it (the block's
/// 102° gradient, or a translucent shade).
struct BandLayer {
  std::vector<BandStep> steps;
  quirn::Background fill;
};

/// The corner radius of a band: min(H / 2, W / 2, 12).
[[nodiscard]] float band_corner_radius(quirn::Bounds bounds);
/// The layers a block paints into `bounds`, bottom first: a named shape's
/// outline and highlight, else the slanted band with its shade and
/// highlight; none for a band too small to show.
[[nodiscard]] std::vector<BandLayer> header_band_layers(quirn::Bounds bounds,
                                                        const client_core::communities::GuildColorBlock& block);
/// Paints the block's band into `bounds` of the window being painted.
void paint_header_band(quirn::Bounds bounds, const client_core::communities::GuildColorBlock& block,
                       quirn::ElementContext& ecx);
/// The band element: `width` % of its parent wide, its full height, painted
/// by `paint_header_band`.
[[nodiscard]] quirn::AnyElement header_color_band(const client_core::communities::GuildColorBlock& block);

}  // namespace veska::desktop::chat_preview
