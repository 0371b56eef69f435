#pragma once

/// The focus-tracked sections a settings page and the account form lay their
/// blocks out in: each block in its own section ("preference-section", index)
/// that keeps the keyboard focus of its handle, at most 16 to a page; and the
/// icon tile of a settings row, which the community panels' menu rows draw too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"

namespace veska::desktop::chat_preview::settings {

/// The most sections a page has.
inline constexpr std::size_t k_section_count = 16;
/// The dark fill of an icon tile and of a switch's knob while off.
inline constexpr std::uint32_t k_dark_tile = 0x0B0D12;

/// A 30 px tile with the 16 px icon of `icon` (an asset path).
[[nodiscard]] quirn::AnyElement settings_icon_tile(std::string icon);

/// A block of a page without a heading: id ("preference-section", index),
/// tracking handle `index`; the caller appends the rows. An index without a
/// handle stops the program.
[[nodiscard]] quirn::Div untitled_preference_section(std::span<const quirn::FocusHandle> handles, std::size_t index);
/// One step over a page's blocks: wraps `elements[index]` in the section
/// ("preference-section", index) that takes the keyboard focus through
/// `focus[index]`, and moves `index` on; none once the blocks are used up.
/// A 17th block, or one without its handle, stops the program: a page has
/// at most 16 sections.
[[nodiscard]] std::optional<quirn::AnyElement> next_preference_section(std::vector<quirn::AnyElement>& elements,
                                                                     std::size_t& index,
                                                                     std::span<const quirn::FocusHandle> focus);

}  // namespace veska::desktop::chat_preview::settings
