#pragma once

// The parsers' fuzz entries. Each takes any bytes and must return without a
// crash, a sanitizer report or an unbounded allocation; `fuzz_one` fits a
// libFuzzer driver as it stands.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veska::media::fuzz {

using Entry = void (*)(std::span<const std::uint8_t> bytes);

struct Target {
  std::string_view name;
  Entry fuzz_one;
  /// Well-formed inputs made by the stack's own writers.
  std::vector<std::vector<std::uint8_t>> (*make_seeds)();
};

[[nodiscard]] std::span<const Target> targets();

}  // namespace veska::media::fuzz
