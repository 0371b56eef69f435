#pragma once

/// Scaling of captured RGBA screen frames down to the size of the outgoing
/// share: a separable Catmull-Rom filter in 10-bit fixed point. The
/// horizontal pass turns one source row into an RGB row and keeps the last
/// four such rows, so that the vertical pass computes every source row once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::media::screen {

/// One output column of the horizontal pass: the source column of its
/// second tap and four weights in 1/1024 that sum to 1024.
struct ColumnTap {
  std::uint32_t column = 0;
  std::array<std::int32_t, 4> weights{};
};

/// Four RGB rows of the output width, each with the source row it holds.
struct RowCache {
  std::array<std::vector<std::uint8_t>, 4> slots;
  std::array<std::optional<std::uint32_t>, 4> rows;
  /// Every slot sized for `width` output columns and emptied.
  void reset(std::size_t width);
};

/// Resamples source row `y` into slot y & 3 (unless it already holds it) and
/// returns the slot. A row outside the frame or a tap column at or beyond
/// the width stops the program: the caller computed them wrongly. Test seam:
/// the frame scalers run the same row resampler inside; the tests hold one
/// row's taps and cache reuse here.
std::size_t scale_captured_row(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::span<const ColumnTap> taps, RowCache& cache, std::uint32_t y);

/// The Catmull-Rom taps of `output` positions over `source` ones.
[[nodiscard]] std::vector<ColumnTap> catmull_rom_taps(std::uint32_t source, std::uint32_t output);

/// Eight output columns of the horizontal pass laid out for 256-bit
/// registers, whose lanes take columns k and k + 4: each column's first
/// source byte, then per k the pairs w0, w1 of both columns four times each,
/// then likewise w2, w3. Only for columns whose four taps lie inside the row
/// and whose weights fit 16 bits.
struct ColumnGroup {
  bool usable = false;
  std::array<std::uint32_t, 8> offsets{};
  std::array<std::int16_t, 128> weights{};
};

/// What the sender keeps between frames so that scaling allocates nothing
/// in the steady state.
struct ScaleState {
  std::vector<std::uint8_t> output;
  std::vector<ColumnTap> columns;
  /// The column weights as the vector pass multiplies them: w0, w1 four
  /// times, then w2, w3 four times.
  std::vector<std::array<std::int16_t, 16>> packed_columns;
  /// Columns 8 i to 8 i + 7 as group i.
  std::vector<ColumnGroup> column_groups;
  std::vector<ColumnTap> rows;
  RowCache cache;
  std::vector<std::uint8_t> row;  ///< one vertically filtered RGB row
  std::uint32_t source_width = 0, source_height = 0, width = 0, height = 0;
};

struct ScaledFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The captured bytes themselves when no scaling was needed, else the
  /// state's output buffer.
  std::span<const std::uint8_t> rgba;
};

/// The size a width x height capture is sent at for a share of height
/// `mode_height`: within a 16:9 box of that height, never enlarged, both
/// sides even and at least 2.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t mode_height);

/// Checks a captured frame ("Некорректные размеры захваченного кадра") and
/// scales it to `scaled_size`.
[[nodiscard]] std::expected<ScaledFrame, std::string> scale_captured_frame(std::span<const std::uint8_t> rgba,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           std::uint32_t mode_height,
                                                                           ScaleState& state);

}  // namespace veska::media::screen
