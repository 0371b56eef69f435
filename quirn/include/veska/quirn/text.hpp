#pragma once

/// The framework's text layer on the platform text system: styled runs,
/// lines shaped once and wrapped at break opportunities, queries between
/// byte indices and x positions, and a per-window cache that keeps the lines
/// shaped this frame and the last.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veska/quirn/color.hpp"
#include "veska/quirn/style.hpp"
#include "veska/quirn/text_system.hpp"

namespace veska::quirn {

struct UnderlineStyle {
  float thickness = 1;
  /// None means the run's colour.
  std::optional<Hsla> color;
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  float thickness = 1;
  std::optional<Hsla> color;
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

/// A stretch of text in one style, by byte length.
struct TextRun {
  std::size_t len = 0;
  FontDescription font;
  Hsla color = black();
  std::optional<Hsla> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

/// What painting needs of a run besides its font.
struct DecorationRun {
  std::size_t len = 0;
  Hsla color;
  std::optional<Hsla> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
};

/// The font description a text style asks for.
FontDescription font_for_style(const TextStyle& style);
/// One run over `len` bytes in the text style.
TextRun run_for_style(const TextStyle& style, std::size_t len);

// --- Queries on one shaped line --------------------------------------------

/// The x at which the cluster holding byte `index` starts; the line's width
/// for the end of the line or beyond.
float x_for_index(const LineLayout& line, std::size_t index);
/// The cluster boundary nearest `x`: the first glyph at or beyond `x` decides
/// between its own index and the previous glyph's (index 0 at x 0 before the
/// first), its own only when strictly nearer, so ties go to the earlier
/// index. Past the last glyph the answer is the line's length, except that a
/// line of length 1 answers 1 beyond half its width and 0 otherwise.
std::size_t closest_index_for_x(const LineLayout& line, float x);
/// The byte index of the glyph under `x`, or nothing when `x` lies before
/// the line or past its end.
std::optional<std::size_t> index_for_x(const LineLayout& line, float x);

/// Where a later row starts: the run and glyph of its first glyph.
struct WrapBoundary {
  std::size_t run_ix = 0;
  std::size_t glyph_ix = 0;
  friend bool operator==(const WrapBoundary&, const WrapBoundary&) = default;
};

/// What wrapping learnt of one shaped line, shared by every copy of it and
/// the window's cache entry of its layout: the break opportunities, found the
/// first time it is wrapped, and the rows of the last few widths, since a
/// frame measures a text at its minimum, maximum and given widths and the
/// next frame asks the same again.
struct LineWraps {
  struct AtWidth {
    float width = 0;
    std::vector<WrapBoundary> boundaries;
    float widest = 0;
  };
  static constexpr std::size_t k_kept = 4;
  std::optional<std::vector<std::size_t>> breaks;
  /// The oldest first.
  std::vector<AtWidth> recent;
  /// The widest row without wrapping.
  std::optional<float> unwrapped_widest;
};

/// A line shaped without wrapping, with its text and what paints it.
struct ShapedLine {
  std::shared_ptr<const LineLayout> layout;
  std::string text;
  std::vector<DecorationRun> decorations;
  std::shared_ptr<LineWraps> wraps;

  float width() const { return layout->width; }
  std::size_t len() const { return layout->len; }
};

/// One paragraph of text (no line feed inside), shaped once and broken into
/// rows at a width.
struct WrappedLine {
  ShapedLine unwrapped;
  std::vector<WrapBoundary> wrap_boundaries;
  /// Rows beyond a line clamp were dropped and the last row ends early.
  bool truncated = false;
  /// When the last row was cut for an ellipsis: where the kept text ends.
  std::optional<std::size_t> truncated_at;
  /// The widest row's width up to its last non-space glyph (set by wrapping).
  float widest = 0;

