#pragma once

/// The flex layout engine: a flexbox subset (directions, wrap, grow, shrink
/// and basis with min/max, gaps, alignment, auto margins, percentages,
/// absolute positioning with insets) over nodes that live for one frame.
/// Leaves may be measured by a callback, which is how text and other
/// content-sized elements take part.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/geometry.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

/// The space a node may take along one axis: a definite number of pixels,
/// or "as narrow as the content allows" / "as wide as the content wants".
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;

  static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  constexpr bool is_definite() const { return kind == Kind::Definite; }
  constexpr std::optional<float> as_definite() const {
    return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
  }
  friend constexpr bool operator==(AvailableSpace, AvailableSpace) = default;
};

struct AvailableSize {
  AvailableSpace width;
  AvailableSpace height;
};

/// Sizes a caller already knows along each axis (content box, i.e. without
/// padding and borders).
struct KnownSize {
  std::optional<float> width;
  std::optional<float> height;
};

/// Measures a leaf's content: receives the content size already known on
/// either axis and the space available for the content, returns the content size.
/// The content's size does not follow the height it is offered, nor its width
/// the height it is given: the engine shares one measurement among offers
/// that differ only in height.
using MeasureFn = std::function<Size(KnownSize known, AvailableSize available)>;

/// How a measured leaf's width follows the space it is offered.
enum class MeasuredWidth : std::uint8_t {
  /// In any way (a field that fills the space): every offer is measured.
  FollowsSpace,
  /// Offered at least its max-content width, it reports its max-content
  /// size (a text that needs no wrapping, a picture): wider offers are
  /// answered without measuring again.
  Content,
};

/// One node of the frame's layout tree.
using LayoutId = std::uint32_t;

class LayoutEngine {
 public:
  LayoutEngine();
  ~LayoutEngine();

  /// Forgets every node. Called at the start of each frame; capacity is kept,
  /// and so is the frame's layout, for the next frame to take where nothing
  /// it depends on changed (see `request_measured_layout`).
  void clear();

  /// Adds a node with `children`. The style is read, not copied: it must stay
  /// alive until the layout has been computed.
  LayoutId request_layout(const Style& style, std::span<const LayoutId> children);
  /// Adds a leaf whose content size `measure` reports. `content_key` stands
  /// for everything the measure reads besides the sizes it is asked at: two
  /// leaves with the same key measure the same. 0 means it is not known.
  ///
  /// A subtree whose nodes have the same styles (as far as layout reads
  /// them), children and content keys as the subtree with its ids had in
  /// the frame before `clear`, laid out in the same space, takes that
  /// frame's layout instead of being laid out again. A leaf measured without
  /// a key is laid out anew every frame, and so is every box around it.
  LayoutId request_measured_layout(const Style& style, MeasureFn measure,
                                   MeasuredWidth width = MeasuredWidth::FollowsSpace, std::uint64_t content_key = 0);

  /// Lays out the subtree under `root` in `available` space. The root is
  /// placed at the origin; any node may be laid out as a root, which is how
  /// deferred and absolutely placed subtrees are laid out on their own.
  void compute_layout(LayoutId root, AvailableSize available);

  /// A node's border box relative to the root of its last computed layout.
  Bounds layout_bounds(LayoutId id) const;
  /// The size of a node's content (its children's extent plus its padding),
  /// which scrolling containers compare with their own size.
  Size content_size(LayoutId id) const;

  /// True for a node that is not displayed (it or an ancestor has display none).
  bool is_hidden(LayoutId id) const;

  std::size_t node_count() const;

  /// How many times the last `compute_layout` laid out a node without a
  /// cache hit: the work it did, counted without a clock.
  /// Test seam: for the tests of the layout cache.
  std::size_t nodes_visited() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace veska::quirn
