#include "veska/quirn/layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>

#include "veska/base/verify.hpp"

namespace veska::quirn {

namespace {

// An optional length packed into one float: "absent" is a NaN with a payload
// that arithmetic never produces, so any value a computation yields,
// including an ordinary NaN, is still present. Half the size of
// std::optional<float>, which keeps the per-axis pairs in registers.
class Opt {
 public:
  constexpr Opt() = default;
  constexpr Opt(std::nullopt_t) {}  // NOLINT: converts like std::optional
  constexpr Opt(float v) : m_bits(std::bit_cast<std::uint32_t>(v)) {}  // NOLINT
  constexpr Opt(std::optional<float> v) : m_bits(v ? std::bit_cast<std::uint32_t>(*v) : k_absent) {}  // NOLINT
  constexpr explicit operator bool() const { return m_bits != k_absent; }
  constexpr float operator*() const { return std::bit_cast<float>(m_bits); }
  constexpr float value_or(float d) const { return m_bits != k_absent ? std::bit_cast<float>(m_bits) : d; }
  constexpr void reset() { m_bits = k_absent; }
  constexpr operator std::optional<float>() const {  // NOLINT
    return m_bits != k_absent ? std::optional<float>(std::bit_cast<float>(m_bits)) : std::nullopt;
  }
  // As std::optional: equal when both are absent or both hold equal values.
  friend constexpr bool operator==(Opt a, Opt b) {
    bool ha = static_cast<bool>(a), hb = static_cast<bool>(b);
    return ha == hb && (!ha || *a == *b);
  }

 private:
  // A signalling NaN; quiet NaNs from arithmetic carry other bits.
  static constexpr std::uint32_t k_absent = 0x7f80dead;
  std::uint32_t m_bits = k_absent;
};
constexpr float k_inf = std::numeric_limits<float>::infinity();

// ComputeWidth is ComputeSize for a caller that reads only the width: a
// row answers it without laying out its items' heights.
enum class Mode : std::uint8_t { ComputeSize, ComputeWidth, PerformLayout };

float clamp_opt(float v, Opt lo, Opt hi) {
  // A maximum below the minimum loses: the minimum wins, as in CSS.
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;
  return v;
}

Opt sub(Opt v, float d) { return v ? Opt(std::max(0.0f, *v - d)) : std::nullopt; }

AvailableSpace shrink_space(AvailableSpace a, float d) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - d));
  return a;
}

float space_limit(AvailableSpace a) {
  switch (a.kind) {
    case AvailableSpace::Kind::Definite: return a.value;
    case AvailableSpace::Kind::MinContent: return 0;
    case AvailableSpace::Kind::MaxContent: break;
  }
  return k_inf;
}

float start_edge(const Edges<float>& e, int axis) { return axis == 0 ? e.left : e.top; }
const Length& start_edge(const Edges<Length>& e, int axis) { return axis == 0 ? e.left : e.top; }
const Length& end_edge(const Edges<Length>& e, int axis) { return axis == 0 ? e.right : e.bottom; }

/// The parts of a style that depend on the containing block, resolved.
struct Box {
  Edges<float> padding;
  Edges<float> border;
  Opt size[2];
  Opt min[2];
  Opt max[2];
  float pb[2];  // padding plus border per axis: the smallest a box can be

  float pb_start(int axis) const { return start_edge(padding, axis) + start_edge(border, axis); }
};

Box resolve_box(const Style& s, const Opt parent[2], bool edges_resolve) {
  Box b;
  // Percent padding resolves against the containing block's width on both
  // axes, where that width is fixed before the box's content is measured.
  Opt pw = edges_resolve ? parent[0] : Opt{};
  auto r = [&](const Length& l) { return l.resolve(pw).value_or(0); };
  b.padding = {r(s.padding.top), r(s.padding.right), r(s.padding.bottom), r(s.padding.left)};
  b.border = s.border_widths;
  b.pb[0] = b.padding.left + b.padding.right + b.border.left + b.border.right;
  b.pb[1] = b.padding.top + b.padding.bottom + b.border.top + b.border.bottom;
  const Length* size[2] = {&s.width, &s.height};
  const Length* mins[2] = {&s.min_width, &s.min_height};
  const Length* maxs[2] = {&s.max_width, &s.max_height};
  for (int a = 0; a < 2; ++a) {
    b.min[a] = mins[a]->resolve(parent[a]);
    b.max[a] = maxs[a]->resolve(parent[a]);
    b.size[a] = size[a]->resolve(parent[a]);
    if (b.size[a]) b.size[a] = std::max(clamp_opt(*b.size[a], b.min[a], b.max[a]), b.pb[a]);
  }
  return b;
}

// The largest number the engine takes from a style or a measurement (a
// length in pixels, a share, a factor): hundreds of screens, and still
// exact to a sixteenth of a pixel. Beyond it sums and products of a deep
// tree could overflow to infinity, and infinity minus infinity is a NaN that
// no comparison holds.
constexpr float k_largest_number = 1e6f;

float finite_within(float v, float fallback) {
  if (std::isnan(v)) return fallback;
  return std::clamp(v, -k_largest_number, k_largest_number);
}

// A length that is not a number becomes what the property is without a value
// (`fallback`: automatic for sizes, bases and insets, 0 for spacing); an
// infinite or huge one the largest the engine takes.
Length finite_length(const Length& l, const Length& fallback) {
  if (l.kind == Length::Kind::Auto || std::fabs(l.value) <= k_largest_number) return l;
  if (std::isnan(l.value)) return fallback;
  return Length{l.kind, finite_within(l.value, 0.0f)};
}

template <typename T, typename F>
Edges<T> each_edge(const Edges<T>& e, F make) {
  return {make(e.top), make(e.right), make(e.bottom), make(e.left)};
}

// Whether every number of `s` the layout reads is one it can compute with
// (an automatic length's, never read, is 0 unless set otherwise). Every
// style of every frame is asked, so the numbers are tested in one sweep
// without a branch: without its sign a float orders as its bits do, NaN
// above infinity above every number, and the largest number the engine
// takes minus those bits is negative just for a number beyond it. (Both are
// below 2^31, so the difference never overflows.)
bool layout_is_finite(const Style& s) {
  constexpr auto limit = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(k_largest_number));
  std::int32_t beyond = 0;
  auto take = [&](float v) {
    beyond |= limit - static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v) & 0x7fffffffU);
  };
  const Edges<float>& border = s.border_widths;
  for (float v : {s.flex_grow, s.flex_shrink, s.flex_basis.value, s.column_gap.value, s.row_gap.value, s.width.value,
                  s.height.value, s.min_width.value, s.min_height.value, s.max_width.value, s.max_height.value,
                  s.padding.top.value, s.padding.right.value, s.padding.bottom.value, s.padding.left.value,
                  s.margin.top.value, s.margin.right.value, s.margin.bottom.value, s.margin.left.value,
                  s.inset.top.value, s.inset.right.value, s.inset.bottom.value, s.inset.left.value, border.top,
                  border.right, border.bottom, border.left}) {
    take(v);
  }
  return beyond >= 0;
}

// The style with every number the layout reads made finite (see
// `finite_length`); a growth or shrink factor that is not a number counts
// as its default.
Style finite_layout_style(const Style& s) {
  const Style defaults;
  Style out = s;
  out.flex_grow = finite_within(s.flex_grow, defaults.flex_grow);
  out.flex_shrink = finite_within(s.flex_shrink, defaults.flex_shrink);
  out.flex_basis = finite_length(s.flex_basis, defaults.flex_basis);
  out.column_gap = finite_length(s.column_gap, defaults.column_gap);
  out.row_gap = finite_length(s.row_gap, defaults.row_gap);
  out.padding = each_edge(s.padding, [](const Length& l) { return finite_length(l, px(0)); });
  out.margin = each_edge(s.margin, [](const Length& l) { return finite_length(l, px(0)); });
  out.inset = each_edge(s.inset, [](const Length& l) { return finite_length(l, Length::automatic()); });
  out.width = finite_length(s.width, defaults.width);
  out.height = finite_length(s.height, defaults.height);
  out.min_width = finite_length(s.min_width, defaults.min_width);
  out.min_height = finite_length(s.min_height, defaults.min_height);
  out.max_width = finite_length(s.max_width, defaults.max_width);
  out.max_height = finite_length(s.max_height, defaults.max_height);
  out.border_widths = each_edge(s.border_widths, [](float v) { return finite_within(v, 0.0f); });
  return out;
}

// A measurement as the engine takes it: a content size is never negative,
// and one that is not a number is empty.
Size finite_measurement(Size m) {
  if ((m.width >= 0) & (m.width <= k_largest_number) & (m.height >= 0) & (m.height <= k_largest_number)) return m;
  return {std::max(0.0f, finite_within(m.width, 0.0f)), std::max(0.0f, finite_within(m.height, 0.0f))};
}

// Space offered to a root: a definite amount that is not a number offers
// nothing definite.
AvailableSpace finite_space(AvailableSpace a) {
  if (!a.is_definite()) return a;
  if (std::isnan(a.value)) return AvailableSpace::max_content();
  return AvailableSpace::definite(finite_within(a.value, 0.0f));
}

// Heights, both ends included, over which a layout result stays the same: a
// wrapping column's lines, say, do not change for any height offered or
// given above the length of its longest line.
struct HeightRange {
  float lo = -k_inf;
  float hi = k_inf;

  bool holds(float v) const { return lo <= v && v <= hi; }
  void narrow(HeightRange o) {
    lo = std::max(lo, o.lo);
    hi = std::min(hi, o.hi);
  }
};

// The offered heights `v` whose `map(v)` (never decreasing as `v` grows)
// lies in `r`, as a range around `at`, which must be one of them. The ends
// are checked by mapping them, so float rounding cannot widen the range;
// where a check fails, the range ends at `at` on that side.
template <typename F>
HeightRange pull_back(HeightRange r, float at, float offset, F map) {
  auto inside = [&](float v) { return r.holds(map(v)); };
  auto end = [&](float limit, float candidate, float toward) {
    if (inside(limit)) return limit;
    float v = candidate;
    for (int step = 0; step < 4 && !inside(v); ++step) v = std::nextafter(v, toward);
    if (!inside(v)) return at;
    return v;
  };
  HeightRange out;
  out.lo = std::min(at, end(-k_inf, r.lo + offset, k_inf));
  out.hi = std::max(at, end(k_inf, r.hi + offset, -k_inf));
  return out;
}

// Plain members without initialisers: a node's four entries are written
// only when used, and building a node should not pay for them.
struct CacheEntry {
  float known[2];
  float parent[2];
  float avail_value[2];
  AvailableSpace::Kind avail_kind[2];
  // 0, or 1 + the axis whose specified size the entry's result ignored.
  std::uint8_t ignored;
  // The result holds only the width; a whole size answers such a probe too.
  bool width_only;
  // The height is given (`known[1]`), not offered: the offer does not
  // count, the range holds given heights, and the result's height is the
  // one given.
  bool height_given;
  float result[2];
  // The heights the result holds for: the given or offered height alone, or
  // the range around it over which nothing in the layout changes.
  HeightRange heights;

  bool matches(const CacheEntry& o) const {
    if (ignored != o.ignored || (width_only && !o.width_only) || height_given != o.height_given ||
        known[0] != o.known[0] || parent[0] != o.parent[0] || parent[1] != o.parent[1] ||
        avail_kind[0] != o.avail_kind[0] || avail_value[0] != o.avail_value[0]) {
      return false;
    }
    if (height_given) return heights.holds(o.known[1]);
    return known[1] == o.known[1] && avail_kind[1] == o.avail_kind[1] && heights.holds(o.avail_value[1]);
  }
};

// The fields of a style the layout reads, and nothing else of it (colours,
// corners, shadows, text): a node whose style has the same fields as its
// id's style in the frame before lays out as it did. They lie at the start
// of a style; it is compared a word at a time, each word masked to the bytes
// of those fields, since the padding between them may hold anything. This is
// exact, and cheaper than hashing the fields, which chains a multiplication
// per word through every node of every frame.
constexpr std::size_t k_length_fields[] = {
    offsetof(Style, flex_basis),
    offsetof(Style, column_gap),
    offsetof(Style, row_gap),
    offsetof(Style, padding),
    offsetof(Style, padding) + sizeof(Length),
    offsetof(Style, padding) + 2 * sizeof(Length),
    offsetof(Style, padding) + 3 * sizeof(Length),
    offsetof(Style, margin),
    offsetof(Style, margin) + sizeof(Length),
    offsetof(Style, margin) + 2 * sizeof(Length),
    offsetof(Style, margin) + 3 * sizeof(Length),
    offsetof(Style, inset),
    offsetof(Style, inset) + sizeof(Length),
    offsetof(Style, inset) + 2 * sizeof(Length),
    offsetof(Style, inset) + 3 * sizeof(Length),
    offsetof(Style, width),
    offsetof(Style, height),
    offsetof(Style, min_width),
    offsetof(Style, min_height),
    offsetof(Style, max_width),
    offsetof(Style, max_height),
};
static_assert(sizeof(Edges<Length>) == 4 * sizeof(Length));
static_assert(sizeof(Edges<float>) == 4 * sizeof(float));

