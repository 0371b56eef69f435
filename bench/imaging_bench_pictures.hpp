#pragma once

// Pictures the imaging benchmarks make at start.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "veska/imaging/image.hpp"

namespace veska::imaging_bench {

/// A photograph-like JPEG (q90): smooth colour with a little noise from `seed`.
inline std::vector<std::uint8_t> photograph_jpeg(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  std::minstd_rand random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = pixels.data() + (std::size_t{y} * width + x) * 4;
      const unsigned jitter = random() % 16;
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width + jitter);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / height + jitter);
      pixel[2] = static_cast<std::uint8_t>(((x / 7 + y / 5) & 255) ^ jitter);
      pixel[3] = 255;
    }
  }
  return *imaging::encode_jpeg(pixels, width, height, 90);
}

}  // namespace veska::imaging_bench
