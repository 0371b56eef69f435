#pragma once

// The bounds of the decoded animated emoji that `emoji::fetch_animated_emoji`
// loads into `ChatPreview::animated_emoji_cache`, and the lookup of a server
// session's held manifest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::emoji {

/// The decoded animations by (server origin, emoji key).
using AnimatedEmojiMap = std::map<std::pair<std::string, std::string>, quirn::ImageSource>;

inline constexpr std::size_t k_max_animated_emoji = 36;
inline constexpr std::uint64_t k_max_animated_emoji_bytes = 50'331'648;
/// Loads running at once; a key asked for beyond them waits to be asked again.
inline constexpr std::size_t k_max_animated_emoji_loads = 4;

/// The manifest held for `account` among a view's `animated_emoji_indexes`
/// (const or not), or none when none is held or it lists nothing: a manifest
/// that lists nothing animates nothing.
template <class Indexes, class Account>
[[nodiscard]] auto* held_animated_emoji_manifest(Indexes& indexes, const Account& account) {
  const auto found = std::ranges::find_if(indexes, [&](const auto& index) { return index.account == account; });
  using Index = std::remove_reference_t<decltype(*found)>;
  return found == std::ranges::end(indexes) || found->items.empty() ? static_cast<Index*>(nullptr) : &*found;
}

/// The bytes of an animation's decoded frames (0 for encoded bytes).
[[nodiscard]] std::uint64_t decoded_bytes(const quirn::ImageSource& image);

/// Stores `animation` under `key` (replacing what it held), then drops the
/// earliest decoded others while more than 36 are held or their frames add
/// up to more than 48 MiB; the new one stays even when it alone is larger.
/// Gives the image ids that left, for the windows to release.
std::vector<std::uint64_t> store_animated_emoji(AnimatedEmojiMap& cache, const std::pair<std::string, std::string>& key,
                                                quirn::ImageSource animation);

}  // namespace veska::desktop::chat_preview::emoji