struct FieldBytes {
  std::size_t offset;
  std::size_t size;
};
constexpr FieldBytes k_other_fields[] = {
    {offsetof(Style, display), sizeof(Display)},
    {offsetof(Style, position), sizeof(Position)},
    {offsetof(Style, flex_direction), sizeof(FlexDirection)},
    {offsetof(Style, flex_wrap), sizeof(FlexWrap)},
    {offsetof(Style, flex_grow), sizeof(float)},
    {offsetof(Style, flex_shrink), sizeof(float)},
    {offsetof(Style, align_items), sizeof(AlignItems)},
    {offsetof(Style, align_self), sizeof(AlignSelf)},
    {offsetof(Style, align_content), sizeof(AlignContent)},
    {offsetof(Style, justify_content), sizeof(JustifyContent)},
    {offsetof(Style, grid_columns), sizeof(std::uint16_t)},
    {offsetof(Style, overflow_x), sizeof(Overflow)},
    {offsetof(Style, overflow_y), sizeof(Overflow)},
    {offsetof(Style, border_widths), sizeof(Edges<float>)},
};

constexpr std::size_t k_style_words = (offsetof(Style, border_widths) + sizeof(Edges<float>) + 7) / 8;
static_assert(k_style_words * 8 <= sizeof(Style));

using StyleWords = std::array<std::uint64_t, k_style_words>;

constexpr StyleWords layout_field_mask() {
  StyleWords mask{};
  auto take = [&](std::size_t offset, std::size_t size) {
    for (std::size_t b = offset; b < offset + size; ++b) mask[b / 8] |= std::uint64_t{0xff} << (b % 8 * 8);
  };
  // A length is its kind and its value, not the padding between them.
  for (std::size_t l : k_length_fields) {
    take(l + offsetof(Length, kind), sizeof(Length::Kind));
    take(l + offsetof(Length, value), sizeof(float));
  }
  for (FieldBytes f : k_other_fields) take(f.offset, f.size);
  return mask;
}
constexpr StyleWords k_layout_field_mask = layout_field_mask();

}  // namespace

struct LayoutEngine::Impl {
  // A node's layout questions and answers, and its placement, are kept
  // apart from the node (see `answers`, `placements`): a node is read on
  // every visit, and with them inside, a tree of thousands of nodes no
  // longer fitted the processor's caches.
  struct Node {
    // Value-initialising a node would zero all of it before the member
    // initialisers run; the resolved box needs neither.
    Node() {}  // NOLINT
    const Style* style = nullptr;
    // An index into `measures`, for a measured leaf.
    std::uint32_t measure = k_no_measure;
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    bool uses_parent[2] = {false, false};
    // What the containing block's size feeds: padding (by its width, on
    // both axes), and the size, minimum or maximum along each axis.
    bool percent_padding = false;
    bool percent_size[2] = {false, false};
    // For this pass: the containing block's width is fixed before the
    // box's content is measured (see `settle`), so percentages of
    // it in the box's padding and margins resolve; and the box's own width
    // is fixed so, for its children.
    bool edges_resolve = false;
    bool width_fixed = false;
    // For this pass: the box's height is fixed before its content is laid
    // out, so a column wraps at it.
    bool height_fixed = false;
    // The subtree's width follows an offered width only through its
    // fit-content width: its measured leaves are content sized and it has
    // no pixel maximum width that content could wrap under.
    bool fits_content = true;
    // No column in the subtree could wrap: none has two items or more.
    bool wraps_nowhere = true;
    // The node is a column that wraps and has two items or more.
    bool may_wrap = false;
    // A measured leaf whose width follows its content (`MeasuredWidth::Content`),
    // and, once measured with no size known and the width open, what it
    // measured then: at least that width offered or given, it measures the
    // same, and its measure is not asked again.
    bool content_measure = false;
    bool widest_known = false;
    Size widest;
    // Something in the subtree reads what `settle` decides: a percentage in
    // a box's padding or margins, or a column that wraps. Elsewhere its
    // answers are the ones the node started with, so it does not go there.
    bool settle_reads = false;
    // For this pass: every in-flow child's subtree is `height_free`.
    bool items_free = true;
    // For this pass: no column in the subtree wraps at a height it is
    // given, so nothing in it reads the height it is given or offered
    // (measured leaves never do), and no box's width follows that height,
    // since only a wrapping column's width does.
    bool height_free = true;
    // Its layout at a given height reads that height through a percentage:
    // a gap, or an in-flow child's height, minimum, maximum or basis.
    bool reads_inner_height = false;
    // Where a width-only question goes while the containing block's width
    // is unknown: the node itself, or the first node down a chain of boxes
    // that add nothing to their only item's width then (see `adds_no_width`).
    LayoutId width_through = 0;
    // The resolved box of a node without percentages, which no containing
    // block changes.
    bool has_box = false;
    // For a node with percentages: `box` was resolved against `box_parent`
    // (on the axes it depends on), and is reused while the parent is the same.
    bool box_valid = false;
    Opt box_parent[2];
    Box box;
    // Every child takes part in the flex layout: none is hidden or placed
    // absolutely.
    bool all_in_flow = true;
    // The items this node's last size question of this pass (`kept_pass`)
    // collected and measured, in `kept[kept_slot]`.
    std::uint32_t kept_pass = 0;
    std::uint32_t kept_slot = 0;
    // The subtree's nodes are the ids from `first` to the node's own, and
    // every leaf in it has a content key: it can be compared with the frame
    // before's subtree at those ids.
    bool keyed = false;
    // Keyed, and the same as the frame before's subtree at its ids: the
    // same styles (as the layout reads them), children and content keys.
    bool same = false;
    LayoutId first = 0;
  };

  // What was asked for a node id in the frame before (and, once the node
  // with that id is requested, in this one): what the layout reads of the
  // style it was given, its leaf's content key and measure kind, and its
  // children.
  struct Requested {
    StyleWords style;
    std::uint64_t content_key;
    LayoutId first;
    std::uint32_t child_count;
    // 0 for a box; 1 + the `MeasuredWidth` of a measured leaf.
    std::uint8_t measured;
    // Every number of the style is one the layout computes with (see
    // `layout_is_finite`): the style is laid out as it was given.
    bool finite;
  };

  // How a node was last laid out, and what its layout read from outside
  // its subtree: the sizes and space it was given, its containing block,
  // and what `settle` decided for it (the rest of the subtree's decisions
  // follow from these and its styles). A node whose subtree is the same as
  // in the frame before (`Node::same`), laid out with all of them as then,
  // takes that frame's placements for its whole subtree.
  struct LastLayout {
    // The node was keyed (see `Node::keyed`); the rest holds only then.
    bool valid = false;
    Opt known[2];
    Opt parent[2];
    AvailableSpace avail[2];
    bool edges_resolve = false;
    bool width_fixed = false;
    bool height_fixed = false;
  };

  // A node's answers in the current pass. Most nodes are asked a few
  // questions a pass; the rest go to the pass's store. Sixteen inline made
  // a node nearly a kilobyte, and a tree of thousands of them missed the
  // processor's caches on every visit.
  struct Answers {
    // Value-initialising would zero the entries, which are written only
    // when used.
    Answers() {}  // NOLINT
    static constexpr std::uint8_t k_inline_entries = 4;
    CacheEntry cache[k_inline_entries];
    // The entries belong to the layout pass numbered `cache_pass`; from an
    // older pass none of them counts, which spares clearing them before
    // each pass, and keeps them for the next frame's nodes without work.
    std::uint32_t cache_pass = 0;
    std::uint8_t cache_len = 0;
    std::uint8_t next_cache = 0;
    // Further entries of this pass: 1 + the index of the newest in
    // `overflow`, or 0.
    std::uint16_t overflow_len = 0;
    std::uint32_t overflow_head = 0;
  };

  // Where a node was laid out: what the frame reads afterwards.
  struct Placement {
    Point location;
    Size size;
    Size content;
    bool is_root = false;
    bool hidden = false;
  };

  static constexpr LayoutId k_no_node = ~LayoutId{0};
  static constexpr std::uint32_t k_no_measure = ~std::uint32_t{0};
  std::uint32_t pass = 0;
  std::size_t visited = 0;
  LayoutId ignore_size_node = k_no_node;
  int ignore_size_axis = 0;
  // The offered heights over which the result being computed stays the
  // same, narrowed by every decision and every item's result that follows
  // the offered height; and the range of the last result `compute` or
  // `cached` returned, in terms of the height that call was offered.
  HeightRange heights_in_use;
  HeightRange last_heights;

  // Cache entries beyond a node's own, for the current pass, each with the
  // index (plus one) of the same node's next older entry: at most
  // `k_overflow_entries` a node and `k_overflow_total` in all (about 13 MiB).
  static constexpr std::uint16_t k_overflow_entries = 4000;
  static constexpr std::size_t k_overflow_total = std::size_t{1} << 18;
  std::vector<CacheEntry> overflow;
  std::vector<std::uint32_t> overflow_next;

  std::vector<Node> nodes;
  // One per node, by its id. The answers only grow: stale ones belong to
  // an older pass.
  std::vector<Answers> answers;
  std::vector<Placement> placements;
  // One per node, by its id, and the frame before's (with its placements).
  std::vector<LastLayout> laid_out;
  std::vector<LastLayout> last_laid_out;
  std::vector<Placement> last_placements;
  // By node id, the frame before's; overwritten as the nodes of a frame are
  // requested.
  std::vector<Requested> requested;

  // A node of either kind: `measured` as in `Requested`.
  LayoutId add_node(const Style& given, std::span<const LayoutId> children, std::uint64_t content_key,
                    std::uint8_t measured);
  // The record of node `id`, its style brought up to `given`'s; `same` tells
  // whether the style was as in the frame before.
  Requested& record_style(LayoutId id, const Style& given, bool& same);
  // Finite copies of the styles that came with a number the layout cannot
  // compute with; the nodes point here instead (a deque keeps them in place).
  std::deque<Style> finite_styles;
  std::vector<MeasureFn> measures;
  std::vector<LayoutId> children;
  std::vector<LayoutId> parents;

  struct Item {
    // Members are set as the algorithm reaches them; zeroing the whole item
    // first would be wasted work for every child of every pass.
    Item() {}  // NOLINT: deliberately leaves members uninitialised
    LayoutId id;
    const Style* s;
    Box box;
    float margin[2][2];
    bool margin_auto[2][2];
    float basis;
    float hypo_main;
    float target_main;
    float hypo_cross;
    float target_cross;
    float min_main;
    float max_main;
    float violation;
    bool frozen;
    bool stretch;
    bool basis_from_content;
    // `hypo_cross` was measured at `target_main` (not taken from the
    // item's own size or the line it is stretched across).
    bool cross_measured;
    // The item was laid out while its base size was found (see
    // `lays_out_early`), at `laid_out_size`.
    bool laid_out;
    Size laid_out_size;
    Point pos;

    float margins(int axis) const { return margin[axis][0] + margin[axis][1]; }
  };

  struct Line {
    std::uint32_t begin;
    std::uint32_t end;
    float cross = 0;
    float offset = 0;
  };

  struct Scratch {
    std::vector<Item> items;
    std::vector<LayoutId> absolutes;
    std::vector<Line> lines;
  };
  std::deque<Scratch> scratch;
  std::size_t depth = 0;

  // A container's items as a size question of this pass left them, with
  // the content box's size that their collection read. A container is
  // asked for its size as an item of its parent, then laid out at the size
  // it answered: the layout takes the items again where nothing they read
  // differs, rather than asking every child the same questions twice.
  struct KeptItems {
    Opt inner[2];
    AvailableSpace inner_available_height;
    std::uint32_t begin;
    std::uint32_t count;
  };
  std::vector<KeptItems> kept;
  std::vector<Item> kept_items;

  const Box& box_of(LayoutId id, const Opt parent[2]) {
    Node& n = nodes[id];
    if (n.has_box) return n.box;
    if (n.box_valid && (!n.uses_parent[0] || n.box_parent[0] == parent[0]) &&
        (!n.uses_parent[1] || n.box_parent[1] == parent[1])) {
      return n.box;
    }
    n.box = resolve_box(*n.style, parent, n.edges_resolve);
    n.has_box = !n.uses_parent[0] && !n.uses_parent[1];
    n.box_valid = true;
    n.box_parent[0] = parent[0];
    n.box_parent[1] = parent[1];
    return n.box;
  }

  std::span<const LayoutId> kids(const Node& n) const { return {children.data() + n.first_child, n.child_count}; }

  static float key(Opt v) { return v ? *v : -1.0f; }
  // The key of a given height that a width-only entry does not depend on.
  static constexpr float k_any_height = -3.0f;

  // The containing block's size along `axis` as a cache key, or -2 where
  // the result cannot depend on it: a node without percentages there, or
  // one whose size along that axis is given (a given size is not clamped),
  // unless its padding is a percentage of the width.
  static float parent_key(const Node& node, int axis, const Opt known[2], const Opt parent[2]) {
    const bool used =
        (axis == 0 && node.percent_padding && node.edges_resolve) || (node.percent_size[axis] && !known[axis]);
    return used ? key(parent[axis]) : -2.0f;
  }

