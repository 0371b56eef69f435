#pragma once

/// The Russian noun that agrees with a count, for every text of the program
/// that puts a number before a noun.

#include <cstdint>
#include <string_view>

namespace veska::desktop {

/// The Russian noun form for `count`: one ("1 блок", "21 блок"), few ("2 блока") or many
/// ("5 блоков", "11 блоков").
[[nodiscard]] constexpr std::string_view russian_count_form(std::uint64_t count, std::string_view one,
                                                             std::string_view few, std::string_view many) noexcept {
  const std::uint64_t last = count % 10;
  const std::uint64_t last_two = count % 100;
  if (last == 1 && last_two != 11) return one;
  if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return few;
  return many;
}

}  // namespace veska::desktop
