#pragma once

/// The style of one element: its flex layout, its box (padding, margins,
/// borders, corners, backgrounds, shadows), its visual effects and the text
/// style its subtree inherits. `StyleMethods` gives every element builder the
/// same pleasant setters (`div().flex().flex_col().gap(8).p(12)`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/color.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

/// A length that is automatic, in logical pixels, or a fraction of the
/// containing block.
struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Percent };
  Kind kind = Kind::Auto;
  float value = 0;

  static constexpr Length automatic() { return {}; }
  static constexpr Length px(float v) { return {Kind::Px, v}; }
  /// `fraction` of the containing block: 0.5 is half of it.
  static constexpr Length percent(float fraction) { return {Kind::Percent, fraction}; }

  constexpr bool is_auto() const { return kind == Kind::Auto; }
  /// The length in pixels, when it can be known: percentages need a definite base.
  constexpr std::optional<float> resolve(std::optional<float> base) const {
    switch (kind) {
      case Kind::Px: return value;
      case Kind::Percent: return base ? std::optional<float>(*base * value) : std::nullopt;
      case Kind::Auto: break;
    }
    return std::nullopt;
  }
  friend constexpr bool operator==(Length, Length) = default;
};

constexpr Length px(float v) { return Length::px(v); }
constexpr Length relative(float fraction) { return Length::percent(fraction); }
constexpr Length auto_length() { return Length::automatic(); }

/// `Grid` places the children in equal columns (see `Style::grid_columns`)
/// and rows as tall as their tallest item.
enum class Display : std::uint8_t { Flex, None, Grid };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class AlignItems : std::uint8_t { Start, End, Center, Stretch };
enum class AlignSelf : std::uint8_t { Auto, Start, End, Center, Stretch };
enum class AlignContent : std::uint8_t { Start, End, Center, Stretch, SpaceBetween, SpaceAround };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class BorderStyle : std::uint32_t { Solid = 0, Dashed = 1 };
enum class FontWeight : std::uint16_t {
  Thin = 100, Light = 300, Normal = 400, Medium = 500, Semibold = 600, Bold = 700, Black = 900
};
enum class WhiteSpace : std::uint8_t { Normal, Nowrap };
/// Where a text's rows sit across its box. `Start` and `End` follow each
/// paragraph's direction: the start of a right-to-left paragraph is its right.
enum class TextAlign : std::uint8_t { Left, Center, Right, Start, End };
/// What happens to text cut by a single-row or clamped layout.
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };

/// The mouse cursor over an element; one byte, in this order (the platforms
/// map the values to their own cursors).
enum class CursorStyle : std::uint8_t {
  Arrow,
  IBeam,
  Crosshair,
  ClosedHand,
  OpenHand,
  PointingHand,
  ResizeLeft,
  ResizeRight,
  ResizeLeftRight,
  ResizeUp,
  ResizeDown,
  ResizeUpDown,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
  ResizeColumn,
  ResizeRow,
  IBeamCursorForVerticalLayout,
  OperationNotAllowed,
  DragLink,
  DragCopy,
};

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur_radius = 0;
  float spread_radius = 0;
  /// An inset shadow is drawn inside its element's rounded box only.
  bool inset = false;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

/// A line height: a multiple of the font size, pixels, or the font size plus
/// pixels. As in CSS, a multiple is inherited as the multiple (a child with a
/// bigger font gets taller lines), while pixel forms are resolved where they
/// are set and children inherit the computed pixels.
struct LineHeight {
  enum class Unit { Multiple, Pixels, FontSizePlusPixels };
  Unit unit = Unit::Multiple;
  float value = 1.3f;

  static LineHeight multiple(float v) { return {Unit::Multiple, v}; }
  static LineHeight pixels(float v) { return {Unit::Pixels, v}; }
  /// Framework API beside `multiple` and `pixels`; the program's styles use those two.
  static LineHeight font_size_plus(float v) { return {Unit::FontSizePlusPixels, v}; }
  friend bool operator==(const LineHeight&, const LineHeight&) = default;
};

/// The inherited part of a style: every field left empty takes its parent's value.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<std::string> font_family;
  std::optional<float> font_size;
  std::optional<FontWeight> font_weight;
  std::optional<LineHeight> line_height;
  std::optional<bool> italic;
  std::optional<WhiteSpace> white_space;
  std::optional<TextAlign> text_align;
  std::optional<Hsla> underline_color;
  std::optional<TextOverflow> text_overflow;
  /// Rows kept at most; 0 keeps every row.
  std::optional<std::size_t> line_clamp;
};

