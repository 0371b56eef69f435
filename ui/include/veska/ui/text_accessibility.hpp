#pragma once

/// The text input's accessible text: its characters cut into text runs (one
/// visual row at most, 255 characters at most, a line feed ends a run) with
/// the geometry of every character in physical window pixels, so a screen
/// reader can read, move through and select the text. Built from the
/// editor layout of a frame; a scroll or a move of the field only shifts
/// the runs' bounds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::protocol {
class DraftText;
}  // namespace veska::protocol

namespace veska::ui {

class EditorLayout;

/// At most this many characters in one run (its per-character lists stay short).
inline constexpr std::size_t k_max_run_characters = 255;

struct AccessibleTextRun {
  std::string text;
  /// The byte offset in `text` after each character, preceded by 0.
  std::vector<std::size_t> character_ends{0};
  /// Left edges relative to the run's left edge, and widths, in physical pixels.
  std::vector<float> character_positions;
  std::vector<float> character_widths;
  /// Indices of the characters at which a word starts.
  std::vector<std::uint8_t> word_starts;
  /// Offset of the run's first byte in the input's text.
  std::size_t start = 0;
  quirn::AccessibleRect bounds;
  [[nodiscard]] std::size_t character_count() const { return character_ends.size() - 1; }
};

/// The bounds of the source range [start, end) in physical window pixels:
/// from the start's caret (row-start affinity) to the end's (row-end
/// affinity); a range ending in a line feed is 6 px wide, one running onto
/// a later row reaches the layout's right edge.
[[nodiscard]] quirn::AccessibleRect accessible_range_bounds(const EditorLayout& layout, const std::string& text,
                                                            quirn::Point origin, float scale, std::size_t start,
                                                            std::size_t end);

class TextAccessibility {
 public:
  /// Brings the runs up to date for a frame: rebuilt when `layout` is not the
  /// one of the last build or the scale changed, else only moved with the
  /// text origin. The selection ends are taken either way.
  void update(const std::shared_ptr<const EditorLayout>& layout, const protocol::DraftText& draft, quirn::Point origin,
              float scale);

  /// Adds one text-run node per run under the builder's current node (the
  /// input's, id `input_node`), marks it as clipping its children and sets
  /// its text selection; the run ids are kept for the actions.
  /// `while_open(i)` runs while run i's node is the builder's current one
  /// (where the window takes the node's action handlers).
  void build_run_nodes(quirn::AccessibilityTreeBuilder& builder, std::uint64_t input_node,
                       const std::function<void(std::size_t)>& while_open = {});

  /// The run node and character index of a text offset (needs run ids).
  [[nodiscard]] quirn::TextPosition text_position(std::size_t offset) const;
  /// The text offset of a position a client names: none for an unknown
  /// node or a character index out of range.
  [[nodiscard]] std::optional<std::size_t> offset_of(const quirn::TextPosition& position) const;

  [[nodiscard]] const std::vector<AccessibleTextRun>& runs() const { return m_runs; }
  [[nodiscard]] const std::vector<std::uint64_t>& run_ids() const { return m_run_ids; }
  [[nodiscard]] std::uint64_t revision() const { return m_revision; }
  [[nodiscard]] std::size_t anchor() const { return m_anchor; }
  [[nodiscard]] std::size_t focus() const { return m_focus; }
  /// Full rebuilds so far (moves do not count).
  /// Test seam: for the tests that a move does not rebuild.
  [[nodiscard]] std::uint64_t builds() const { return m_builds; }

 private:
  struct Geometry {
    const EditorLayout* layout;
    const std::string* text;
    quirn::Point origin;
    float scale;
  };
  void rebuild(const EditorLayout& layout, const protocol::DraftText& draft, quirn::Point origin, float scale);
  void push_cluster(std::size_t offset, std::string_view bytes, bool word_start, const Geometry& geometry);

  std::vector<AccessibleTextRun> m_runs;
  std::vector<std::uint64_t> m_run_ids;
  std::uint64_t m_revision = 0;
  std::size_t m_anchor = 0;
  std::size_t m_focus = 0;
  std::uint64_t m_builds = 0;
  /// What the runs were built or last moved for.
  std::shared_ptr<const EditorLayout> m_key_layout;
  quirn::Point m_key_origin;
  float m_key_scale = 0;
};

}  // namespace veska::ui