  template <Mode mode>
  Size compute(LayoutId id, const Opt known_in[2], const Opt parent[2], const AvailableSpace avail[2]) {
    Node& node = nodes[id];
    if (mode == Mode::ComputeWidth && node.width_through != id && !known_in[0] && !parent[0]) {
      // The boxes between answer as the node they lead to does, at the same
      // offer. Going straight there keeps a chain's width questions from
      // walking the whole chain once for every width an ancestor offers.
      const Opt unknown[2];
      const AvailableSpace offer[2] = {avail[0], AvailableSpace::max_content()};
      const Size size = compute<Mode::ComputeWidth>(node.width_through, unknown, unknown, offer);
      last_heights = {};
      return size;
    }
    last_heights = {};
    if (mode != Mode::PerformLayout && node.has_box) {
      // A node whose size is fixed on both axes needs no layout to answer.
      const Box& b = node.box;
      Opt w = known_in[0] ? known_in[0] : b.size[0];
      Opt h = known_in[1] ? known_in[1] : b.size[1];
      if (w && h) return {*w, *h};
    }
    // The containing block's size matters only to a node with percentages
    // of its own; leaving it out of the key otherwise lets passes whose
    // parents differ only in that share results.
    if (mode == Mode::PerformLayout) {
      if (node.same && take_last_layout(id, known_in, parent, avail)) return placements[id].size;
      Placement& placed = placements[id];
      placed.hidden = false;
      Size size;
      if (node.child_count == 0 && known_in[0] && known_in[1]) {
        // A leaf given both sizes takes them as they are: nothing to measure.
        size = {*known_in[0], *known_in[1]};
        placed.size = size;
        placed.content = size;
      } else {
        size = compute_uncached<mode>(id, known_in, parent, avail);
      }
      remember_layout(id, known_in, parent, avail);
      return size;
    }
    if (node.content_measure && id != ignore_size_node) {
      // A content-sized leaf answers from what it measured with its width
      // open without looking the answer up, and it keeps that measurement
      // for every later question: each box around it asks it in turn.
      const Box& box = box_of(id, parent);
      const Opt known[2] = {known_in[0] ? known_in[0] : box.size[0], known_in[1] ? known_in[1] : box.size[1]};
      if (!known[1]) {
        if (mode == Mode::ComputeWidth && known[0]) return {*known[0], 0};
        const Opt width = sub(known[0], box.pb[0]);
        const AvailableSpace offer = known[0] ? AvailableSpace::definite(*width) : content_offer(avail[0], box, 0);
        if (answers_from_widest(node, width, {}, offer)) return leaf_size<mode>(id, box, known, avail);
        if (!node.widest_known && !known[0] && offer.kind == AvailableSpace::Kind::MaxContent) {
          return compute_uncached<mode>(id, known_in, parent, avail);
        }
      }
    }
    if (!known_in[0] && avail[0].is_definite() && node.fits_content) {
      // A content-sized subtree (`MeasuredWidth::Content` leaves) offered a
      // width takes its fit-content width, as CSS's fit-content does:
      // its max-content width where the offer allows that, else the offer,
      // but never less than its min-content width. Both come from offers
      // that do not follow the ancestors' widths, so nested boxes share
      // them, rather than laying out their subtrees again for every width
      // an ancestor offers.
      // Every answer below is offered the same height, so the result holds
      // for the heights all of them hold for.
      const AvailableSpace wide[2] = {AvailableSpace::max_content(), avail[1]};
      const Size widest = compute<mode>(id, known_in, parent, wide);
      if (widest.width <= avail[0].value) return widest;
      HeightRange heights = last_heights;
      const AvailableSpace narrow[2] = {AvailableSpace::min_content(), avail[1]};
      const float width = std::max(avail[0].value, compute<Mode::ComputeWidth>(id, known_in, parent, narrow).width);
      heights.narrow(last_heights);
      if (mode == Mode::ComputeWidth) {
        last_heights = heights;
        return {width, 0};
      }
      const Opt at_width[2] = {width, known_in[1]};
      const Size size = compute<mode>(id, at_width, parent, avail);
      last_heights.narrow(heights);
      return size;
    }
    return cached(id, known_in, parent, avail, 0, mode == Mode::ComputeWidth,
                  [&] { return compute_uncached<mode>(id, known_in, parent, avail); });
  }

  void remember_layout(LayoutId id, const Opt known[2], const Opt parent[2], const AvailableSpace avail[2]) {
    const Node& node = nodes[id];
    LastLayout& last = laid_out[id];
    last.valid = node.keyed;
    if (!node.keyed) return;
    for (int axis = 0; axis < 2; ++axis) {
      last.known[axis] = known[axis];
      last.parent[axis] = parent[axis];
      last.avail[axis] = avail[axis];
    }
    last.edges_resolve = node.edges_resolve;
    last.width_fixed = node.width_fixed;
    last.height_fixed = node.height_fixed;
  }

  // Takes the frame before's layout of the node's subtree where the node
  // was laid out then as it is asked now (see `LastLayout`).
  bool take_last_layout(LayoutId id, const Opt known[2], const Opt parent[2], const AvailableSpace avail[2]) {
    if (id >= last_laid_out.size()) return false;
    const Node& node = nodes[id];
    const LastLayout& last = last_laid_out[id];
    if (!last.valid || last.edges_resolve != node.edges_resolve || last.width_fixed != node.width_fixed ||
        last.height_fixed != node.height_fixed) {
      return false;
    }
    for (int axis = 0; axis < 2; ++axis) {
      if (!same_bits(last.known[axis], known[axis]) || !same_bits(last.parent[axis], parent[axis]) ||
          !same_bits(last.avail[axis], avail[axis])) {
        return false;
      }
    }
    std::copy(last_placements.begin() + node.first, last_placements.begin() + id + 1, placements.begin() + node.first);
    // A node is a root only while a layout of this frame made it one.
    for (LayoutId i = node.first; i <= id; ++i) placements[i].is_root = false;
    // The subtree's own records come along, so that a part of it can take
    // its layout in the next frame in turn.
    std::copy(last_laid_out.begin() + node.first, last_laid_out.begin() + id + 1, laid_out.begin() + node.first);
    return true;
  }

  // Whether a content-sized leaf, given or offered these content widths,
  // answers with what it measured with its width open.
  static bool answers_from_widest(const Node& leaf, Opt width, Opt height, AvailableSpace offer) {
    if (!leaf.widest_known || height) return false;
    if (width) return *width >= leaf.widest.width;
    return offer.kind == AvailableSpace::Kind::MaxContent || (offer.is_definite() && offer.value >= leaf.widest.width);
  }

  // The node's entry for these inputs, or `run()`'s result, remembered.
  // `ignored` tells apart results computed without the node's own size.
  template <typename F>
  Size cached(LayoutId id, const Opt known_in[2], const Opt parent[2], const AvailableSpace avail[2],
              std::uint8_t ignored, bool width_only, F&& run) {
    Node& node = nodes[id];
    CacheEntry probe{{key(known_in[0]), key(known_in[1])},
                     {parent_key(node, 0, known_in, parent), parent_key(node, 1, known_in, parent)},
                     {avail[0].value, avail[1].value},
                     {avail[0].kind, avail[1].kind},
                     ignored,
                     width_only,
                     false,
                     {0, 0},
                     {}};
    if (probe.avail_kind[1] == AvailableSpace::Kind::Definite) {
      // A height offered but not given changes no layout: columns wrap only
      // at a fixed height (see `settle`), and measured content never
      // follows the height offered. Offers that differ only in it share
      // their answers.
      probe.avail_value[1] = 0;
      probe.avail_kind[1] = AvailableSpace::Kind::MaxContent;
    }
    if (node.height_free) {
      // The offered height cannot change the result, so offers that differ
      // only in it share one entry: the passes of a column offer its items
      // a new height each, and every item's subtree was laid out again for
      // each of them, which multiplied the work with every nested column.
      probe.avail_value[1] = 0;
      probe.avail_kind[1] = AvailableSpace::Kind::MaxContent;
      if (width_only) {
        // Nor does the given height change the width: a column asks for its
        // items' widths at their final heights after measuring them without.
        probe.known[1] = k_any_height;
        probe.parent[1] = -2.0f;
      }
    }
    Answers& known_answers = answers[id];
    if (known_answers.cache_pass != pass) {
      known_answers.cache_pass = pass;
      known_answers.cache_len = 0;
      known_answers.next_cache = 0;
      known_answers.overflow_len = 0;
      known_answers.overflow_head = 0;
    }
    // A given height makes the offered one irrelevant: the layout reads the
    // given one. Such a result's height is the given one, and the rest of
    // it stays the same over a range of given heights as it does over a
    // range of offered ones: a column asks its items' widths at the heights
    // it has just found for them, which differ from pass to pass.
    probe.height_given = known_in[1] && probe.known[1] != k_any_height;
    if (probe.height_given) {
      probe.avail_value[1] = 0;
      probe.avail_kind[1] = AvailableSpace::Kind::MaxContent;
    }
    const bool height_input = probe.height_given || probe.avail_kind[1] == AvailableSpace::Kind::Definite;
    const float input = probe.height_given ? probe.known[1] : probe.avail_value[1];
    // Only a definite height is compared with a range; an entry holds for
    // its own height alone until its layout has said more. A subtree that
    // reads no height keeps its width at every height it is given.
    probe.heights = node.height_free && probe.height_given ? HeightRange{} : HeightRange{input, input};
    if (const CacheEntry* c = find_entry(known_answers, probe)) {
      last_heights = node.height_free ? HeightRange{} : c->heights;
      return {c->result[0], c->height_given && !c->width_only ? input : c->result[1]};
    }
    const HeightRange outer = heights_in_use;
    heights_in_use = {};
    Size result = run();
    if (height_input && !node.height_free) {
      probe.heights = heights_in_use;
      // Inputs are finite where they enter, but a deep chain of huge
      // percentages can still overflow; a height that is not a number is
      // then held by no range, which only costs its entry's reuse.
      VESKA_VERIFY(probe.heights.holds(input) || !std::isfinite(input));
    }
    // A box given less height than its padding and border is that tall,
    // not as tall as given: its result holds for that height alone.
    if (probe.height_given && !width_only && result.height != input) probe.heights = {input, input};
    heights_in_use = outer;
    last_heights = nodes[id].height_free ? HeightRange{} : probe.heights;
    probe.result[0] = result.width;
    probe.result[1] = result.height;
    if (height_input && !node.height_free && merge_entry(known_answers, probe)) {
      last_heights = probe.heights;
      return result;
    }
    store_entry(known_answers, probe);
    return result;
  }

  // Joins `entry` with the node's entries for the same question whose
  // heights touch its own and whose answer is the same: the answer holds on
  // each range, so it holds on their union. A result's range ends wherever
  // anything in its layout changes, also where its answer does not, and
  // its callers' ranges end there too; joined, a caller that offers a
  // height in a neighbouring range finds the answer instead of laying the
  // subtree out again. Widens `entry.heights` and the joined entries'
  // ranges to the union; false when none touches.
  bool merge_entry(Answers& n, CacheEntry& entry) {
    bool found = false;
    auto join = [&](const CacheEntry& e) {
      if (!same_question(e, entry) || !same_answer(e, entry) || !touches(e.heights, entry.heights)) return;
      entry.heights.lo = std::min(entry.heights.lo, e.heights.lo);
      entry.heights.hi = std::max(entry.heights.hi, e.heights.hi);
      found = true;
    };
    // A union can reach entries that touched neither part alone.
    HeightRange before;
    for (int round = 0; round < 4; ++round) {
      before = entry.heights;
      for (std::uint8_t i = 0; i < n.cache_len; ++i) join(n.cache[i]);
      for (std::uint32_t i = n.overflow_head; i != 0; i = overflow_next[i - 1]) join(overflow[i - 1]);
      if (entry.heights.lo == before.lo && entry.heights.hi == before.hi) break;
    }
    if (!found) return false;
    // Every part answers for the whole union from now on.
    auto widen = [&](CacheEntry& e) {
      if (same_question(e, entry) && same_answer(e, entry) && touches(e.heights, entry.heights)) e.heights = entry.heights;
    };
    for (std::uint8_t i = 0; i < n.cache_len; ++i) widen(n.cache[i]);
    for (std::uint32_t i = n.overflow_head; i != 0; i = overflow_next[i - 1]) widen(overflow[i - 1]);
    return true;
  }

  // The same question but for the height: every input `matches` compares
  // apart from the height is equal.
  static bool same_question(const CacheEntry& a, const CacheEntry& b) {
    if (a.ignored != b.ignored || a.width_only != b.width_only || a.height_given != b.height_given ||
        a.known[0] != b.known[0] || a.parent[0] != b.parent[0] || a.parent[1] != b.parent[1] ||
        a.avail_kind[0] != b.avail_kind[0] || a.avail_value[0] != b.avail_value[0]) {
      return false;
    }
    return a.height_given || (a.known[1] == b.known[1] && a.avail_kind[1] == b.avail_kind[1]);
  }

