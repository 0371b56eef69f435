// The header style tables, recognising a colour block, and the colour band:
// a named shape's fixed outline with a highlight, or a slanted band with a
// shade and a highlight, each filled with the block's two-colour gradient.

#include "veska/desktop/chat_preview/communities/header_style.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/path.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::communities::GuildColorBlock;
using Kind = BandStep::Kind;

const quirn::Hsla k_band_header_base = quirn::hsla(0.6190476F, 0.1707317F, 0.0803922F, 1.0F);

/// A point of a shape's outline as fractions of the band.
struct Frac {
  float a = 0;
  float b = 0;
};
/// One step of a shape's left edge: a line to `to`, or a curve through
/// `control` when it has one.
struct EdgeStep {
  Frac to;
  std::optional<Frac> control;
};
struct ShapeOutline {
  Frac start;
  std::vector<EdgeStep> edge;
  float highlight_top = 0;
  float highlight_bottom = 0;
};

/// The outlines of the named shapes 1 to 9 (shape 0 is the slanted band).
const std::array<ShapeOutline, 9>& shape_outlines() {
  auto line = [](float a, float b) { return EdgeStep{Frac{a, b}, std::nullopt}; };
  auto curve = [](float ca, float cb, float a, float b) { return EdgeStep{Frac{a, b}, Frac{ca, cb}}; };
  static const std::array<ShapeOutline, 9> outlines{{
      {{0.36F, 1}, {line(0.02F, 0)}, 0.66F, 0.88F},
      {{0.03F, 1}, {line(0.32F, 0.5F), line(0.03F, 0)}, 0.90F, 0.67F},
      {{0.06F, 1}, {curve(0.39F, 0.84F, 0.18F, 0.49F), curve(-0.03F, 0.14F, 0.29F, 0)}, 0.89F, 0.76F},
      {{0.02F, 1},
       {line(0.02F, 0.67F), line(0.15F, 0.67F), line(0.15F, 0.33F), line(0.28F, 0.33F), line(0.28F, 0)},
       0.82F,
       0.82F},
      {{0.29F, 1}, {curve(-0.24F, 0.5F, 0.29F, 0)}, 0.66F, 0.88F},
      {{0.10F, 1}, {line(0.25F, 0.4F), line(0.15F, 0.4F), line(0.27F, 0)}, 0.89F, 0.76F},
      {{0.16F, 1}, {line(0.29F, 0.72F), line(0.02F, 0.51F), line(0.23F, 0.25F), line(0.15F, 0)}, 0.90F, 0.67F},
      {{0.22F, 1}, {line(0.08F, 0.33F), line(0.36F, 0)}, 0.89F, 0.76F},
      {{0.22F, 1}, {curve(0.02F, 1, 0.02F, 0.5F), curve(0.02F, 0, 0.22F, 0)}, 0.82F, 0.82F},
  }};
  return outlines;
}

quirn::Background block_gradient(const GuildColorBlock& block) {
  return quirn::linear_gradient(102, {quirn::rgb(block.start_color & 0xFFFFFF), 0},
                                {quirn::rgb(block.end_color & 0xFFFFFF), 1});
}

/// From the current point: along the top to the rounded top-right corner,
/// down the right edge, round the bottom-right corner.
void add_rounded_right_edge(std::vector<BandStep>& steps, quirn::Bounds b, float r) {
  const float right = b.origin.x + b.size.width;
  const float top = b.origin.y;
  const float bottom = top + b.size.height;
  steps.push_back({Kind::Line, {}, {right - r, top}});
  steps.push_back({Kind::Quadratic, {right, top}, {right, top + r}});
  steps.push_back({Kind::Line, {}, {right, bottom - r}});
  steps.push_back({Kind::Quadratic, {right, bottom}, {right - r, bottom}});
}

/// A band from a slanted left edge to the rounded right edge; both left
/// corners stay left of the right corners' curves.
std::vector<BandStep> right_band_path(quirn::Bounds b, float r, float top_left_x, float bottom_left_x) {
  const float right = b.origin.x + b.size.width;
  std::vector<BandStep> steps;
  steps.push_back({Kind::Move, {}, {std::min(right - r, top_left_x), b.origin.y}});
  add_rounded_right_edge(steps, b, r);
  steps.push_back({Kind::Line, {}, {std::min(right - r, bottom_left_x), b.origin.y + b.size.height}});
  steps.push_back({Kind::Close, {}, {}});
  return steps;
}

}  // namespace

std::optional<HeaderSelection> color_block_selection(const GuildColorBlock& block) {
  const auto pattern = std::ranges::find_if(
      k_header_patterns, [&](const HeaderPattern& p) { return p.width == block.width && p.slant == block.slant; });
  const auto palette = std::ranges::find_if(k_header_palettes, [&](const HeaderPalette& p) {
    return p.start_color == block.start_color && p.end_color == block.end_color;
  });
  if (pattern == k_header_patterns.end() || palette == k_header_palettes.end()) return std::nullopt;
  return HeaderSelection{static_cast<std::size_t>(pattern - k_header_patterns.begin()),
                         static_cast<std::size_t>(palette - k_header_palettes.begin())};
}