  std::size_t row_count() const { return wrap_boundaries.size() + 1; }
  std::size_t len() const { return unwrapped.len(); }
  const LineLayout& layout() const { return *unwrapped.layout; }
  /// Byte index at which row `row` starts, and the x at which it starts in the unwrapped line.
  std::size_t row_start_index(std::size_t row) const;
  float row_start_x(std::size_t row) const;
  /// The width of the widest row, up to its last non-space glyph.
  float widest_row_width() const { return widest; }
  /// The row of a byte index; at a soft wrap the later row.
  std::size_t row_for_index(std::size_t index) const;
  /// The position of a byte index's cluster relative to the line's top-left.
  Point position_for_index(std::size_t index, float line_height) const;
  /// The cluster boundary nearest a point relative to the line's top-left.
  std::size_t closest_index_for_position(Point position, float line_height) const;
  /// The glyph under a point, or nothing outside every row's glyphs.
  std::optional<std::size_t> index_for_position(Point position, float line_height) const;
};

/// Each row's width up to its last non-space glyph (spaces at a row's end
/// hang past it and take no part in aligning the row), into `out`.
void row_widths(const WrappedLine& line, std::vector<float>& out);

/// True when the first character with a strong direction in `text` is
/// written right to left (Hebrew, Arabic and the scripts around them): such
/// a paragraph starts at its right.
bool starts_right_to_left(std::string_view text);

/// Breaks a shaped line into rows no wider than `width`: at the text
/// system's break opportunities, a word wider than the width at a cluster
/// boundary; spaces at a row's end hang past the width.
std::vector<WrapBoundary> wrap_line(const ShapedLine& line, std::span<const std::size_t> break_opportunities,
                                    float width);

/// A text element's paragraphs as shaped at one width: their rows cut to
/// the element's row limit (with an ellipsis when it asks for one). Shared,
/// unchanged, by every element and frame that asks for the same.
struct ShapedText {
  std::vector<WrappedLine> lines;
  /// Rows painted at most.
  std::size_t row_limit = SIZE_MAX;
  /// Rows or text were dropped.
  bool cut = false;
};

/// All a text element's shaping depends on besides its width.
struct TextShapeKey {
  std::string_view text;
  float font_size = 0;
  /// The runs after highlights; none for text in its style's one run.
  std::span<const TextRun> runs;
  /// The text style, whose run (its font and colour) plain text is shaped
  /// in and an ellipsis takes when no run reaches it.
  const TextStyle* style = nullptr;
  /// White space wraps at a finite width.
  bool wraps = false;
  /// Rows kept at most (0: every row), and whether the last kept row ends in "…".
  std::size_t max_rows = 0;
  bool ellipsis = false;
};

/// One text's shapings, by width: a frame measures a text at its minimum,
/// maximum and given widths and the next frame asks the same again.
struct TextShapes {
  /// Tells this entry from every other the window made, alive or not: a
  /// text that finds the same entry as last frame measures as it did.
  std::uint64_t serial = 0;
  std::string text;
  float font_size = 0;
  /// Shaped in the style's run alone, which `runs` holds.
  bool plain = false;
  std::vector<TextRun> runs;
  /// The style's run, of no length.
  TextRun style_run;
  bool wraps = false;
  std::size_t max_rows = 0;
  bool ellipsis = false;
  static constexpr std::size_t k_kept = 4;
  /// The oldest first.
  std::vector<std::pair<float, std::shared_ptr<const ShapedText>>> at_widths;
  /// The shaping in which every paragraph fits on its row and nothing is
  /// cut, which any width at least `whole_width` gives: a text stretched to
  /// its row's width, as a sender's name over the bubbles of a chat, is
  /// asked at as many widths as there are bubbles.
  std::shared_ptr<const ShapedText> whole;
  float whole_width = 0;

  bool matches(const TextShapeKey& key) const;
  /// The shaping at `width`, or null when it was not asked for lately.
  const std::shared_ptr<const ShapedText>* find(float width) const;
  /// Keeps the shaping at `width` and answers it where it is kept.
  const std::shared_ptr<const ShapedText>& keep(float width, std::shared_ptr<const ShapedText> shaped);
};

/// The window's side of the text system: font ids and metrics cached,
/// lines and texts shaped this frame or the last reused, paragraphs wrapped.
class WindowTextSystem {
 public:
  explicit WindowTextSystem(std::shared_ptr<PlatformTextSystem> platform);

  PlatformTextSystem& platform() { return *m_platform; }

  /// A font id; a description the system refuses falls back to "Golos Text"
  /// at the same weight (and to font id 0 if even that fails), so text is
  /// always drawn.
  FontId resolve_font(const FontDescription& description);
  [[nodiscard]] std::expected<FontId, Error> font_id(const FontDescription& description);
  const FontMetrics& metrics(FontId font);
  /// Ascent and descent in pixels at a size.
  float ascent(FontId font, float font_size) { return metrics(font).ascent / metrics(font).units_per_em * font_size; }
  float descent(FontId font, float font_size) {
    return -metrics(font).descent / metrics(font).units_per_em * font_size;
  }

  /// One line shaped in the runs (their lengths add up to the text's).
  ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs);
  /// Text split into paragraphs at line feeds, each shaped and, when
  /// `wrap_width` is given, wrapped.
  std::vector<WrappedLine> shape_text(std::string_view text, float font_size, std::span<const TextRun> runs,
                                      std::optional<float> wrap_width);
  /// Wraps a shaped line again at another width (none: one row); a width
  /// the line was wrapped at lately takes its remembered rows.
  void rewrap(WrappedLine& line, std::optional<float> wrap_width);
  /// The shapings of a text by its key, kept while a frame or the next asks
  /// for them; a new entry, with no shapings yet, when none matches.
  const std::shared_ptr<TextShapes>& text_shapes(const TextShapeKey& key);
  /// Starts a frame: lines and texts not used in the frame before are dropped.
  void finish_frame();

 private:
  struct CachedLine {
    std::string text;
    float font_size = 0;
    std::vector<FontRun> runs;
    std::shared_ptr<const LineLayout> layout;
    std::shared_ptr<LineWraps> wraps;
  };
  const CachedLine& layout_line(std::string_view text, float font_size, const std::vector<FontRun>& runs);

  std::shared_ptr<PlatformTextSystem> m_platform;
  std::unordered_map<FontDescription, FontId, FontDescriptionHash> m_font_ids;
  // The description resolved last and its font: most texts of a frame ask
  // for the same one, and comparing it costs less than hashing it.
  std::optional<std::pair<FontDescription, FontId>> m_last_font;
  std::unordered_map<FontId, FontMetrics> m_metrics;
  // Keyed by a hash of the text, size and runs; a colliding line replaces
  // the older entry.
  std::unordered_map<std::uint64_t, CachedLine> m_lines;
  std::unordered_map<std::uint64_t, CachedLine> m_previous_lines;
  std::vector<FontRun> m_font_runs;  // scratch
  // Texts, by a hash of their key, as the lines are kept.
  std::unordered_map<std::uint64_t, std::shared_ptr<TextShapes>> m_texts;
  std::unordered_map<std::uint64_t, std::shared_ptr<TextShapes>> m_previous_texts;
  std::uint64_t m_last_serial = 0;
};

}  // namespace veska::quirn