  // The same answer at every height of both ranges: a width-only answer is
  // its width (its height is read by no caller, and a found entry already
  // answers with the height it was computed at); a size at a given height
  // is its width, the height being the one given, unless the box was
  // taller than given (then its range is that height alone, and it is not
  // joined).
  static bool same_answer(const CacheEntry& a, const CacheEntry& b) {
    if (a.result[0] != b.result[0]) return false;
    if (a.width_only) return true;
    if (a.height_given) return a.heights.holds(a.result[1]) && b.heights.holds(b.result[1]);
    return a.result[1] == b.result[1];
  }

  // Two ranges of heights without a height between them that neither holds.
  static bool touches(HeightRange a, HeightRange b) {
    return b.lo <= std::nextafter(a.hi, k_inf) && a.lo <= std::nextafter(b.hi, k_inf);
  }

  const CacheEntry* find_entry(const Answers& node, const CacheEntry& probe) const {
    for (std::uint8_t i = 0; i < node.cache_len; ++i) {
      if (node.cache[i].matches(probe)) return &node.cache[i];
    }
    for (std::uint32_t i = node.overflow_head; i != 0; i = overflow_next[i - 1]) {
      if (overflow[i - 1].matches(probe)) return &overflow[i - 1];
    }
    return nullptr;
  }

  // Keeps an entry for the rest of the pass. Evicting one made a node that
  // is asked more questions than it has room for lay out its whole subtree
  // again for a question it had answered, and the subtree's nodes, asked
  // again in turn, evicted theirs: the work multiplied with every level.
  // Past a fixed number per node or in all, the oldest inline entry makes
  // room.
  void store_entry(Answers& n, const CacheEntry& entry) {
    if (n.cache_len < Answers::k_inline_entries) {
      n.cache[n.cache_len++] = entry;
      return;
    }
    if (n.overflow_len < k_overflow_entries && overflow.size() < k_overflow_total) {
      overflow.push_back(entry);
      overflow_next.push_back(n.overflow_head);
      n.overflow_head = static_cast<std::uint32_t>(overflow.size());
      ++n.overflow_len;
      return;
    }
    n.cache[n.next_cache] = entry;
    n.next_cache = static_cast<std::uint8_t>((n.next_cache + 1) % Answers::k_inline_entries);
  }

  // The space a box whose size is not known offers its content on `axis`:
  // what it is offered, less its padding and border; a width offered is
  // first held within the box's own minimum and maximum width. The box ends
  // up within them, so its content is measured at the width it is then laid
  // out at: a text measured at a wider offer answered one row where it
  // wraps to two.
  static AvailableSpace content_offer(AvailableSpace offered, const Box& box, int axis) {
    if (axis == 0 && offered.is_definite()) {
      offered = AvailableSpace::definite(clamp_opt(offered.value, box.min[0], box.max[0]));
    }
    return shrink_space(offered, box.pb[axis]);
  }

  // A leaf's size: measured, or its padding and border, where not known.
  template <Mode mode>
  Size leaf_size(LayoutId id, const Box& box, const Opt known[2], const AvailableSpace avail[2]) {
    const Node& node = nodes[id];
    float out[2];
    if (node.measure != k_no_measure && !(known[0] && known[1])) {
      KnownSize k{sub(known[0], box.pb[0]), sub(known[1], box.pb[1])};
      AvailableSize av{known[0] ? AvailableSpace::definite(*k.width) : content_offer(avail[0], box, 0),
                       known[1] ? AvailableSpace::definite(*k.height) : content_offer(avail[1], box, 1)};
      Size m;
      if (answers_from_widest(node, k.width, k.height, av.width)) {
        // A stretched text is given its column's width after its
        // max-content width was measured: shaping it again at the wider
        // width cost every such text a second measure every frame.
        m = {k.width ? *k.width : node.widest.width, node.widest.height};
      } else {
        m = finite_measurement(measures[node.measure](k, av));
        if (node.content_measure && !k.width && !k.height && av.width.kind == AvailableSpace::Kind::MaxContent) {
          Node& leaf = nodes[id];
          leaf.widest = m;
          leaf.widest_known = true;
        }
      }
      float measured[2] = {m.width, m.height};
      for (int a = 0; a < 2; ++a) {
        out[a] = known[a] ? *known[a] : std::max(clamp_opt(measured[a] + box.pb[a], box.min[a], box.max[a]), box.pb[a]);
      }
    } else {
      for (int a = 0; a < 2; ++a) {
        out[a] = known[a] ? *known[a] : std::max(clamp_opt(box.pb[a], box.min[a], box.max[a]), box.pb[a]);
      }
    }
    Size size{out[0], out[1]};
    if (mode == Mode::PerformLayout) {
      Placement& placed = placements[id];
      placed.size = size;
      placed.content = size;
    }
    return size;
  }

  template <Mode mode>
  Size compute_uncached(LayoutId id, const Opt known_in[2], const Opt parent[2], const AvailableSpace avail[2]) {
    ++visited;
    const Node& node = nodes[id];
    const Style& s = *node.style;
    // The node's own resolved box is used in place (nothing below resolves
    // this node's box again), unless its specified size is to be ignored.
    const Box* resolved = &box_of(id, parent);
    Box without_size;
    if (id == ignore_size_node) {
      without_size = *resolved;
      without_size.size[ignore_size_axis].reset();
      resolved = &without_size;
    }
    const Box& box = *resolved;
    Opt known[2] = {known_in[0] ? known_in[0] : box.size[0], known_in[1] ? known_in[1] : box.size[1]};

    if (mode == Mode::ComputeSize && known[0] && known[1]) return {*known[0], *known[1]};
    if (mode == Mode::ComputeWidth && known[0]) return {*known[0], 0};

    if (node.child_count == 0) return leaf_size<mode>(id, box, known, avail);
    // The main axis is a template argument, so every axis index below is a
    // constant and the per-axis pairs live in registers.
    // The height the layout follows: the one given by the caller. No
    // layout reads a height merely offered (see `cached`).
    const Opt height_input = known_in[1];
    if (s.display == Display::Grid) return grid<mode>(id, s, box, known, avail, height_input);
    return s.is_row() ? flex<0, mode>(id, s, box, known, avail, height_input)
                      : flex<1, mode>(id, s, box, known, avail, height_input);
  }

  // What the steps of one container's flex layout share.
  struct Container {
    LayoutId id;
    const Style* style;
    const Box* box;
    // The content box's size where known, and the space it is offered.
    Opt inner[2];
    AvailableSpace inner_available[2];
    float main_gap;
    float cross_gap;
    // The inner height follows the height the container is given
    // (`given_height`): what depends on it narrows `heights_in_use`.
    bool height_follows_given;
    float given_height;
    std::vector<Item>* items;
    std::vector<LayoutId>* absolutes;
    std::vector<Line>* lines;
  };

  // The space offered across the main axis while an item is measured. A
  // box's width, or its height at a known width, does not depend on the
  // height it is offered, so vertical space is left open (max-content) and
  // measurements in different passes share their cache entries; only a
  // column that wraps reads a min-content height.
  static AvailableSpace cross_space(const Item& it, int C, const AvailableSpace inner_avail[2]) {
    const Style& s = *it.s;
    if (C == 1) {
      return wraps_column(s) && inner_avail[1].kind == AvailableSpace::Kind::MinContent ? inner_avail[1]
                                                                                    : AvailableSpace::max_content();
    }
    return shrink_space(inner_avail[C], it.margins(C));
  }

  static bool wraps_column(const Style& s) { return !s.is_row() && s.flex_wrap == FlexWrap::Wrap; }

  // Narrows `heights_in_use` to the container's offered heights at which an
  // item offered the inner height less `margins` keeps its last result.
  void follow_item_heights(const Container& container, float margins) {
    if (!container.height_follows_given) return;
    const float pb = container.box->pb[1];
    heights_in_use.narrow(pull_back(last_heights, container.given_height, pb + margins, [=](float v) {
      return std::max(0.0f, std::max(0.0f, v - pb) - margins);
    }));
  }

  // Narrows `heights_in_use` to the container's given heights at which a
  // line of its items keeps their sizes as the flexible lengths resolve
  // them: growing without a grow factor, or shrinking without a shrink
  // factor, each item keeps its hypothetical size.
  void follow_free_space(const Container& container, const Line& line, float inner_main) {
    const std::vector<Item>& items = *container.items;
    const std::uint32_t count = line.end - line.begin;
    float used = container.main_gap * static_cast<float>(count > 0 ? count - 1 : 0);
    bool grows = false;
    bool shrinks = false;
    for (std::uint32_t i = line.begin; i < line.end; ++i) {
      used += items[i].hypo_main + items[i].margins(1);
      grows = grows || items[i].s->flex_grow != 0;
      shrinks = shrinks || items[i].s->flex_shrink != 0;
    }
    HeightRange inner;
    if (grows && shrinks) {
      inner = {inner_main, inner_main};
    } else if (grows) {
      inner.hi = used;
    } else if (shrinks) {
      inner.lo = used;
    }
    if (!inner.holds(inner_main)) inner = {inner_main, inner_main};
    const float pb = container.box->pb[1];
    heights_in_use.narrow(pull_back(inner, container.given_height, pb,
                                    [=](float v) { return std::max(0.0f, v - pb); }));
  }

  static AlignSelf align_of(const Style& container, const Style& item) {
    if (item.align_self != AlignSelf::Auto) return item.align_self;
    switch (container.align_items) {
      case AlignItems::Start: return AlignSelf::Start;
      case AlignItems::End: return AlignSelf::End;
      case AlignItems::Center: return AlignSelf::Center;
      case AlignItems::Stretch: break;
    }
    return AlignSelf::Stretch;
  }

  // The item's smallest main size when it shrinks: its min-content size
  // unless a minimum is given or it clips its overflow.
  template <int M>
  float automatic_min_main(Item& it, const Container& container) {
    constexpr int C = 1 - M;
    const Opt* inner = container.inner;
    const AvailableSpace* inner_avail = container.inner_available;
    if (it.box.min[M]) return std::max(*it.box.min[M], it.box.pb[M]);
    Overflow ov = M == 0 ? it.s->overflow_x : it.s->overflow_y;
    if (ov != Overflow::Visible) return it.box.pb[M];
    Opt k[2];
    k[C] = it.box.size[C];
    AvailableSpace av[2];
    av[M] = AvailableSpace::min_content();
    av[C] = cross_space(it, C, inner_avail);
    // A box's height at a given width does not depend on the height it is
    // offered (unless it wraps columns), so a vertical item whose base size
    // came from its content has that content height as its minimum too.
    const Style& is = *it.s;
    bool column_wrap = !is.is_row() && is.flex_wrap == FlexWrap::Wrap;
    if (M == 1 && it.basis_from_content && !column_wrap && (it.stretch || it.box.size[C])) {
      return std::max(clamp_opt(it.basis, std::nullopt, it.box.max[M]), it.box.pb[M]);
    }
    // The content's own minimum, ignoring the item's specified main size,
    // which is weighed separately below. Such a result is cached apart from
    // the node's size: recomputing it on every call re-laid the whole
    // subtree once per level, doubling the time with each nested box. An
    // item without a main size of its own has nothing to ignore: its
    // minimum is its plain answer at the same offer and shares that entry,
    // so a node is not laid out twice for one question.
    const std::uint8_t ignored = it.box.size[M] ? static_cast<std::uint8_t>(1 + M) : 0;
    Size sz = cached(it.id, k, inner, av, ignored, M == 0, [&] {
      const LayoutId outer_node = ignore_size_node;
      const int outer_axis = ignore_size_axis;
      ignore_size_node = it.id;
      ignore_size_axis = M;
      Size r = M == 0 ? compute_uncached<Mode::ComputeWidth>(it.id, k, inner, av)
                      : compute_uncached<Mode::ComputeSize>(it.id, k, inner, av);
      ignore_size_node = outer_node;
      ignore_size_axis = outer_axis;
      return r;
    });
    if (C == 1 && wraps_column(*it.s)) follow_item_heights(container, it.margins(C));
    float v = M == 0 ? sz.width : sz.height;
    if (it.box.size[M]) v = std::min(v, *it.box.size[M]);
    return std::max(clamp_opt(v, std::nullopt, it.box.max[M]), it.box.pb[M]);
  }


  // Lays out a flex container: its items and their base sizes, the lines
  // they break into, the container's main size, the items' flexible main
  // sizes, the cross sizes, then (when laying out) alignment and the items'
  // own layouts.
  template <int M, Mode mode>
  Size flex(LayoutId id, const Style& style, const Box& box, const Opt known[2], const AvailableSpace available[2],
            Opt height_input) {
    constexpr int C = 1 - M;
    Container container{id, &style, &box, {}, {}, 0, 0, false, 0, nullptr, nullptr, nullptr};
    container.height_follows_given = static_cast<bool>(height_input);
    container.given_height = height_input.value_or(0);
    if (height_input && known[1] && nodes[id].reads_inner_height) {
      // Percentages of the inner height: the result holds for this height alone.
      heights_in_use.narrow({*height_input, *height_input});
    }
    for (int axis = 0; axis < 2; ++axis) {
      container.inner[axis] = sub(known[axis], box.pb[axis]);
      container.inner_available[axis] = container.inner[axis] ? AvailableSpace::definite(*container.inner[axis])
                                                              : content_offer(available[axis], box, axis);
    }
    container.main_gap = (M == 0 ? style.column_gap : style.row_gap).resolve(container.inner[M]).value_or(0);
    container.cross_gap = (M == 0 ? style.row_gap : style.column_gap).resolve(container.inner[C]).value_or(0);
    if (mode == Mode::ComputeWidth && M == 1 && nodes[id].items_free && one_line(container)) {
      return {column_width(container), 0};
    }

    // Scratch lists come from a per-depth pool, so a frame allocates them
    // once rather than on every call.
    if (depth == scratch.size()) scratch.emplace_back();
    Scratch& lists = scratch[depth++];
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth};
    container.items = &lists.items;
    container.absolutes = &lists.absolutes;
    container.lines = &lists.lines;

