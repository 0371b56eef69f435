#pragma once

// Reading element bounds back from a window's text dump, so tests can press
// where an element was drawn.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "veska/quirn/geometry.hpp"

namespace veska::ui::testing {

/// The bounds of the first dump line naming `id` ("#id ").
inline quirn::Bounds bounds_of(const std::string& dump, const std::string& id) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("#" + id + " ");
    if (at == std::string::npos) continue;
    float x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(line.c_str() + at + id.size() + 2, "%f,%f %fx%f", &x, &y, &w, &h) == 4) return {{x, y}, {w, h}};
  }
  ADD_FAILURE() << "no element " << id << " in\n" << dump;
  return {};
}

inline quirn::Point centre(quirn::Bounds b) { return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}; }

}  // namespace veska::ui::testing
