#pragma once

// Writes a read-back frame as a PNG file, for the screenshots window and
// text tests leave in the build tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "veska/imaging/image.hpp"
#include "veska/quirn/scene_reference.hpp"

namespace veska::linux_backend {

inline void save_png(const quirn::RgbaImage& image, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bgra(image.pixels.size());
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    bgra[i] = image.pixels[i + 2];
    bgra[i + 1] = image.pixels[i + 1];
    bgra[i + 2] = image.pixels[i];
    bgra[i + 3] = image.pixels[i + 3];
  }
  auto png = imaging::encode_png(bgra, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height));
  ASSERT_TRUE(png);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                              static_cast<std::streamsize>(png->size()));
}

}  // namespace veska::linux_backend