    // An index into `kept_items`, or `k_none_kept` (an index, as the
    // questions below keep items of their own and move the vector).
    const std::uint32_t kept_before = mode == Mode::PerformLayout ? kept_for(container) : k_none_kept;
    if (kept_before != k_none_kept) {
      take_kept_items<M>(container, kept_before);
    } else {
      collect_items<M, mode>(container);
    }
    break_into_lines<M>(container);
    const float inner_main = container_main_size<M>(container);
    // A row's width is its main size: its items' heights are not needed.
    if (mode == Mode::ComputeWidth && M == 0) return {inner_main + box.pb[0], 0};
    if (M == 1 && known[1] && container.height_follows_given) {
      for (const Line& line : lists.lines) follow_free_space(container, line, inner_main);
    }
    for (const Line& line : lists.lines) {
      resolve_flexible_lengths<M>(lists.items, line, inner_main, container);
    }
    hypothetical_cross_sizes<M>(container, inner_main, kept_before);
    const float inner_cross = cross_sizes<M>(container);
    const Size own = M == 0 ? Size{inner_main + box.pb[0], inner_cross + box.pb[1]}
                            : Size{inner_cross + box.pb[0], inner_main + box.pb[1]};
    if (mode != Mode::PerformLayout) {
      keep_items(container);
      return own;
    }

