#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