/// A fully resolved text style.
struct TextStyle {
  Hsla color = black();
  std::string font_family = "Golos Text";
  float font_size = 14;
  FontWeight font_weight = FontWeight::Normal;
  /// A multiple of the font size or resolved pixels, never the font size plus
  /// pixels (refine resolves that against the font size it applies).
  LineHeight line_height = LineHeight::multiple(1.3f);
  bool italic = false;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextAlign text_align = TextAlign::Left;
  std::optional<Hsla> underline_color;
  TextOverflow text_overflow = TextOverflow::Clip;
  std::size_t line_clamp = 0;

  void refine(const TextStyleRefinement& r);
  float line_height_px() const {
    return line_height.unit == LineHeight::Unit::Multiple ? font_size * line_height.value : line_height.value;
  }
};

struct Style {
  // Layout.
  Display display = Display::Flex;
  Position position = Position::Relative;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  AlignItems align_items = AlignItems::Stretch;
  AlignSelf align_self = AlignSelf::Auto;
  AlignContent align_content = AlignContent::Stretch;
  JustifyContent justify_content = JustifyContent::Start;
  /// A grid's columns, all of one width: the content box's width less the
  /// column gaps, shared equally. Items fill the cells in row order, and an
  /// item without a height is stretched to its row (as `align_items` and
  /// `align_self` say). 0 counts as 1.
  std::uint16_t grid_columns = 1;
  /// Space between columns (along a row) and between rows.
  Length column_gap = px(0);
  Length row_gap = px(0);
  Edges<Length> padding = Edges<Length>::all(px(0));
  /// Auto margins absorb free space, which is how a child is pushed to an end.
  Edges<Length> margin = Edges<Length>::all(px(0));
  Edges<Length> inset;
  Length width, height;
  /// An automatic minimum keeps a flex item from shrinking below its content;
  /// a minimum of 0 lets it shrink, so its content can be truncated.
  Length min_width, min_height;
  Length max_width, max_height;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // Box.
  Edges<float> border_widths;
  Hsla border_color;
  BorderStyle border_style = BorderStyle::Solid;
  Corners<float> corner_radii;
  std::optional<Background> background;
  std::vector<BoxShadow> box_shadows;

  // Effects and inherited text.
  float opacity = 1;
  std::optional<CursorStyle> cursor;
  TextStyleRefinement text;

  bool is_row() const { return flex_direction == FlexDirection::Row || flex_direction == FlexDirection::RowReverse; }
  bool is_reverse() const {
    return flex_direction == FlexDirection::RowReverse || flex_direction == FlexDirection::ColumnReverse;
  }
  bool has_border() const {
    return border_widths.top > 0 || border_widths.right > 0 || border_widths.bottom > 0 || border_widths.left > 0;
  }
};