    align_lines<M>(container, inner_cross);
    for (const Line& line : lists.lines) align_items<M>(container, line, inner_main);
    lay_out_items<M>(container, inner_main, inner_cross, own);
    return own;
  }

  // An item's width in a grid whose column width is not yet known, at
  // `offer` for each column, with its margins.
  float grid_item_width(const Item& item, const Opt inner[2], AvailableSpace offer) {
    float width = 0;
    if (item.box.size[0]) {
      width = *item.box.size[0];
    } else {
      const Opt unknown[2];
      const AvailableSpace available[2] = {shrink_space(offer, item.margins(0)), AvailableSpace::max_content()};
      width = compute<Mode::ComputeWidth>(item.id, unknown, inner, available).width;
    }
    return std::max(clamp_opt(width, item.box.min[0], item.box.max[0]), item.box.pb[0]) + item.margins(0);
  }

  // A grid of equal columns: the in-flow children fill its cells in row
  // order, each row as tall as its tallest item. Without a width of its
  // own its columns are as wide as its widest item (the widest at its
  // max-content width where the space offered allows that, else the
  // offer's share, but at least its widest min-content width), so every
  // column holds every item. Auto margins count as zero.
  template <Mode mode>
  Size grid(LayoutId id, const Style& style, const Box& box, const Opt known[2], const AvailableSpace available[2],
            Opt height_input) {
    if (height_input && known[1] && nodes[id].reads_inner_height) {
      // Percentages of the inner height: the result holds for this height alone.
      heights_in_use.narrow({*height_input, *height_input});
    }
    Opt inner[2];
    AvailableSpace inner_available[2];
    for (int axis = 0; axis < 2; ++axis) {
      inner[axis] = sub(known[axis], box.pb[axis]);
      inner_available[axis] =
          inner[axis] ? AvailableSpace::definite(*inner[axis]) : shrink_space(available[axis], box.pb[axis]);
    }
    const std::uint32_t columns = std::max<std::uint32_t>(1, style.grid_columns);
    const float column_gap = style.column_gap.resolve(inner[0]).value_or(0);
    const float row_gap = style.row_gap.resolve(inner[1]).value_or(0);
    const float gaps = column_gap * static_cast<float>(columns - 1);
    auto share = [&](float inner_width) { return std::max(0.0f, (inner_width - gaps) / static_cast<float>(columns)); };

    if (depth == scratch.size()) scratch.emplace_back();
    Scratch& lists = scratch[depth++];
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth};
    std::vector<Item>& items = lists.items;
    std::vector<Line>& rows = lists.lines;
    items.clear();
    rows.clear();
    lists.absolutes.clear();
    for (LayoutId child : kids(nodes[id])) {
      const Style& child_style = *nodes[child].style;
      if (child_style.display == Display::None) {
        if (mode == Mode::PerformLayout) hide(child);
        continue;
      }
      if (child_style.position == Position::Absolute) {
        lists.absolutes.push_back(child);
        continue;
      }
      Item& item = items.emplace_back();
      item.id = child;
      item.s = &child_style;
      item.box = box_of(child, inner);
      const Opt edge_base = nodes[child].edges_resolve ? inner[0] : Opt{};
      for (int axis = 0; axis < 2; ++axis) {
        item.margin[axis][0] = start_edge(child_style.margin, axis).resolve(edge_base).value_or(0);
        item.margin[axis][1] = end_edge(child_style.margin, axis).resolve(edge_base).value_or(0);
      }
    }

    float inner_width = 0;
    if (inner[0]) {
      inner_width = *inner[0];
    } else {
      auto widest = [&](AvailableSpace offer) {
        float w = 0;
        for (const Item& item : items) w = std::max(w, grid_item_width(item, inner, offer));
        return w;
      };
      float column = 0;
      if (inner_available[0].is_definite()) {
        const float offered = share(inner_available[0].value);
        column = widest(AvailableSpace::max_content());
        if (column > offered) column = std::max(offered, widest(AvailableSpace::min_content()));
      } else {
        column = widest(inner_available[0]);
      }
      inner_width = std::max(
          0.0f, clamp_opt(column * static_cast<float>(columns) + gaps + box.pb[0], box.min[0], box.max[0]) - box.pb[0]);
    }
    if (mode == Mode::ComputeWidth) return {inner_width + box.pb[0], 0};
    const float column = share(inner_width);

    // Each item's width in its column and its height at that width.
    const Opt inner_for_items[2] = {inner_width, inner[1]};
    for (Item& item : items) {
      item.target_main = item.box.size[0]
                             ? *item.box.size[0]
                             : std::max(clamp_opt(column - item.margins(0), item.box.min[0], item.box.max[0]),
                                        item.box.pb[0]);
      if (item.box.size[1]) {
        item.hypo_cross = *item.box.size[1];
      } else {
        const Opt at_width[2] = {item.target_main, {}};
        const AvailableSpace offer[2] = {AvailableSpace::definite(item.target_main), AvailableSpace::max_content()};
        item.hypo_cross = compute<Mode::ComputeSize>(item.id, at_width, inner_for_items, offer).height;
      }
    }
    float rows_total = 0;
    for (std::uint32_t begin = 0; begin < items.size(); begin += columns) {
      Line& row = rows.emplace_back();
      row.begin = begin;
      row.end = std::min<std::uint32_t>(begin + columns, static_cast<std::uint32_t>(items.size()));
      row.cross = 0;
      for (std::uint32_t i = row.begin; i < row.end; ++i) {
        row.cross = std::max(row.cross, items[i].hypo_cross + items[i].margins(1));
      }
      row.offset = rows_total + (begin > 0 ? row_gap : 0);
      rows_total = row.offset + row.cross;
    }
    const float inner_height =
        inner[1] ? *inner[1] : std::max(0.0f, clamp_opt(rows_total + box.pb[1], box.min[1], box.max[1]) - box.pb[1]);
    const Size own{known[0] ? *known[0] : inner_width + box.pb[0], known[1] ? *known[1] : inner_height + box.pb[1]};
    if (mode != Mode::PerformLayout) return own;

    const Opt inner_final[2] = {inner_width, inner_height};
    float content_extent[2] = {0, 0};
    for (const Line& row : rows) {
      for (std::uint32_t i = row.begin; i < row.end; ++i) {
        Item& item = items[i];
        const float free = row.cross - item.hypo_cross - item.margins(1);
        float height = item.hypo_cross;
        float offset = 0;
        AlignSelf alignment = align_of(style, *item.s);
        // An item with a height of its own keeps it and sits at its row's top.
        if (alignment == AlignSelf::Stretch && item.box.size[1]) alignment = AlignSelf::Start;
        switch (alignment) {
          case AlignSelf::End: offset = free; break;
          case AlignSelf::Center: offset = free / 2; break;
          case AlignSelf::Stretch:
            height = std::max(clamp_opt(row.cross - item.margins(1), item.box.min[1], item.box.max[1]), item.box.pb[1]);
            break;
          default: break;
        }
        const float cell = static_cast<float>(i - row.begin) * (column + column_gap);
        item.pos = {box.pb_start(0) + cell + item.margin[0][0], box.pb_start(1) + row.offset + offset + item.margin[1][0]};
        const Opt final_size[2] = {item.target_main, height};
        const AvailableSpace offer[2] = {AvailableSpace::definite(item.target_main), AvailableSpace::definite(height)};
        const Size size = compute<Mode::PerformLayout>(item.id, final_size, inner_final, offer);
        placements[item.id].location = item.pos + relative_offset(*item.s, inner_final);
        content_extent[0] = std::max(content_extent[0], item.pos.x + size.width + item.margin[0][1] - box.border.left);
        content_extent[1] = std::max(content_extent[1], item.pos.y + size.height + item.margin[1][1] - box.border.top);
      }
    }
    Placement& self = placements[id];
    self.size = own;
    self.content = {std::max(own.width - box.border.left - box.border.right, content_extent[0] + box.padding.right),
                    std::max(own.height - box.border.top - box.border.bottom, content_extent[1] + box.padding.bottom)};
    layout_absolutes(lists.absolutes, box, own);
    return own;
  }

  static bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
  static bool same_bits(Opt a, Opt b) {
    return static_cast<bool>(a) == static_cast<bool>(b) && (!a || same_bits(*a, *b));
  }
  static bool same_bits(AvailableSpace a, AvailableSpace b) { return a.kind == b.kind && same_bits(a.value, b.value); }

  // Keeps the container's items, as its size question leaves them, for
  // its layout in this pass.
  void keep_items(const Container& container) {
    Node& node = nodes[container.id];
    const std::vector<Item>& items = *container.items;
    if (node.kept_pass != pass) {
      node.kept_pass = pass;
      node.kept_slot = static_cast<std::uint32_t>(kept.size());
      kept.push_back({{}, {}, static_cast<std::uint32_t>(kept_items.size()), static_cast<std::uint32_t>(items.size())});
      kept_items.insert(kept_items.end(), items.begin(), items.end());
    }
    KeptItems& k = kept[node.kept_slot];
    // A node's in-flow children are the same at every question.
    VESKA_VERIFY(k.count == items.size());
    k.inner[0] = container.inner[0];
    k.inner[1] = container.inner[1];
    k.inner_available_height = container.inner_available[1];
    std::copy(items.begin(), items.end(), kept_items.begin() + k.begin);
  }

  // Where the items the container's last size question of this pass kept
  // begin in `kept_items`, when collecting them again would ask every
  // child the same questions; otherwise `k_none_kept`. The items read the
  // content box's width (it is known when a box is laid out) and its
  // height: another height reaches them only through percentages of it and
  // through the height an item stretched across a row is given, which only
  // a subtree that reads heights follows (as does a min-content height
  // offered, which only a wrapping column reads); an offered height
  // reaches no result.
  static constexpr std::uint32_t k_none_kept = ~std::uint32_t{0};
  std::uint32_t kept_for(const Container& container) const {
    const Node& node = nodes[container.id];
    if (node.kept_pass != pass) return k_none_kept;
    const KeptItems& k = kept[node.kept_slot];
    if (!k.inner[0] || !same_bits(k.inner[0], container.inner[0])) return k_none_kept;
    const bool same_height =
        same_bits(k.inner[1], container.inner[1]) && same_bits(k.inner_available_height, container.inner_available[1]);
    if (!same_height && (node.reads_inner_height || !node.items_free)) return k_none_kept;
    return k.begin;
  }

  // The kept items as collection left them: the flexible lengths are
  // resolved again at this layout's main size.
  template <int M>
  void take_kept_items(Container& container, std::uint32_t begin) {
    std::vector<Item>& items = *container.items;
    const Node& node = nodes[container.id];
    const auto first = kept_items.begin() + begin;
    items.assign(first, first + kept[node.kept_slot].count);
    for (Item& item : items) {
      item.frozen = false;
      item.laid_out = false;
      item.min_main = item.box.min[M] ? std::max(*item.box.min[M], item.box.pb[M]) : item.box.pb[M];
    }
    container.absolutes->clear();
    if (node.all_in_flow) return;
    for (LayoutId child : kids(node)) {
      const Style& child_style = *nodes[child].style;
      if (child_style.display == Display::None) {
        hide(child);
      } else if (child_style.position == Position::Absolute) {
        container.absolutes->push_back(child);
      }
    }
  }

  // True when a column's items take one line in this layout: it does not
  // wrap, or has no maximum height and no fixed height it is given or
  // whose min-content it is asked for.
  bool one_line(const Container& container) const {
    const Node& node = nodes[container.id];
    if (!node.may_wrap) return true;
    if (container.box->max[1]) return false;
    return !node.height_fixed ||
           (!container.inner[1] && container.inner_available[1].kind != AvailableSpace::Kind::MinContent);
  }

  // The width of a column whose items' widths do not follow their heights
  // and which breaks into one line at most: its widest item, so the items'
  // heights need not be laid out. Asking for them here laid out every
  // subtree below at its max-content width once per column above it.
  float column_width(const Container& container) {
    const Box& box = *container.box;
    const Opt* inner = container.inner;
    float widest = 0;
    for (LayoutId child : kids(nodes[container.id])) {
      const Style& child_style = *nodes[child].style;
      if (child_style.display == Display::None || child_style.position == Position::Absolute) continue;
      const Box item_box = box_of(child, inner);
      const Opt edge_base = nodes[child].edges_resolve ? inner[0] : Opt{};
      const float margins = child_style.margin.left.resolve(edge_base).value_or(0) +
                            child_style.margin.right.resolve(edge_base).value_or(0);
      float width = 0;
      if (item_box.size[0]) {
        width = *item_box.size[0];
      } else {
        const Opt known[2];
        const AvailableSpace available[2] = {shrink_space(container.inner_available[0], margins),
                                             AvailableSpace::max_content()};
        width = compute<Mode::ComputeWidth>(child, known, inner, available).width;
      }
      widest = std::max(widest, std::max(clamp_opt(width, item_box.min[0], item_box.max[0]), item_box.pb[0]) + margins);
    }
    return std::max(0.0f, clamp_opt(widest + box.pb[0], box.min[0], box.max[0]) - box.pb[0]) + box.pb[0];
  }

  // The flex items (in-flow children that are displayed) with their margins
  // and flex base sizes; absolutely placed children are set aside.
  template <int M, Mode mode>
  void collect_items(Container& container) {
    constexpr int C = 1 - M;
    std::vector<Item>& items = *container.items;
    items.clear();
    container.absolutes->clear();
    const Opt* inner = container.inner;
    for (LayoutId child : kids(nodes[container.id])) {
      const Style& child_style = *nodes[child].style;
      if (child_style.display == Display::None) {
        if (mode == Mode::PerformLayout) hide(child);
        continue;
      }
      if (child_style.position == Position::Absolute) {
        container.absolutes->push_back(child);
        continue;
      }
      Item& item = items.emplace_back();
      item.id = child;
      item.s = &child_style;
      item.basis_from_content = false;
      item.laid_out = false;
      item.frozen = false;
      item.box = box_of(child, inner);
      const Opt edge_base = nodes[child].edges_resolve ? inner[0] : Opt{};
      for (int axis = 0; axis < 2; ++axis) {
        const Length& start = start_edge(child_style.margin, axis);
        const Length& end = end_edge(child_style.margin, axis);
        item.margin_auto[axis][0] = start.is_auto();
        item.margin_auto[axis][1] = end.is_auto();
        item.margin[axis][0] = start.resolve(edge_base).value_or(0);
        item.margin[axis][1] = end.resolve(edge_base).value_or(0);
      }
      const AlignSelf alignment = align_of(*container.style, child_style);
      item.stretch = alignment == AlignSelf::Stretch && !item.box.size[C] && !item.margin_auto[C][0] &&
                     !item.margin_auto[C][1];

      Opt basis = child_style.flex_basis.resolve(inner[M]);
      if (!basis) basis = item.box.size[M];
      if (basis) {
        item.basis = std::max(*basis, item.box.pb[M]);
      } else {
        // From the content, in the space the container offers.
        Opt known[2];
        known[C] = item.box.size[C];
        if (!known[C] && item.stretch && inner[C] && container.style->flex_wrap == FlexWrap::NoWrap) {
          known[C] = std::max(0.0f, *inner[C] - item.margins(C));
        }
        // A row's item stretched to the row's given height is given that
        // height less its margins.
        const bool stretched_to_height = C == 1 && known[C] && !item.box.size[C];
        AvailableSpace available[2];
        available[M] = shrink_space(container.inner_available[M], item.margins(M));
        available[C] = cross_space(item, C, container.inner_available);
        Size size;
        if (mode == Mode::PerformLayout && M == 1 && lays_out_early(container, child, known)) {
          size = compute<Mode::PerformLayout>(child, known, inner, available);
          item.laid_out = true;
          item.laid_out_size = size;
        } else {
          size = M == 0 ? compute<Mode::ComputeWidth>(child, known, inner, available)
                        : compute<Mode::ComputeSize>(child, known, inner, available);
        }
        if (M == 1 || wraps_column(child_style) || stretched_to_height) follow_item_heights(container, item.margins(1));
        item.basis = M == 0 ? size.width : size.height;
        item.basis_from_content = true;
      }
      item.max_main = item.box.max[M].value_or(k_inf);
      item.min_main = item.box.min[M] ? std::max(*item.box.min[M], item.box.pb[M]) : item.box.pb[M];
      item.hypo_main = std::max(clamp_opt(item.basis, item.box.min[M], item.box.max[M]), item.box.pb[M]);
    }
  }

  // Whether a column being laid out lays an item out at once, at the width
  // it is given and the height its content takes, rather than asking for
  // its height first and laying it out at that height afterwards: where the
  // column cannot flex it (it does not grow, and only a column of fixed
  // height can make it shrink), it ends at that very size, and the layout
  // after is spared. The item's own layout must not read what differs
  // between the two: the height it is given (a wrapping column, or a
  // percentage of its inner height) and the column's content box (its own
  // percentages). Should it end at another size after all, it is laid out
  // again there.
  bool lays_out_early(const Container& container, LayoutId child, const Opt known[2]) const {
    const Node& node = nodes[child];
    const Style& s = *node.style;
    return known[0] && !known[1] && node.child_count > 0 && !wraps_column(s) && !node.reads_inner_height &&
           !node.uses_parent[0] && !node.uses_parent[1] && (!container.inner[1] || s.flex_grow == 0);
  }

  // The items in lines: one line, or as many as wrapping at the container's
  // main size needs.
  template <int M>
  void break_into_lines(Container& container) {
    const std::vector<Item>& items = *container.items;
    std::vector<Line>& lines = *container.lines;
    lines.clear();
    float limit = container.inner[M] ? *container.inner[M] : space_limit(container.inner_available[M]);
    // A column breaks at its height only where that height is fixed; under
    // a min-content height each item takes a line of its own. Else its
    // maximum height is its only limit.
    bool limit_from_height = false;
    if (M == 1) {
      const bool fixed = nodes[container.id].height_fixed;
      limit = k_inf;
      if (fixed && container.inner[1]) {
        limit = *container.inner[1];
        limit_from_height = true;
      } else if (fixed && container.inner_available[1].kind == AvailableSpace::Kind::MinContent) {
        limit = 0;
      }
      if (container.box->max[1]) limit = std::min(limit, std::max(0.0f, *container.box->max[1] - container.box->pb[1]));
    }
    const bool wraps = container.style->flex_wrap == FlexWrap::Wrap;
    // The limits at which every break below falls where it does.
    HeightRange limits;
    std::uint32_t begin = 0;
    float length = 0;
    for (std::uint32_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hypo_main + items[i].margins(M);
      if (wraps && i > begin) {
        const float with_item = length + container.main_gap + outer;
        if (with_item > limit) {
          limits.hi = std::min(limits.hi, std::nextafter(with_item, -k_inf));
          lines.push_back({begin, i});
          begin = i;
          length = 0;
        } else {
          limits.lo = std::max(limits.lo, with_item);
        }
      }
      length += (i > begin ? container.main_gap : 0) + outer;
    }
    lines.push_back({begin, static_cast<std::uint32_t>(items.size())});
    if (M == 1 && wraps && limit_from_height && container.height_follows_given) {
      const float pb = container.box->pb[1];
      heights_in_use.narrow(pull_back(limits, container.given_height, pb,
                                      [=](float v) { return std::max(0.0f, v - pb); }));
    }
  }

  // The container's inner main size: the known one, else its longest line
  // within its minimum and maximum.
  template <int M>
  float container_main_size(const Container& container) const {
    if (container.inner[M]) return *container.inner[M];
    const std::vector<Item>& items = *container.items;
    float longest = 0;
    for (const Line& line : *container.lines) {
      float length = 0;
      for (std::uint32_t i = line.begin; i < line.end; ++i) length += items[i].hypo_main + items[i].margins(M);
      length += container.main_gap * static_cast<float>(line.end - line.begin > 0 ? line.end - line.begin - 1 : 0);
      longest = std::max(longest, length);
    }
    const Box& box = *container.box;
    return std::max(0.0f, clamp_opt(longest + box.pb[M], box.min[M], box.max[M]) - box.pb[M]);
  }

  // Each item's cross size at its resolved main size, before stretching.
  // A kept item (see `kept_for`) keeps the cross size it was measured at:
  // a row's items are resolved to the same widths again, and a column's
  // items, whose subtrees read no heights, are as wide at any height.
  template <int M>
  void hypothetical_cross_sizes(Container& container, float inner_main, std::uint32_t kept_before) {
    constexpr int C = 1 - M;
    Opt inner_for_items[2];
    inner_for_items[M] = inner_main;
    inner_for_items[C] = container.inner[C];
    const bool single_line = container.style->flex_wrap == FlexWrap::NoWrap;
    std::uint32_t index = 0;
    for (Item& item : *container.items) {
      const Item* before = kept_before != k_none_kept ? &kept_items[kept_before + index] : nullptr;
      ++index;
      item.cross_measured = false;
      if (item.box.size[C]) {
        item.hypo_cross = *item.box.size[C];
      } else if (item.stretch && single_line && container.inner[C]) {
        // Its line is as tall as the container, and stretching will give it
        // that size anyway, so there is nothing to measure.
        item.hypo_cross = std::max(
            clamp_opt(*container.inner[C] - item.margins(C), item.box.min[C], item.box.max[C]), item.box.pb[C]);
      } else if (before != nullptr && before->cross_measured) {
        item.hypo_cross = before->hypo_cross;
        item.cross_measured = true;
      } else {
        item.cross_measured = true;
        Opt known[2];
        known[M] = item.target_main;
        AvailableSpace available[2];
        available[M] = AvailableSpace::definite(item.target_main);
        available[C] = cross_space(item, C, container.inner_available);
        const Size size = M == 1 ? compute<Mode::ComputeWidth>(item.id, known, inner_for_items, available)
                                 : compute<Mode::ComputeSize>(item.id, known, inner_for_items, available);
        if (M == 0 && wraps_column(*item.s)) follow_item_heights(container, item.margins(1));
        item.hypo_cross =
            std::max(clamp_opt(M == 0 ? size.height : size.width, item.box.min[C], item.box.max[C]), item.box.pb[C]);
      }
    }
  }

  // The lines' cross sizes, and the container's inner cross size.
  template <int M>
  float cross_sizes(Container& container) {
    constexpr int C = 1 - M;
    const std::vector<Item>& items = *container.items;
    std::vector<Line>& lines = *container.lines;
    const bool single_line = container.style->flex_wrap == FlexWrap::NoWrap;
    float lines_total = 0;
    for (Line& line : lines) {
      if (single_line && container.inner[C]) {
        line.cross = *container.inner[C];
      } else {
        float largest = 0;
        for (std::uint32_t i = line.begin; i < line.end; ++i) {
          largest = std::max(largest, items[i].hypo_cross + items[i].margins(C));
        }
        line.cross = largest;
      }
      lines_total += line.cross;
    }
    lines_total += container.cross_gap * static_cast<float>(lines.size() - 1);
    if (container.inner[C]) return *container.inner[C];
    const Box& box = *container.box;
    const float inner_cross = std::max(0.0f, clamp_opt(lines_total + box.pb[C], box.min[C], box.max[C]) - box.pb[C]);
    if (single_line) lines[0].cross = inner_cross;
    return inner_cross;
  }

  // The lines' offsets across the container, as `align_content` shares the
  // free cross space out.
  template <int M>
  void align_lines(Container& container, float inner_cross) {
    std::vector<Line>& lines = *container.lines;
    float lines_total = container.cross_gap * static_cast<float>(lines.size() - 1);
    for (const Line& line : lines) lines_total += line.cross;
    const float free = inner_cross - lines_total;
    const float count = static_cast<float>(lines.size());
    float start = 0;
    float between = container.cross_gap;
    if (container.style->flex_wrap != FlexWrap::NoWrap) {
      switch (container.style->align_content) {
        case AlignContent::Stretch:
          if (free > 0) {
            for (Line& line : lines) line.cross += free / count;
          }
          break;
        case AlignContent::Start: break;
        case AlignContent::End: start = free; break;
        case AlignContent::Center: start = free / 2; break;
        case AlignContent::SpaceBetween:
          if (free > 0 && lines.size() > 1) between += free / (count - 1);
          break;
        case AlignContent::SpaceAround:
          if (free > 0) {
            start = free / count / 2;
            between += free / count;
          } else {
            start = free / 2;
          }
          break;
      }
    }
    float position = start;
    for (Line& line : lines) {
      line.offset = position;
      position += line.cross + between;
    }
  }

  // A line's items stretched across it, placed along the main axis, and
  // aligned across the line by their auto margins or alignment.
  template <int M>
  void align_items(Container& container, const Line& line, float inner_main) {
    constexpr int C = 1 - M;
    std::vector<Item>& items = *container.items;
    const Style& style = *container.style;
    const Box& box = *container.box;
    for (std::uint32_t i = line.begin; i < line.end; ++i) {
      Item& item = items[i];
      item.target_cross =
          item.stretch
              ? std::max(clamp_opt(line.cross - item.margins(C), item.box.min[C], item.box.max[C]), item.box.pb[C])
              : item.hypo_cross;
    }
    place_main<M>(items, line, style, box.pb_start(M), inner_main, container.main_gap, style.is_reverse());
    for (std::uint32_t i = line.begin; i < line.end; ++i) {
      Item& item = items[i];
      const float free = line.cross - item.target_cross - item.margins(C);
      float offset = 0;
      if (item.margin_auto[C][0] && item.margin_auto[C][1]) {
        offset = free / 2;
      } else if (item.margin_auto[C][0]) {
        offset = free;
      } else if (!item.margin_auto[C][1]) {
        switch (align_of(style, *item.s)) {
          case AlignSelf::End: offset = free; break;
          case AlignSelf::Center: offset = free / 2; break;
          default: break;
        }
      }
      const float cross = box.pb_start(C) + line.offset + offset + item.margin[C][0];
      if (C == 0) {
        item.pos.x = cross;
      } else {
        item.pos.y = cross;
      }
    }
  }

  // Every item laid out at its final size and placed; the container's own
  // size, content extent and absolutely placed children.
  template <int M>
  void lay_out_items(Container& container, float inner_main, float inner_cross, Size own) {
    constexpr int C = 1 - M;
    const Box& box = *container.box;
    const Opt inner_final[2] = {M == 0 ? inner_main : inner_cross, M == 0 ? inner_cross : inner_main};
    float content_extent[2] = {0, 0};
    for (Item& item : *container.items) {
      Opt known[2];
      known[M] = item.target_main;
      known[C] = item.target_cross;
      const AvailableSpace available[2] = {AvailableSpace::definite(*known[0]), AvailableSpace::definite(*known[1])};
      const Size size = item.laid_out && same_bits(item.laid_out_size.width, *known[0]) &&
                                same_bits(item.laid_out_size.height, *known[1])
                            ? item.laid_out_size
                            : compute<Mode::PerformLayout>(item.id, known, inner_final, available);
      const Point shift = relative_offset(*item.s, inner_final);
      placements[item.id].location = item.pos + shift;
      content_extent[0] = std::max(content_extent[0], item.pos.x + size.width + item.margin[0][1] - box.border.left);
      content_extent[1] = std::max(content_extent[1], item.pos.y + size.height + item.margin[1][1] - box.border.top);
    }
    Placement& self = placements[container.id];
    self.size = own;
    self.content = {std::max(own.width - box.border.left - box.border.right, content_extent[0] + box.padding.right),
                    std::max(own.height - box.border.top - box.border.bottom, content_extent[1] + box.padding.bottom)};
    layout_absolutes(*container.absolutes, box, own);
  }

  static Point relative_offset(const Style& s, const Opt parent[2]) {
    if (s.position != Position::Relative) return {};
    Point p;
    if (Opt l = s.inset.left.resolve(parent[0])) {
      p.x = *l;
    } else if (Opt r = s.inset.right.resolve(parent[0])) {
      p.x = -*r;
    }
    if (Opt t = s.inset.top.resolve(parent[1])) {
      p.y = *t;
    } else if (Opt b = s.inset.bottom.resolve(parent[1])) {
      p.y = -*b;
    }
    return p;
  }

  // Marks, top down from a pass's root, which boxes have their width and
  // height fixed before their content is measured, as CSS calls sizes
  // definite: a pixel size, a percentage of a fixed size, an item's main
  // size after flexing in a container whose main size is fixed, a
  // stretched item's cross size in a container that does not wrap and
  // whose cross size is fixed, and an absolutely placed box's size where
  // it has one or both insets on that axis (it is placed against its
  // container's final box). Every other size follows the box's content,
  // and each pass of a measurement tries another.
  //
  // Percentages of a width that follows the content, in a box's padding
  // and margins, would make the content's size depend on itself: they
  // count as zero, as CSS takes such cyclic percentages in a box's
  // intrinsic size. Resolved against every width a pass tried, each level's
  // answers differed for every width tried above it, and the questions
  // multiplied down the tree.
  //
  // A column wraps only at a fixed height (or its maximum): one whose
  // height follows its content lays its items out in one line, as a CSS
  // column of automatic height does. Wrapping at whatever height a pass
  // gave it made a column's width follow heights its own content had set
  // at other widths, and every level asked the levels below at widths of
  // its own.
  void settle(LayoutId id, bool edges_resolve, bool width_fixed, bool height_fixed) {
    Node& n = nodes[id];
    if (n.edges_resolve != edges_resolve) {
      n.edges_resolve = edges_resolve;
      n.has_box = false;
      n.box_valid = false;
    }
    n.uses_parent[0] = (n.percent_padding && edges_resolve) || n.percent_size[0];
    n.width_fixed = width_fixed;
    n.height_fixed = height_fixed;
    const Style& s = *n.style;
    bool free = true;
    for (LayoutId child : kids(n)) {
      // Nothing below reads the answers, and a subtree without a wrapping
      // column is free of heights: walking it cost every frame a visit of
      // every node.
      if (!nodes[child].settle_reads) continue;
      const Style& cs = *nodes[child].style;
      bool fixed[2] = {false, false};
      bool resolves = width_fixed;
      const Length* size[2] = {&cs.width, &cs.height};
      if (cs.position == Position::Absolute) {
        resolves = true;
        fixed[0] = !cs.width.is_auto() || (!cs.inset.left.is_auto() && !cs.inset.right.is_auto());
        fixed[1] = !cs.height.is_auto() || (!cs.inset.top.is_auto() && !cs.inset.bottom.is_auto());
      } else if (s.display == Display::Grid) {
        // An item takes its column's width, and its row's height follows
        // the content: only a pixel height, or a percentage of a fixed one,
        // is fixed.
        fixed[0] = cs.width.kind == Length::Kind::Px || width_fixed;
        fixed[1] = cs.height.kind == Length::Kind::Px || (cs.height.kind == Length::Kind::Percent && height_fixed);
      } else {
        const int main = s.is_row() ? 0 : 1;
        const bool own[2] = {width_fixed, height_fixed};
        const bool stretched = s.flex_wrap == FlexWrap::NoWrap && align_of(s, cs) == AlignSelf::Stretch;
        const bool auto_margins[2] = {cs.margin.left.is_auto() || cs.margin.right.is_auto(),
                                      cs.margin.top.is_auto() || cs.margin.bottom.is_auto()};
        for (int axis = 0; axis < 2; ++axis) {
          if (size[axis]->kind == Length::Kind::Px) {
            fixed[axis] = true;
          } else if (size[axis]->kind == Length::Kind::Percent || axis == main) {
            fixed[axis] = own[axis];
          } else {
            fixed[axis] = own[axis] && stretched && !auto_margins[axis];
          }
        }
      }
      settle(child, resolves, fixed[0], fixed[1]);
      free = free && nodes[child].height_free;
    }
    n.items_free = free;
    n.height_free = free && !(n.may_wrap && height_fixed);
  }

  void hide(LayoutId id) {
    Node& n = nodes[id];
    laid_out[id].valid = false;
    Placement& placed = placements[id];
    placed.hidden = true;
    placed.size = {};
    placed.content = {};
    placed.location = {};
    for (LayoutId c : kids(n)) hide(c);
  }

  void layout_absolutes(const std::vector<LayoutId>& absolutes, const Box& box, Size own) {
    // Absolutely placed children are positioned against the padding box.
    Opt cb[2] = {std::max(0.0f, own.width - box.border.left - box.border.right),
                 std::max(0.0f, own.height - box.border.top - box.border.bottom)};
    for (LayoutId child : absolutes) {
      const Style& cs = *nodes[child].style;
      Box cbx = resolve_box(cs, cb, true);
      Opt k[2];
      Opt lead[2] = {cs.inset.left.resolve(cb[0]), cs.inset.top.resolve(cb[1])};
      Opt trail[2] = {cs.inset.right.resolve(cb[0]), cs.inset.bottom.resolve(cb[1])};
      float ms[2] = {cs.margin.left.resolve(cb[0]).value_or(0), cs.margin.top.resolve(cb[0]).value_or(0)};
      float me[2] = {cs.margin.right.resolve(cb[0]).value_or(0), cs.margin.bottom.resolve(cb[0]).value_or(0)};
      AvailableSpace av[2];
      for (int a = 0; a < 2; ++a) {
        k[a] = cbx.size[a];
        if (!k[a] && lead[a] && trail[a]) {
          k[a] = std::max(clamp_opt(*cb[a] - *lead[a] - *trail[a] - ms[a] - me[a], cbx.min[a], cbx.max[a]), cbx.pb[a]);
        }
        av[a] = AvailableSpace::definite(std::max(0.0f, *cb[a] - lead[a].value_or(0) - trail[a].value_or(0) - ms[a] - me[a]));
      }
      Size sz = compute<Mode::PerformLayout>(child, k, cb, av);
      float size[2] = {sz.width, sz.height};
      // With both insets given, auto margins share what the box leaves free,
      // which centres a fixed-size overlay.
      const Length* m_start[2] = {&cs.margin.left, &cs.margin.top};
      const Length* m_end[2] = {&cs.margin.right, &cs.margin.bottom};
      for (int a = 0; a < 2; ++a) {
        if (!lead[a] || !trail[a]) continue;
        bool sa = m_start[a]->is_auto(), ea = m_end[a]->is_auto();
        if (!sa && !ea) continue;
        float free = std::max(0.0f, *cb[a] - *lead[a] - *trail[a] - size[a] - ms[a] - me[a]);
        if (sa && ea) {
          ms[a] += free / 2;
          me[a] += free / 2;
        } else if (sa) {
          ms[a] += free;
        } else {
          me[a] += free;
        }
      }
      float pos[2];
      for (int a = 0; a < 2; ++a) {
        float border_start = a == 0 ? box.border.left : box.border.top;
        if (lead[a]) {
          pos[a] = border_start + *lead[a] + ms[a];
        } else if (trail[a]) {
          pos[a] = border_start + *cb[a] - *trail[a] - me[a] - size[a];
        } else {
          pos[a] = box.pb_start(a) + ms[a];
        }
      }
      placements[child].location = {pos[0], pos[1]};
    }
  }

  template <int M>
  static float inner_basis(const Item& it) {
    return std::max(0.0f, it.basis - it.box.pb[M]);
  }

  template <int M>
  void resolve_flexible_lengths(std::vector<Item>& items, const Line& l, float inner_main,
                                const Container& container) {
    const float gap = container.main_gap;
    float gaps = gap * static_cast<float>(l.end - l.begin > 0 ? l.end - l.begin - 1 : 0);
    float used = gaps;
    for (std::uint32_t i = l.begin; i < l.end; ++i) used += items[i].hypo_main + items[i].margins(M);
    if (std::fabs(used - inner_main) < 1e-3f) {
      // Nothing to share out or take back: every item keeps its size.
      for (std::uint32_t i = l.begin; i < l.end; ++i) items[i].target_main = items[i].hypo_main;
      return;
    }
    const bool growing = used < inner_main;
    bool any_flexible = false;
    for (std::uint32_t i = l.begin; i < l.end && !any_flexible; ++i) {
      any_flexible = (growing ? items[i].s->flex_grow : items[i].s->flex_shrink) != 0;
    }
    if (!any_flexible) {
      // Every item is frozen at its hypothetical size from the start.
      for (std::uint32_t i = l.begin; i < l.end; ++i) items[i].target_main = items[i].hypo_main;
      return;
    }

    // The automatic minimum only matters to shrinking items, and measuring it
    // costs a min-content layout, so it is found only when needed.
    if (!growing) {
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (!it.box.min[M] && it.s->flex_shrink > 0) it.min_main = automatic_min_main<M>(it, container);
      }
    }

    // Size inflexible items.
    for (std::uint32_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      float factor = growing ? it.s->flex_grow : it.s->flex_shrink;
      it.target_main = it.hypo_main;
      it.frozen = factor == 0 || (growing && it.basis > it.hypo_main) || (!growing && it.basis < it.hypo_main);
    }
    auto free_space = [&] {
      float f = inner_main - gaps;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        f -= (it.frozen ? it.target_main : it.basis) + it.margins(M);
      }
      return f;
    };
    const float initial_free = free_space();

    for (int round = 0; round < 64; ++round) {
      bool any_unfrozen = false;
      float factor_sum = 0;
      float scaled_sum = 0;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        if (it.frozen) continue;
        any_unfrozen = true;
        factor_sum += growing ? it.s->flex_grow : it.s->flex_shrink;
        // Shrinking is weighted by the inner base size (without padding and
        // border), so a padded item gives up no more than its content.
        scaled_sum += it.s->flex_shrink * inner_basis<M>(it);
      }
      if (!any_unfrozen) break;
      float free = free_space();
      if (factor_sum < 1) {
        float partial = initial_free * factor_sum;
        if (std::fabs(partial) < std::fabs(free)) free = partial;
      }
      float total_violation = 0;
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float target = it.basis;
        if (growing && factor_sum > 0) {
          target = it.basis + free * it.s->flex_grow / factor_sum;
        } else if (!growing && scaled_sum > 0) {
          target = it.basis + free * (it.s->flex_shrink * inner_basis<M>(it)) / scaled_sum;
        }
        float clamped = std::max(std::min(target, it.max_main), it.min_main);
        it.violation = clamped - target;
        total_violation += it.violation;
        it.target_main = clamped;
      }
      // Freeze what the clamping moved: items held at their minimum when the
      // total moved up, at their maximum when it moved down, everyone when
      // nothing moved.
      for (std::uint32_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        if (total_violation == 0 || (total_violation > 0 && it.violation > 0) ||
            (total_violation < 0 && it.violation < 0)) {
          it.frozen = true;
        }
      }
      if (total_violation == 0) break;
    }
  }

  template <int M>
  void place_main(std::vector<Item>& items, const Line& l, const Style& s, float main_start, float inner_main, float gap,
                  bool reverse) {
    const std::uint32_t n = l.end - l.begin;
    float used = gap * static_cast<float>(n > 0 ? n - 1 : 0);
    int auto_margins = 0;
    for (std::uint32_t i = l.begin; i < l.end; ++i) {
      used += items[i].target_main + items[i].margins(M);
      auto_margins += items[i].margin_auto[M][0] + items[i].margin_auto[M][1];
    }
    float free = inner_main - used;
    float start = 0;
    float between = gap;
    float per_auto = 0;
    if (auto_margins > 0) {
      per_auto = std::max(0.0f, free) / static_cast<float>(auto_margins);
    } else {
      JustifyContent j = s.justify_content;
      if (reverse && j == JustifyContent::Start) {
        j = JustifyContent::End;
      } else if (reverse && j == JustifyContent::End) {
        j = JustifyContent::Start;
      }
      float fn = static_cast<float>(n);
      switch (j) {
        case JustifyContent::Start: break;
        case JustifyContent::End: start = free; break;
        case JustifyContent::Center: start = free / 2; break;
        case JustifyContent::SpaceBetween:
          if (free > 0 && n > 1) between += free / (fn - 1);
          break;
        case JustifyContent::SpaceAround:
          if (free > 0) {
            start = free / fn / 2;
            between += free / fn;
          } else {
            start = free / 2;
          }
          break;
        case JustifyContent::SpaceEvenly:
          if (free > 0) {
            start = free / (fn + 1);
            between += free / (fn + 1);
          } else {
            start = free / 2;
          }
          break;
      }
    }
    float pos = main_start + start;
    for (std::uint32_t k = 0; k < n; ++k) {
      Item& it = items[reverse ? l.end - 1 - k : l.begin + k];
      float ms = it.margin[M][0] + (it.margin_auto[M][0] ? per_auto : 0);
      float me = it.margin[M][1] + (it.margin_auto[M][1] ? per_auto : 0);
      float p = pos + ms;
      if (M == 0) {
        it.pos.x = p;
      } else {
        it.pos.y = p;
      }
      pos += ms + it.target_main + me + between;
    }
  }
};

