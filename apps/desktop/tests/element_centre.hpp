#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "veska/quirn/test_window.hpp"

namespace veska::desktop::testing {

/// The centre of the element `#id` in the window's last frame, read from its
/// element dump (a test fails when no element has that id).
inline quirn::Point centre_of(const quirn::TestWindow& window, std::string_view id) {
  const std::string dump = window.dump();
  const std::string needle = "#" + std::string(id) + " ";
  const std::size_t at = dump.find(needle);
  EXPECT_NE(at, std::string::npos) << id << "\n" << dump;
  if (at == std::string::npos) return {};
  float x = 0, y = 0, w = 0, h = 0;
  std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &x, &y, &w, &h);
  return {x + w / 2, y + h / 2};
}

}  // namespace veska::desktop::testing
