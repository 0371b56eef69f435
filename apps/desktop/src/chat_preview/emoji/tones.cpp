/*
 * Picks the skin-toned form of an emoji and turns the stored recent texts into catalogue rows. A
 * tone is read from the modifier code points inside a text. A custom choice for a base is tried
 * first, then the default tone, and the base itself is the fallback. The walk over recents keeps
 * its position between calls and matches toned texts through the base that the tone table gives
 * for them.
 */
#include "veska/desktop/chat_preview/emoji/tones.hpp"

#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::emoji {

namespace {

constexpr char32_t k_first_modifier = 0x1F3FB;
constexpr char32_t k_last_modifier = 0x1F3FF;

/// The text without tone modifiers and variation selectors.
std::string untoned(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const protocol::DecodedChar decoded = protocol::decode_char_at(text, at);
    const bool modifier = decoded.value >= k_first_modifier && decoded.value <= k_last_modifier;
    if (!modifier && decoded.value != 0xFE0F) out.append(text.substr(at, decoded.length));
    at += decoded.length;
  }
  return out;
}

}  // namespace

// Modifiers map to tones 1 to 5, so 0x1F3FD gives 0x1F3FD - 0x1F3FB + 1 = 3. Repeating one tone is
// fine; a second, different tone ends the scan as inconsistent with the first tone kept.
ToneReading tone_of_text(std::string_view text) {
  ToneReading reading;
  for (std::size_t at = 0; at < text.size();) {
    const protocol::DecodedChar decoded = protocol::decode_char_at(text, at);
    at += decoded.length;
    if (decoded.value < k_first_modifier || decoded.value > k_last_modifier) continue;
    const auto tone = static_cast<std::uint8_t>(decoded.value - k_first_modifier + 1);
    if (reading.tone == 0) {
      reading.tone = tone;
    } else if (tone != reading.tone) {
      reading.consistent = false;
      return reading;
    }
  }
  return reading;
}

std::string_view apply_emoji_tone(std::string_view base, const EmojiTones& tones) {
  const EmojiToneTable& table = emoji_tone_table();
  if (!tones.custom.empty()) {
    if (const auto chosen = tones.custom.find(std::string(base)); chosen != tones.custom.end()) {
      // Choosing the bare base is a real choice: it returns here, before the default tone could
      // colour it.
      if (chosen->second == base) return base;
      // A custom choice counts only if the table lists it as a variant of this same base;
      // otherwise the default tone decides.
      const auto known = table.base_by_variant.find(chosen->second);
      if (known != table.base_by_variant.end() && known->second == base) return chosen->second;
    }
  }
  if (tones.default_tone != 0) {
    if (const auto variants = table.variants_by_base.find(base); variants != table.variants_by_base.end()) {
      // The base's own toned form wins over the related emoji the table
      // lists with it (👩 comes after the bearded woman's forms, and a
      // woman must not be shown bearded); without one, the first variant
      // wholly in the tone.
      std::optional<std::string_view> first;
      const std::string plain = untoned(base);
      for (const std::string_view variant : variants->second) {
        const ToneReading reading = tone_of_text(variant);
        if (!reading.consistent || reading.tone != tones.default_tone) continue;
        if (untoned(variant) == plain) return variant;
        if (!first) first = variant;
      }
      if (first) return *first;
    }
  }
  return base;
}

const EmojiRow* find_catalogue_row(std::string_view emoji) {
  for (const EmojiRow& row : emoji_catalogue()) {
    if (row.emoji == emoji) return &row;
  }
  return nullptr;
}

std::optional<RecentEmoji> RecentEmojiWalk::next() {
  const EmojiToneTable& table = emoji_tone_table();
  while (m_position < m_recent.size()) {
    // The position moves before the lookups, so a skipped text is not visited again.
    const std::string& text = m_recent[m_position++];
    if (const auto base = table.base_by_variant.find(text); base != table.base_by_variant.end()) {
      // A toned recent keeps its own text but carries the row of its base.
      if (const EmojiRow* row = find_catalogue_row(base->second)) return RecentEmoji{row, text};
      continue;
    }
    if (const EmojiRow* row = find_catalogue_row(text)) return RecentEmoji{row, row->emoji};
  }
  return std::nullopt;
}

std::optional<RecentEmoji> next_recent_emoji(RecentEmojiWalk& walk) { return walk.next(); }

}  // namespace veska::desktop::chat_preview::emoji