LayoutEngine::LayoutEngine() : m_impl(std::make_unique<Impl>()) {}
LayoutEngine::~LayoutEngine() = default;

void LayoutEngine::clear() {
  // Only the frame just before is compared with: records of ids beyond its
  // nodes are from older frames.
  if (m_impl->requested.size() > m_impl->nodes.size()) m_impl->requested.resize(m_impl->nodes.size());
  m_impl->nodes.clear();
  // Kept for the next frame (see `take_last_layout`); swapped, so both keep
  // their capacity.
  std::swap(m_impl->placements, m_impl->last_placements);
  std::swap(m_impl->laid_out, m_impl->last_laid_out);
  m_impl->placements.clear();
  m_impl->laid_out.clear();
  m_impl->finite_styles.clear();
  m_impl->measures.clear();
  m_impl->children.clear();
  m_impl->parents.clear();
}

namespace {

// True when a box, while its containing block's width is unknown (so its
// percentages do not resolve) and its own width is not given, is exactly as
// wide as its only in-flow item at the same offer: it has no pixel width,
// minimum, maximum, side padding or side border, and the item no pixel side
// margin or flex basis. (A column's width is then its item's, given that
// neither follows a height: the caller checks that.)
bool adds_no_width(const Style& box, const Style& item) {
  auto nothing = [](const Length& l) { return l.kind != Length::Kind::Px || l.value == 0; };
  return box.width.kind != Length::Kind::Px && box.max_width.kind != Length::Kind::Px && nothing(box.min_width) &&
         nothing(box.padding.left) && nothing(box.padding.right) && box.border_widths.left == 0 &&
         box.border_widths.right == 0 && nothing(item.margin.left) && nothing(item.margin.right) &&
         item.flex_basis.kind != Length::Kind::Px;
}

}  // namespace

