#include "veska/media/screen/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace veska::media::screen {
namespace {

[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "scale_captured_row: %s\n", what);
  std::abort();
}

inline std::uint8_t clamp_byte(std::int32_t sum) {
  const std::int32_t value = (sum + 512) >> 10;
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

void RowCache::reset(std::size_t width) {
  for (auto& slot : slots) slot.assign(width * 3, 0);
  rows.fill(std::nullopt);
}

std::size_t scale_captured_row(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::span<const ColumnTap> taps, RowCache& cache, std::uint32_t y) {
  const std::size_t slot = y & 3U;
  if (cache.rows[slot] == y) return slot;
  if (width == 0 || (std::size_t{y} + 1) * width * 4 > rgba.size()) misuse("row outside the frame");
  const std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
  auto& out = cache.slots[slot];
  const std::size_t columns = std::min(taps.size(), out.size() / 3);
  const std::uint32_t last = width - 1;
  for (std::size_t j = 0; j < columns; ++j) {
    const auto& tap = taps[j];
    const std::uint32_t g = tap.column;
    if (g >= width) misuse("tap column beyond the width");
    const std::uint8_t* p0 = row + std::size_t{g == 0 ? 0 : g - 1} * 4;
    const std::uint8_t* p1 = row + std::size_t{g} * 4;
    const std::uint8_t* p2 = row + std::size_t{std::min(g + 1, last)} * 4;
    const std::uint8_t* p3 = row + std::size_t{std::min(g + 2, last)} * 4;
    const auto [w0, w1, w2, w3] = tap.weights;
    for (std::size_t c = 0; c < 3; ++c) {
      out[3 * j + c] = clamp_byte(w0 * p0[c] + w1 * p1[c] + w2 * p2[c] + w3 * p3[c]);
    }
  }
  cache.rows[slot] = y;
  return slot;
}

std::vector<ColumnTap> catmull_rom_taps(std::uint32_t source, std::uint32_t output) {
  std::vector<ColumnTap> taps(output);
  const double ratio = static_cast<double>(source) / output;
  for (std::uint32_t x = 0; x < output; ++x) {
    const double t = std::clamp((x + 0.5) * ratio - 0.5, 0.0, static_cast<double>(source - 1));
    const double base = std::floor(t);
    const double f = std::clamp(t - base, 0.0, 1.0);
    const double f2 = f * f;
    const double f3 = f2 * f;
    const auto w0 = static_cast<std::int32_t>(std::lround(1024.0 * (-f3 + 2 * f2 - f) / 2));
    const auto w1 = static_cast<std::int32_t>(std::lround(1024.0 * (1 - 2.5 * f2 + 1.5 * f3)));
    const auto w2 = static_cast<std::int32_t>(std::lround(1024.0 * (f / 2 + 2 * f2 - 1.5 * f3)));
    taps[x] = {static_cast<std::uint32_t>(base), {w0, w1, w2, 1024 - w0 - w1 - w2}};
  }
  return taps;
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t mode_height) {
  // Exact in integers: the scale is box_width / width or mode_height /
  // height, whichever is smaller, and at most 1.
  const std::uint64_t box_width = std::uint64_t{16} * mode_height / 9;
  std::uint64_t w = width;
  std::uint64_t h = height;
  if (box_width * height <= std::uint64_t{mode_height} * width) {
    if (box_width < width) {
      w = box_width;
      h = std::uint64_t{height} * box_width / width;
    }
  } else if (mode_height < height) {
    w = std::uint64_t{width} * mode_height / height;
    h = mode_height;
  }
  auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~std::uint64_t{1}, 2)); };
  return {even(w), even(h)};
}

std::expected<ScaledFrame, std::string> scale_captured_frame(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t mode_height,
                                                             ScaleState& state) {
  if (width < 2 || width > 8192 || height < 2 || height > 8192 || std::uint64_t{width} * height > 16777216 ||
      rgba.size() != std::size_t{width} * height * 4) {
    return std::unexpected(std::string("Некорректные размеры захваченного кадра"));
  }
  const auto [out_width, out_height] = scaled_size(width, height, mode_height);
  if (out_width == width && out_height == height) return ScaledFrame{width, height, rgba};
  if (state.source_width != width || state.source_height != height || state.width != out_width ||
      state.height != out_height) {
    state.columns = catmull_rom_taps(width, out_width);
    state.rows = catmull_rom_taps(height, out_height);
    state.source_width = width;
    state.source_height = height;
    state.width = out_width;
    state.height = out_height;
  }
  state.output.resize(std::size_t{out_width} * out_height * 4);
  state.cache.reset(out_width);
  const std::uint32_t last_row = height - 1;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const auto& tap = state.rows[y];
    const std::uint32_t g = tap.column;
    const std::uint32_t source_rows[4] = {g == 0 ? 0 : g - 1, g, std::min(g + 1, last_row), std::min(g + 2, last_row)};
    const std::uint8_t* lines[4];
    for (int k = 0; k < 4; ++k) {
      lines[k] = state.cache.slots[scale_captured_row(rgba, width, state.columns, state.cache, source_rows[k])].data();
    }
    const auto [w0, w1, w2, w3] = tap.weights;
    std::uint8_t* out = state.output.data() + std::size_t{y} * out_width * 4;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t i = std::size_t{x} * 3 + c;
        out[std::size_t{x} * 4 + c] = clamp_byte(w0 * lines[0][i] + w1 * lines[1][i] + w2 * lines[2][i] + w3 * lines[3][i]);
      }
      out[std::size_t{x} * 4 + 3] = 255;
    }
  }
  return ScaledFrame{out_width, out_height, state.output};
}

}  // namespace veska::media::screen
