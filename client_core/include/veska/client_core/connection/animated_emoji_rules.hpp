#pragma once

/// The check of the animated-emoji manifest and the search of its entries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/animated_emoji.hpp"

namespace veska::client_core {

/// The manifest's check, on its four parts: `version` 1; `pack_hash` at most
/// 64 characters 0–9 or a–f (may be empty); at most 4096 `items` and, when
/// there are any, `cell_px` from 32 to 256; every key a valid emoji key, every
/// `sha256` exactly 64 characters 0–9 or a–f, every `bytes` from 1 to 524288.
bool is_valid_animated_emoji_manifest(std::uint16_t version, std::string_view pack_hash, std::uint16_t cell_px,
                                      const std::map<std::string, AnimatedEmojiItem>& items);

/// An entry of the manifest found for an emoji text.
struct EmojiVariant {
  std::string key;
  AnimatedEmojiItem item;

  friend bool operator==(const EmojiVariant&, const EmojiVariant&) = default;
};

/// The first of the emoji's key candidates that the manifest lists, with its
/// entry; none when no candidate is listed.
std::optional<EmojiVariant> lookup_emoji_variant(const std::map<std::string, AnimatedEmojiItem>& items,
                                                 std::string_view emoji);

}  // namespace veska::client_core