/// The style setters every styled builder shares. `D` provides `Style& style()`.
template <class D>
class StyleMethods {
 public:
  // Display and direction.
  D& flex() & { return set([](Style& s) { s.display = Display::Flex; }); }
  D&& flex() && { return std::move(this->flex()); }
  D& hidden() & { return set([](Style& s) { s.display = Display::None; }); }
  D& grid(std::uint16_t columns) & {
    return set([columns](Style& s) { s.display = Display::Grid, s.grid_columns = columns; });
  }
  D&& grid(std::uint16_t columns) && { return std::move(this->grid(columns)); }
  D&& hidden() && { return std::move(this->hidden()); }
  D& flex_row() & { return set([](Style& s) { s.flex_direction = FlexDirection::Row; }); }
  D&& flex_row() && { return std::move(this->flex_row()); }
  D& flex_col() & { return set([](Style& s) { s.flex_direction = FlexDirection::Column; }); }
  D&& flex_col() && { return std::move(this->flex_col()); }
  D& flex_row_reverse() & { return set([](Style& s) { s.flex_direction = FlexDirection::RowReverse; }); }
  D&& flex_row_reverse() && { return std::move(this->flex_row_reverse()); }
  D& flex_col_reverse() & { return set([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }); }
  D&& flex_col_reverse() && { return std::move(this->flex_col_reverse()); }
  D& flex_wrap() & { return set([](Style& s) { s.flex_wrap = FlexWrap::Wrap; }); }
  D&& flex_wrap() && { return std::move(this->flex_wrap()); }
  // Flexibility.
  D& flex_grow(float g = 1) & { return set([g](Style& s) { s.flex_grow = g; }); }
  D&& flex_grow(float g = 1) && { return std::move(this->flex_grow(g)); }
  D& flex_shrink(float f = 1) & { return set([f](Style& s) { s.flex_shrink = f; }); }
  D&& flex_shrink(float f = 1) && { return std::move(this->flex_shrink(f)); }
  D& flex_none() & { return set([](Style& s) { s.flex_grow = 0, s.flex_shrink = 0; }); }
  D&& flex_none() && { return std::move(this->flex_none()); }
  D& flex_shrink_0() & { return flex_shrink(0); }
  D&& flex_shrink_0() && { return std::move(this->flex_shrink_0()); }
  D& flex_basis(Length l) & { return set([l](Style& s) { s.flex_basis = l; }); }
  D&& flex_basis(Length l) && { return std::move(this->flex_basis(std::move(l))); }
  /// grow 1, shrink 1, basis 0: share the free space evenly.
  D& flex_1() & { return set([](Style& s) { s.flex_grow = 1, s.flex_shrink = 1, s.flex_basis = px(0); }); }
  D&& flex_1() && { return std::move(this->flex_1()); }
  // Alignment.
  D& items_start() & { return set([](Style& s) { s.align_items = AlignItems::Start; }); }
  D&& items_start() && { return std::move(this->items_start()); }
  D& items_end() & { return set([](Style& s) { s.align_items = AlignItems::End; }); }
  D&& items_end() && { return std::move(this->items_end()); }
  D& items_center() & { return set([](Style& s) { s.align_items = AlignItems::Center; }); }
  D&& items_center() && { return std::move(this->items_center()); }
  D& items_stretch() & { return set([](Style& s) { s.align_items = AlignItems::Stretch; }); }
  D&& items_stretch() && { return std::move(this->items_stretch()); }
  D& self_start() & { return set([](Style& s) { s.align_self = AlignSelf::Start; }); }
  D&& self_start() && { return std::move(this->self_start()); }
  D& self_end() & { return set([](Style& s) { s.align_self = AlignSelf::End; }); }
  D&& self_end() && { return std::move(this->self_end()); }
  D& self_center() & { return set([](Style& s) { s.align_self = AlignSelf::Center; }); }
  D&& self_center() && { return std::move(this->self_center()); }
  D& self_stretch() & { return set([](Style& s) { s.align_self = AlignSelf::Stretch; }); }
  D&& self_stretch() && { return std::move(this->self_stretch()); }
  D& content_start() & { return set([](Style& s) { s.align_content = AlignContent::Start; }); }
  D&& content_start() && { return std::move(this->content_start()); }
  D& content_center() & { return set([](Style& s) { s.align_content = AlignContent::Center; }); }
  D&& content_center() && { return std::move(this->content_center()); }
  D& justify_start() & { return set([](Style& s) { s.justify_content = JustifyContent::Start; }); }
  D&& justify_start() && { return std::move(this->justify_start()); }
  D& justify_end() & { return set([](Style& s) { s.justify_content = JustifyContent::End; }); }
  D&& justify_end() && { return std::move(this->justify_end()); }
  D& justify_center() & { return set([](Style& s) { s.justify_content = JustifyContent::Center; }); }
  D&& justify_center() && { return std::move(this->justify_center()); }
  D& justify_between() & { return set([](Style& s) { s.justify_content = JustifyContent::SpaceBetween; }); }
  D&& justify_between() && { return std::move(this->justify_between()); }
  D& justify_around() & { return set([](Style& s) { s.justify_content = JustifyContent::SpaceAround; }); }
  D&& justify_around() && { return std::move(this->justify_around()); }
  D& justify_evenly() & { return set([](Style& s) { s.justify_content = JustifyContent::SpaceEvenly; }); }
  D&& justify_evenly() && { return std::move(this->justify_evenly()); }
  D& gap(float v) & { return set([v](Style& s) { s.column_gap = s.row_gap = px(v); }); }
  D&& gap(float v) && { return std::move(this->gap(v)); }
  D& gap_x(float v) & { return set([v](Style& s) { s.column_gap = px(v); }); }
  D&& gap_x(float v) && { return std::move(this->gap_x(v)); }
  D& gap_y(float v) & { return set([v](Style& s) { s.row_gap = px(v); }); }
  D&& gap_y(float v) && { return std::move(this->gap_y(v)); }
  // Sizes.
  D& w(Length l) & { return set([l](Style& s) { s.width = l; }); }
  D&& w(Length l) && { return std::move(this->w(std::move(l))); }
  D& h(Length l) & { return set([l](Style& s) { s.height = l; }); }
  D&& h(Length l) && { return std::move(this->h(std::move(l))); }
  D& w(float v) & { return w(px(v)); }
  D&& w(float v) && { return std::move(this->w(v)); }
  D& h(float v) & { return h(px(v)); }
  D&& h(float v) && { return std::move(this->h(v)); }
  D& size(float v) & { return w(v).h(v); }
  D&& size(float v) && { return std::move(this->size(v)); }
  D& size_full() & { return w(relative(1)).h(relative(1)); }
  D&& size_full() && { return std::move(this->size_full()); }
  D& w_full() & { return w(relative(1)); }
  D&& w_full() && { return std::move(this->w_full()); }
  D& h_full() & { return h(relative(1)); }
  D&& h_full() && { return std::move(this->h_full()); }
  D& min_w(Length l) & { return set([l](Style& s) { s.min_width = l; }); }
  D&& min_w(Length l) && { return std::move(this->min_w(std::move(l))); }
  D& min_h(Length l) & { return set([l](Style& s) { s.min_height = l; }); }
  D&& min_h(Length l) && { return std::move(this->min_h(std::move(l))); }
  D& max_w(Length l) & { return set([l](Style& s) { s.max_width = l; }); }
  D&& max_w(Length l) && { return std::move(this->max_w(std::move(l))); }
  D& max_h(Length l) & { return set([l](Style& s) { s.max_height = l; }); }
  D&& max_h(Length l) && { return std::move(this->max_h(std::move(l))); }
  D& min_w(float v) & { return min_w(px(v)); }
  D&& min_w(float v) && { return std::move(this->min_w(v)); }
  D& min_h(float v) & { return min_h(px(v)); }
  D&& min_h(float v) && { return std::move(this->min_h(v)); }
  D& max_w(float v) & { return max_w(px(v)); }
  D&& max_w(float v) && { return std::move(this->max_w(v)); }
  D& max_h(float v) & { return max_h(px(v)); }
  D&& max_h(float v) && { return std::move(this->max_h(v)); }
  // Padding and margins.
  D& p(float v) & { return set([v](Style& s) { s.padding = Edges<Length>::all(px(v)); }); }
  D&& p(float v) && { return std::move(this->p(v)); }
  D& px_(float v) & { return set([v](Style& s) { s.padding.left = s.padding.right = px(v); }); }
  D&& px_(float v) && { return std::move(this->px_(v)); }
  D& py(float v) & { return set([v](Style& s) { s.padding.top = s.padding.bottom = px(v); }); }
  D&& py(float v) && { return std::move(this->py(v)); }
  D& pt(float v) & { return set([v](Style& s) { s.padding.top = px(v); }); }
  D&& pt(float v) && { return std::move(this->pt(v)); }
  D& pr(float v) & { return set([v](Style& s) { s.padding.right = px(v); }); }
  D&& pr(float v) && { return std::move(this->pr(v)); }
  D& pb(float v) & { return set([v](Style& s) { s.padding.bottom = px(v); }); }
  D&& pb(float v) && { return std::move(this->pb(v)); }
  D& pl(float v) & { return set([v](Style& s) { s.padding.left = px(v); }); }
  D&& pl(float v) && { return std::move(this->pl(v)); }
  D& m(Length l) & { return set([l](Style& s) { s.margin = Edges<Length>::all(l); }); }
  D&& m(Length l) && { return std::move(this->m(std::move(l))); }
  D& m(float v) & { return m(px(v)); }
  D&& m(float v) && { return std::move(this->m(v)); }
  D& mt(Length l) & { return set([l](Style& s) { s.margin.top = l; }); }
  D&& mt(Length l) && { return std::move(this->mt(std::move(l))); }
  D& mr(Length l) & { return set([l](Style& s) { s.margin.right = l; }); }
  D&& mr(Length l) && { return std::move(this->mr(std::move(l))); }
  D& mb(Length l) & { return set([l](Style& s) { s.margin.bottom = l; }); }
  D&& mb(Length l) && { return std::move(this->mb(std::move(l))); }
  D& ml(Length l) & { return set([l](Style& s) { s.margin.left = l; }); }
  D&& ml(Length l) && { return std::move(this->ml(std::move(l))); }
  D& mx_auto() & { return set([](Style& s) { s.margin.left = s.margin.right = auto_length(); }); }
  D&& mx_auto() && { return std::move(this->mx_auto()); }
  D& my_auto() & { return set([](Style& s) { s.margin.top = s.margin.bottom = auto_length(); }); }
  D&& my_auto() && { return std::move(this->my_auto()); }
  // Positioning.
  D& relative_pos() & { return set([](Style& s) { s.position = Position::Relative; }); }
  D&& relative_pos() && { return std::move(this->relative_pos()); }
  D& absolute() & { return set([](Style& s) { s.position = Position::Absolute; }); }
  D&& absolute() && { return std::move(this->absolute()); }
  D& top(Length l) & { return set([l](Style& s) { s.inset.top = l; }); }
  D&& top(Length l) && { return std::move(this->top(std::move(l))); }
  D& right(Length l) & { return set([l](Style& s) { s.inset.right = l; }); }
  D&& right(Length l) && { return std::move(this->right(std::move(l))); }
  D& bottom(Length l) & { return set([l](Style& s) { s.inset.bottom = l; }); }
  D&& bottom(Length l) && { return std::move(this->bottom(std::move(l))); }
  D& left(Length l) & { return set([l](Style& s) { s.inset.left = l; }); }
  D&& left(Length l) && { return std::move(this->left(std::move(l))); }
  D& top(float v) & { return top(px(v)); }
  D&& top(float v) && { return std::move(this->top(v)); }
  D& right(float v) & { return right(px(v)); }
  D&& right(float v) && { return std::move(this->right(v)); }
  D& bottom(float v) & { return bottom(px(v)); }
  D&& bottom(float v) && { return std::move(this->bottom(v)); }
  D& left(float v) & { return left(px(v)); }
  D&& left(float v) && { return std::move(this->left(v)); }
  D& inset_0() & { return set([](Style& s) { s.inset = Edges<Length>::all(px(0)); }); }
  D&& inset_0() && { return std::move(this->inset_0()); }
  D& overflow_hidden() & { return set([](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; }); }
  D&& overflow_hidden() && { return std::move(this->overflow_hidden()); }
  D& overflow_y_scroll() & { return set([](Style& s) { s.overflow_y = Overflow::Scroll; }); }
  D&& overflow_y_scroll() && { return std::move(this->overflow_y_scroll()); }
  // Box.
  D& rounded(float r) & { return set([r](Style& s) { s.corner_radii = Corners<float>::all(r); }); }
  D&& rounded(float r) && { return std::move(this->rounded(r)); }
  D& rounded_corners(Corners<float> c) & { return set([c](Style& s) { s.corner_radii = c; }); }
  D&& rounded_corners(Corners<float> c) && { return std::move(this->rounded_corners(c)); }
  D& border(float w) & { return set([w](Style& s) { s.border_widths = Edges<float>::all(w); }); }
  D&& border(float w) && { return std::move(this->border(w)); }
  D& border_edges(Edges<float> e) & { return set([e](Style& s) { s.border_widths = e; }); }
  D&& border_edges(Edges<float> e) && { return std::move(this->border_edges(e)); }
  D& border_color(Hsla c) & { return set([c](Style& s) { s.border_color = c; }); }
  D&& border_color(Hsla c) && { return std::move(this->border_color(std::move(c))); }
  D& border_dashed() & { return set([](Style& s) { s.border_style = BorderStyle::Dashed; }); }
  D&& border_dashed() && { return std::move(this->border_dashed()); }
  D& bg(Hsla c) & { return set([c](Style& s) { s.background = solid_background(c); }); }
  D&& bg(Hsla c) && { return std::move(this->bg(std::move(c))); }
  D& bg(Background b) & { return set([b](Style& s) { s.background = b; }); }
  D&& bg(Background b) && { return std::move(this->bg(std::move(b))); }
  D& shadow(BoxShadow sh) & { return set([sh](Style& s) { s.box_shadows.push_back(sh); }); }
  D&& shadow(BoxShadow sh) && { return std::move(this->shadow(sh)); }
  D& opacity(float o) & { return set([o](Style& s) { s.opacity = o; }); }
  D&& opacity(float o) && { return std::move(this->opacity(o)); }
  D& cursor(CursorStyle c) & { return set([c](Style& s) { s.cursor = c; }); }
  D&& cursor(CursorStyle c) && { return std::move(this->cursor(c)); }
  D& cursor_pointer() & { return cursor(CursorStyle::PointingHand); }
  D&& cursor_pointer() && { return std::move(this->cursor_pointer()); }
  // Inherited text.
  D& text_color(Hsla c) & { return set([c](Style& s) { s.text.color = c; }); }
  D&& text_color(Hsla c) && { return std::move(this->text_color(std::move(c))); }
  D& text_size(float v) & { return set([v](Style& s) { s.text.font_size = v; }); }
  D&& text_size(float v) && { return std::move(this->text_size(v)); }
  D& font_family(std::string f) & { return set([&f](Style& s) { s.text.font_family = std::move(f); }); }
  D&& font_family(std::string f) && { return std::move(this->font_family(std::move(f))); }
  D& text_align(TextAlign a) & { return set([a](Style& s) { s.text.text_align = a; }); }
  D&& text_align(TextAlign a) && { return std::move(this->text_align(a)); }
  D& font_weight(FontWeight w) & { return set([w](Style& s) { s.text.font_weight = w; }); }
  D&& font_weight(FontWeight w) && { return std::move(this->font_weight(w)); }
  /// Line height as a multiple of the font size.
  D& line_height(float v) & { return line_height(LineHeight::multiple(v)); }
  D&& line_height(float v) && { return std::move(this->line_height(v)); }
  D& line_height(LineHeight v) & { return set([v](Style& s) { s.text.line_height = v; }); }
  D&& line_height(LineHeight v) && { return std::move(this->line_height(v)); }
  D& line_height_px(float v) & { return line_height(LineHeight::pixels(v)); }
  D&& line_height_px(float v) && { return std::move(this->line_height_px(v)); }
  D& whitespace_nowrap() & { return set([](Style& s) { s.text.white_space = WhiteSpace::Nowrap; }); }
  D&& whitespace_nowrap() && { return std::move(this->whitespace_nowrap()); }
  /// One row, cut with "…" where it does not fit.
  D& text_ellipsis() & {
    return set([](Style& s) {
      s.text.white_space = WhiteSpace::Nowrap;
      s.text.text_overflow = TextOverflow::Ellipsis;
    });
  }
  D&& text_ellipsis() && { return std::move(this->text_ellipsis()); }
  /// At most `rows` rows; the last one kept ends with "…" when text was cut.
  D& line_clamp(std::size_t rows) & {
    return set([rows](Style& s) {
      s.text.line_clamp = rows;
      s.text.text_overflow = TextOverflow::Ellipsis;
    });
  }
  D&& line_clamp(std::size_t rows) && { return std::move(this->line_clamp(rows)); }

  /// `fn(D&)` when `condition` holds: `div().when(unread > 0, [&](Div& d) { d.font_bold(); })`.
  template <class F>
  D& when(bool condition, F&& fn) & {
    if (condition) fn(self());
    return self();
  }
  template <class F>
  D&& when(bool condition, F&& fn) && {
    return std::move(this->when(condition, std::forward<F>(fn)));
  }
  /// `fn(D&, const V&)` when `value` holds one.
  template <class V, class F>
  D& when_some(const std::optional<V>& value, F&& fn) & {
    if (value) fn(self(), *value);
    return self();
  }
  template <class V, class F>
  D&& when_some(const std::optional<V>& value, F&& fn) && {
    return std::move(this->when_some(value, std::forward<F>(fn)));
  }

 private:
  D& self() { return static_cast<D&>(*this); }
  template <class F>
  D& set(F&& f) {
    D& self = static_cast<D&>(*this);
    f(self.style());
    return self;
  }
};

/// A style being refined by an override (hover, pressed, focus, group hover).
class StyleEdit : public StyleMethods<StyleEdit> {
 public:
  explicit StyleEdit(Style& s) : m_style(&s) {}
  Style& style() { return *m_style; }

 private:
  Style* m_style;
};

}  // namespace veska::quirn
