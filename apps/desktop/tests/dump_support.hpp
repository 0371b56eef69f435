#pragma once

// Pieces of a headless window's element and accessibility dumps, for tests
// that compare one part of the window whatever else it draws.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace veska::desktop::chat_preview::testing {

/// Whether a subtree taken out of a window dump keeps the indent it had there.
enum class SubtreeIndent { strip, keep };

/// The lines of a window dump from the one holding `start` through its
/// subtree; empty when no line holds `start`.
inline std::string dump_subtree(const std::string& dump, std::string_view start,
                                SubtreeIndent indenting = SubtreeIndent::strip) {
  const std::size_t begin = dump.find(start);
  if (begin == std::string::npos) return {};
  const std::size_t line_start = dump.rfind('\n', begin) + 1;
  const std::size_t indent = dump.find_first_not_of(' ', line_start) - line_start;
  std::string out;
  std::size_t at = line_start;
  bool first = true;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string_view line(dump.data() + at, end - at);
    const std::size_t own = line.find_first_not_of(' ');
    if (!first && (own == std::string_view::npos || own <= indent)) break;
    out.append(indenting == SubtreeIndent::keep ? line : line.substr(std::min(indent, line.size()))).push_back('\n');
    first = false;
    at = end + 1;
  }
  return out;
}

/// `dump` with its node numbers ("#17") counted from the first one it holds,
/// so a subtree compares whatever the window drew before it.
inline std::string renumbered_dump(const std::string& dump) {
  std::string out;
  std::optional<unsigned long> first;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t hash = dump.find(" #", at);
    if (hash == std::string::npos || hash + 2 >= dump.size() ||
        std::isdigit(static_cast<unsigned char>(dump[hash + 2])) == 0) {
      const std::size_t stop = hash == std::string::npos ? dump.size() : hash + 2;
      out.append(dump, at, stop - at);
      at = stop;
      continue;
    }
    std::size_t end = hash + 2;
    while (end < dump.size() && std::isdigit(static_cast<unsigned char>(dump[end])) != 0) ++end;
    const unsigned long number = std::stoul(dump.substr(hash + 2, end - hash - 2));
    if (!first) first = number;
    out.append(dump, at, hash + 2 - at).append(std::to_string(number - *first + 1));
    at = end;
  }
  return out;
}

/// The subtree of `dump` at the first line holding `needle`, failing the
/// test (with the whole dump) when no line holds it.
inline std::string element_dump(const std::string& dump, std::string_view needle,
                                SubtreeIndent indenting = SubtreeIndent::strip) {
  std::string out = dump_subtree(dump, needle, indenting);
  if (out.empty()) ADD_FAILURE() << "no " << needle << " in\n" << dump;
  return out;
}

}  // namespace veska::desktop::chat_preview::testing