std::string header_style_name(const std::optional<client_core::communities::GuildHeader>& header) {
  if (!header || !header->color_block) return "Обычная";
  const std::optional<HeaderSelection> preset = color_block_selection(*header->color_block);
  if (!preset) return "Текущее оформление";
  return std::string(k_header_palettes[preset->palette].name) + " · " +
         std::string(k_header_patterns[preset->pattern].name);
}

GuildColorBlock palette_block(std::size_t palette, std::optional<HeaderSelection> selection) {
  const HeaderPalette& colours = k_header_palettes.at(palette);
  const HeaderPattern& shape = k_header_patterns.at(selection ? selection->pattern : 0);
  return {colours.start_color, colours.end_color, shape.width, shape.slant};
}

GuildColorBlock pattern_block(std::size_t pattern, std::optional<HeaderSelection> selection) {
  const HeaderPalette& colours = k_header_palettes.at(selection ? selection->palette : 0);
  const HeaderPattern& shape = k_header_patterns.at(pattern);
  return {colours.start_color, colours.end_color, shape.width, shape.slant};
}

quirn::Hsla header_accent_tint(std::optional<std::uint32_t> accent) {
  if (!accent) return k_band_header_base;
  const quirn::Rgba base = k_band_header_base.to_rgba();
  const quirn::Rgba tint = quirn::rgb(*accent & 0xFFFFFF).to_rgba();
  const quirn::Rgba mixed{tint.r * 0.12F + base.r * 0.88F, tint.g * 0.12F + base.g * 0.88F,
                          tint.b * 0.12F + base.b * 0.88F, 1.0F};
  return mixed.to_hsla();
}

float band_corner_radius(quirn::Bounds bounds) {
  return std::min({bounds.size.height / 2, bounds.size.width / 2, 12.0F});
}

std::vector<BandLayer> header_band_layers(quirn::Bounds bounds, const GuildColorBlock& block) {
  const float x = bounds.origin.x;
  const float y = bounds.origin.y;
  const float w = bounds.size.width;
  const float h = bounds.size.height;
  // Also refuses sizes that are no numbers.
  if (!(w > 1) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(x) || !std::isfinite(y)) return {};
  const float r = band_corner_radius(bounds);
  std::vector<BandLayer> layers;
  const std::optional<HeaderSelection> selection = color_block_selection(block);
  if (selection && selection->pattern > 0) {
    if (!(h > 1)) return {};
    const ShapeOutline& shape = shape_outlines()[selection->pattern - 1];
    auto at = [&](Frac f) { return quirn::Point{x + f.a * w, y + f.b * h}; };
    BandLayer outline{{}, block_gradient(block)};
    outline.steps.push_back({Kind::Move, {}, at(shape.start)});
    for (const EdgeStep& step : shape.edge) {
      if (step.control) {
        outline.steps.push_back({Kind::Quadratic, at(*step.control), at(step.to)});
      } else {
        outline.steps.push_back({Kind::Line, {}, at(step.to)});
      }
    }
    add_rounded_right_edge(outline.steps, bounds, r);
    outline.steps.push_back({Kind::Close, {}, {}});
    layers.push_back(std::move(outline));
    layers.push_back({right_band_path(bounds, r, x + shape.highlight_top * w, x + shape.highlight_bottom * w),
                      quirn::solid_background(quirn::hsla(0, 0, 1, 0.13F))});
    return layers;
  }
  const float x_top = x + static_cast<float>(block.slant) / 100 * w;
  layers.push_back({right_band_path(bounds, r, x_top, x), block_gradient(block)});
  BandLayer shade{{}, quirn::solid_background(quirn::hsla(0, 0, 0, 0.22F))};
  shade.steps = {{Kind::Move, {}, {x_top, y}},
                 {Kind::Line, {}, {x_top + 0.12F * w, y}},
                 {Kind::Line, {}, {x + 0.12F * w, y + h}},
                 {Kind::Line, {}, {x, y + h}},
                 {Kind::Close, {}, {}}};
  layers.push_back(std::move(shade));
  layers.push_back({right_band_path(bounds, r, x + 0.89F * w, x + 0.76F * w),
                    quirn::solid_background(quirn::hsla(0, 0, 1, 0.14F))});
  return layers;
}

void paint_header_band(quirn::Bounds bounds, const GuildColorBlock& block, quirn::ElementContext& ecx) {
  for (const BandLayer& layer : header_band_layers(bounds, block)) {
    quirn::PathBuilder path;
    for (const BandStep& step : layer.steps) {
      switch (step.kind) {
        case Kind::Move: path.move_to(step.to); break;
        case Kind::Line: path.line_to(step.to); break;
        case Kind::Quadratic: path.quadratic_to(step.control, step.to); break;
        case Kind::Close: path.close(); break;
      }
    }
    ecx.paint_path(path.fill(), layer.fill);
  }
}

quirn::AnyElement header_color_band(const GuildColorBlock& block) {
  return quirn::AnyElement(quirn::div()
                               .flex_none()
                               .w(quirn::relative(static_cast<float>(block.width) / 100))
                               .h_full()
                               .child(quirn::canvas([block](quirn::Bounds bounds, quirn::ElementContext& ecx) {
                                        paint_header_band(bounds, block, ecx);
                                      })
                                          .size_full()));
}

}  // namespace veska::desktop::chat_preview
