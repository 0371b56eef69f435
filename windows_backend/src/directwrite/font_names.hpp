#pragma once

// A font file given another family name: its naming table rewritten, every
// other table left where it is. The text system registers each further file
// of a family that is already registered (the subsets of one face) under a
// name of its own, so the fallback can reach each file by name. Portable and
// bounds-checked: the bytes come from outside.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veska::windows_backend {

/// The font with its family and typographic family names (name ids 1 and 16)
/// replaced by `family`; none for a collection, a truncated or malformed
/// file, or one without a naming table.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> with_family_name(std::span<const std::uint8_t> font,
                                                                        std::u16string_view family);

/// The first family name (id 1) of a file's naming table, for tests.
[[nodiscard]] std::optional<std::u16string> family_name(std::span<const std::uint8_t> font);

}  // namespace veska::windows_backend
