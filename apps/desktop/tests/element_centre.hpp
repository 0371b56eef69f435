#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/test_window.hpp"

namespace veska::desktop::testing {

/// The centre of the first element whose dump line holds `needle` (such as
/// "#composer-1 "), read from the element dump `dump`; none without one.
inline std::optional<quirn::Point> find_centre(const std::string& dump, std::string_view needle) {
  const std::size_t at = dump.find(needle);
  if (at == std::string::npos) return std::nullopt;
  float x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &x, &y, &w, &h) != 4) return std::nullopt;
  return quirn::Point{x + w / 2, y + h / 2};
}

/// The centre of the element `#id` in the window's last frame, read from its
/// element dump (a test fails when no element has that id).
inline quirn::Point centre_of(const quirn::TestWindow& window, std::string_view id) {
  const std::string dump = window.dump();
  const auto centre = find_centre(dump, "#" + std::string(id) + " ");
  EXPECT_TRUE(centre.has_value()) << id << "\n" << dump;
  return centre.value_or(quirn::Point{});
}

/// Clicks the middle of the element `div#id` as the window's dump places it;
/// false when there is none.
inline bool click_element(quirn::TestWindow& window, std::string_view id) {
  const auto centre = find_centre(window.dump(), "div#" + std::string(id) + " ");
  if (!centre) return false;
  window.click(*centre);
  return true;
}

/// Which control holds the window's focus, as a person hears it from a screen
/// reader: the automation id of the focused accessibility node, else its name
/// (empty when no node is focused).
inline std::string focused_control(quirn::TestWindow& window) {
  const std::string dump = window.dump_accessibility();
  std::size_t line = 0;
  while (line < dump.size()) {
    const std::size_t end = std::min(dump.find('\n', line), dump.size());
    const std::string_view text(dump.data() + line, end - line);
    if (text.find(" [focused") != std::string_view::npos) {
      for (const std::string_view key : {std::string_view("automation-id=\""), std::string_view("name=\"")}) {
        const std::size_t at = text.find(key);
        if (at == std::string_view::npos) continue;
        const std::size_t from = at + key.size();
        return std::string(text.substr(from, text.find('"', from) - from));
      }
    }
    line = end + 1;
  }
  return {};
}

}  // namespace veska::desktop::testing
