/*
 * Decides whether a manifest is acceptable and finds the manifest entry for an emoji. Both work on
 * the plain item map and keep no state.
 */
#include "veska/client_core/connection/animated_emoji_rules.hpp"

#include <algorithm>

#include "veska/protocol/content_rules.hpp"

namespace veska::client_core {
namespace {

constexpr std::size_t k_items_max = 4096;
constexpr std::uint16_t k_cell_px_min = 32;
constexpr std::uint16_t k_cell_px_max = 256;
constexpr std::uint32_t k_file_bytes_max = 524288;

}  // namespace

// One bad item refuses the whole manifest. The cell size is checked only when there are items, so
// an empty manifest passes with cell_px 0; with items, 32 and 256 are both still allowed.
bool is_valid_animated_emoji_manifest(std::uint16_t version, std::string_view pack_hash, std::uint16_t cell_px,
                                      const std::map<std::string, AnimatedEmojiItem>& items) {
  if (version != 1) return false;
  if (pack_hash.size() > 64 || !protocol::is_lower_hex(pack_hash)) return false;
  if (items.size() > k_items_max) return false;
  if (!items.empty() && (cell_px < k_cell_px_min || cell_px > k_cell_px_max)) return false;
  return std::all_of(items.begin(), items.end(), [](const auto& entry) {
    const auto& [key, item] = entry;
    return protocol::is_valid_emoji_key(key) && item.sha256.size() == 64 && protocol::is_lower_hex(item.sha256) &&
           item.bytes >= 1 && item.bytes <= k_file_bytes_max;
  });
}

// Candidates are tried in the order given and the first one present wins. The returned key is the
// manifest's spelling, which is the one to use for a download.
std::optional<EmojiVariant> lookup_emoji_variant(const std::map<std::string, AnimatedEmojiItem>& items,
                                                 std::string_view emoji) {
  for (auto& key : protocol::emoji_key_candidates(emoji)) {
    const auto found = items.find(key);
    if (found != items.end()) return EmojiVariant{std::move(key), found->second};
  }
  return std::nullopt;
}

}  // namespace veska::client_core