LayoutId LayoutEngine::request_layout(const Style& given, std::span<const LayoutId> children) {
  return m_impl->add_node(given, children, 0, 0);
}

LayoutEngine::Impl::Requested& LayoutEngine::Impl::record_style(LayoutId id, const Style& given, bool& same) {
  same = id < requested.size();
  if (!same) requested.emplace_back();
  Requested& r = requested[id];
  StyleWords words;
  std::memcpy(words.data(), &given, sizeof words);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < k_style_words; ++i) {
    words[i] &= k_layout_field_mask[i];
    differ |= words[i] ^ r.style[i];
  }
  // The numbers the finite check reads are among the words compared.
  if (same && differ == 0) return r;
  same = false;
  r.style = words;
  r.finite = layout_is_finite(given);
  return r;
}

LayoutId LayoutEngine::Impl::add_node(const Style& given, std::span<const LayoutId> children,
                                      std::uint64_t content_key, std::uint8_t measured) {
  auto& im = *this;
  LayoutId id = static_cast<LayoutId>(im.nodes.size());
  bool style_same = false;
  Requested& r = record_style(id, given, style_same);
  const Style& style = r.finite ? given : im.finite_styles.emplace_back(finite_layout_style(given));
  Node& n = im.nodes.emplace_back();
  im.placements.emplace_back();
  im.laid_out.emplace_back();
  n.style = &style;
  auto pct = [](const Length& l) { return l.kind == Length::Kind::Percent; };
  const Edges<Length>& p = style.padding;
  bool pct_padding = pct(p.top) || pct(p.right) || pct(p.bottom) || pct(p.left);
  n.percent_padding = pct_padding;
  n.percent_size[0] = pct(style.width) || pct(style.min_width) || pct(style.max_width);
  n.percent_size[1] = pct(style.height) || pct(style.min_height) || pct(style.max_height);
  n.uses_parent[0] = pct_padding || n.percent_size[0];
  n.uses_parent[1] = n.percent_size[1];
  n.fits_content = style.max_width.kind != Length::Kind::Px;
  // A grid never wraps by its height, whatever its flex settings say.
  const bool grid = style.display == Display::Grid;
  const bool wrapping_column = !grid && !style.is_row() && style.flex_wrap == FlexWrap::Wrap;
  n.wraps_nowhere = !wrapping_column;
  const Edges<Length>& m = style.margin;
  n.settle_reads = pct_padding || pct(m.top) || pct(m.right) || pct(m.bottom) || pct(m.left) || wrapping_column;
  n.first_child = static_cast<std::uint32_t>(im.children.size());
  n.child_count = static_cast<std::uint32_t>(children.size());
  im.children.insert(im.children.end(), children.begin(), children.end());
  im.parents.push_back(id);
  std::size_t in_flow = 0;
  for (LayoutId c : children) {
    VESKA_VERIFY(c < id);
    im.parents[c] = id;
    n.fits_content = n.fits_content && im.nodes[c].fits_content;
    n.settle_reads = n.settle_reads || im.nodes[c].settle_reads;
    n.wraps_nowhere = n.wraps_nowhere && im.nodes[c].wraps_nowhere;
    const Style& cs = *im.nodes[c].style;
    if (cs.display != Display::None && cs.position != Position::Absolute) {
      ++in_flow;
      n.reads_inner_height = n.reads_inner_height || im.nodes[c].uses_parent[1] || pct(cs.flex_basis);
    }
  }
  n.reads_inner_height = n.reads_inner_height || pct(style.row_gap) || pct(style.column_gap);
  n.may_wrap = wrapping_column && in_flow >= 2;
  n.all_in_flow = in_flow == children.size();
  // A wrapping column with one item has one line whatever its height.
  if (in_flow <= 1 && style.flex_wrap == FlexWrap::Wrap) {
    n.wraps_nowhere = true;
    for (LayoutId c : children) n.wraps_nowhere = n.wraps_nowhere && im.nodes[c].wraps_nowhere;
  }
  n.height_free = n.wraps_nowhere;
  // The children's subtrees, requested one after another, make up the
  // ids before this one; any other order leaves the subtree unkeyed. A leaf
  // measured without a content key has none either.
  n.first = children.empty() ? id : im.nodes[children[0]].first;
  LayoutId next = n.first;
  bool keyed = measured == 0 || content_key != 0;
  bool same = true;
  for (LayoutId c : children) {
    const Impl::Node& child = im.nodes[c];
    keyed = keyed && child.keyed && child.first == next;
    same = same && child.same;
    next = c + 1;
  }
  n.keyed = keyed && next == id;
  same = same && style_same && r.content_key == content_key && r.first == n.first &&
         r.child_count == n.child_count && r.measured == measured;
  n.same = same && n.keyed;
  // Recorded whatever it is, for the next frame to compare with.
  r.content_key = content_key;
  r.first = n.first;
  r.child_count = n.child_count;
  r.measured = measured;
  n.width_through = id;
  // A grid is wider than its only item by its other columns and gaps.
  if (!grid && children.size() == 1 && in_flow == 1 && n.wraps_nowhere &&
      adds_no_width(style, *im.nodes[children[0]].style)) {
    n.width_through = im.nodes[children[0]].width_through;
  }
  return id;
}

LayoutId LayoutEngine::request_measured_layout(const Style& style, MeasureFn measure, MeasuredWidth width,
                                               std::uint64_t content_key) {
  LayoutId id = m_impl->add_node(style, {}, content_key, static_cast<std::uint8_t>(1 + static_cast<int>(width)));
  Impl::Node& n = m_impl->nodes[id];
  n.fits_content = n.fits_content && width == MeasuredWidth::Content;
  n.content_measure = width == MeasuredWidth::Content;
  m_impl->nodes[id].measure = static_cast<std::uint32_t>(m_impl->measures.size());
  m_impl->measures.push_back(std::move(measure));
  return id;
}

void LayoutEngine::compute_layout(LayoutId root, AvailableSize available) {
  auto& im = *m_impl;
  available = {finite_space(available.width), finite_space(available.height)};
  VESKA_VERIFY(root < im.nodes.size());
  ++im.pass;
  im.visited = 0;
  im.overflow.clear();
  im.overflow_next.clear();
  if (im.answers.size() < im.nodes.size()) im.answers.resize(im.nodes.size());
  im.kept.clear();
  im.kept_items.clear();
  // The root's percentages resolve against the space it is given.
  const Style& root_style = *im.nodes[root].style;
  auto fixed = [](const Length& size, AvailableSpace space) {
    return size.kind == Length::Kind::Px || (size.kind == Length::Kind::Percent && space.is_definite());
  };
  if (im.nodes[root].settle_reads) {
    im.settle(root, available.width.is_definite(), fixed(root_style.width, available.width),
              fixed(root_style.height, available.height));
  }
  Opt known[2];
  Opt parent[2] = {available.width.as_definite(), available.height.as_definite()};
  AvailableSpace avail[2] = {available.width, available.height};
  im.compute<Mode::PerformLayout>(root, known, parent, avail);
  im.placements[root].location = {};
  // Bounds inside this subtree are reported relative to it.
  im.placements[root].is_root = true;
  // The boxes around it hold a layout of it that this one replaced: none
  // of them is taken as it is in the next frame.
  for (LayoutId id = root; im.parents[id] != id;) {
    id = im.parents[id];
    im.laid_out[id].valid = false;
  }
}

Bounds LayoutEngine::layout_bounds(LayoutId id) const {
  const auto& im = *m_impl;
  Point origin;
  LayoutId cur = id;
  while (true) {
    origin = origin + im.placements[cur].location;
    LayoutId p = im.parents[cur];
    if (p == cur || im.placements[cur].is_root) break;
    cur = p;
  }
  return {origin, im.placements[id].size};
}

Size LayoutEngine::content_size(LayoutId id) const { return m_impl->placements[id].content; }

bool LayoutEngine::is_hidden(LayoutId id) const { return m_impl->placements[id].hidden; }

std::size_t LayoutEngine::node_count() const { return m_impl->nodes.size(); }

std::size_t LayoutEngine::nodes_visited() const { return m_impl->visited; }

}  // namespace veska::quirn
