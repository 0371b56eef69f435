#include "veska/quirn/style.hpp"

namespace veska::quirn {

void TextStyle::refine(const TextStyleRefinement& r) {
  if (r.color) color = *r.color;
  if (r.font_family) font_family = *r.font_family;
  if (r.font_size) font_size = *r.font_size;
  if (r.font_weight) font_weight = *r.font_weight;
  // After the font size: "font size plus pixels" resolves against the size
  // this same refinement sets, and children inherit the pixels.
  if (r.line_height) {
    line_height = r.line_height->unit == LineHeight::Unit::FontSizePlusPixels
                      ? LineHeight::pixels(font_size + r.line_height->value)
                      : *r.line_height;
  }
  if (r.italic) italic = *r.italic;
  if (r.white_space) white_space = *r.white_space;
  if (r.text_align) text_align = *r.text_align;
  if (r.underline_color) underline_color = *r.underline_color;
  if (r.text_overflow) text_overflow = *r.text_overflow;
  if (r.line_clamp) line_clamp = *r.line_clamp;
}

}  // namespace veska::quirn
