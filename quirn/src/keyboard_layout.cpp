/*
 * Rewrites a keystroke's key to the character a given keyboard layout types at the same slot, a
 * slot being an index shared by the US table here and the layout's own key array. The constructor
 * indexes the layout by typed text; map_key_equivalent looks the key up in that index or in the US
 * table, then reads the result from the layout's keys. A key found in no slot passes through
 * unchanged.
 */
#include "veska/quirn/keyboard_layout.hpp"

#include "veska/base/log.hpp"

namespace veska::quirn {

namespace {

constexpr log::Logger k_keyboard_log{"quirn::keyboard"};

/// The US keyboard's characters on the 24 keys; the three keys it lacks
/// type nothing.
constexpr std::array<std::pair<const char*, const char*>, k_mapped_key_count> k_us_keys{{
    {"`", "~"}, {"-", "_"}, {"=", "+"}, {"[", "{"}, {"\\", "|"}, {"]", "}"}, {";", ":"}, {"'", "\""},
    {",", "<"}, {".", ">"}, {"/", "?"}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
    {"0", ")"}, {"1", "!"}, {"2", "@"}, {"3", "#"}, {"4", "$"}, {"5", "%"}, {"6", "^"}, {"7", "&"},
    {"8", "*"}, {"9", "("},
}};

std::string keystroke_text(const KeyPress& k) {
  std::string out;
  if (k.modifiers.control) out += "ctrl-";
  if (k.modifiers.alt) out += "alt-";
  if (k.modifiers.shift) out += "shift-";
  if (k.modifiers.platform) out += "super-";
  if (k.modifiers.function) out += "fn-";
  return out + k.key;
}

MappedKeystroke unchanged(const KeyPress& k) { return {k, k.modifiers, k.key}; }

}  // namespace

std::optional<std::pair<std::size_t, bool>> us_key_slot(std::string_view text) {
  // The table holds only one-byte texts, so names such as "enter" and multi-byte characters cannot
  // match. The flag in the result marks the shifted column: "{" gives slot 3 and true.
  if (text.size() != 1) return std::nullopt;
  for (std::size_t slot = 0; slot < k_us_keys.size(); ++slot) {
    if (k_us_keys[slot].first && text == k_us_keys[slot].first) return std::pair{slot, false};
    if (k_us_keys[slot].second && text == k_us_keys[slot].second) return std::pair{slot, true};
  }
  return std::nullopt;
}

std::array<LayoutKey, k_mapped_key_count> us_layout_keys() {
  std::array<LayoutKey, k_mapped_key_count> keys;
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    if (k_us_keys[slot].first) keys[slot] = {k_us_keys[slot].first, k_us_keys[slot].second};
  }
  return keys;
}

KeyboardMapper::KeyboardMapper(const std::array<LayoutKey, k_mapped_key_count>& keys) : m_keys(keys) {
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    // Where two slots type the same text, the later slot replaces the earlier one in the index.
    if (keys[slot].unshifted) m_by_text[*keys[slot].unshifted] = {slot, false};
    if (keys[slot].shifted) m_by_text[*keys[slot].shifted] = {slot, true};
  }
}

MappedKeystroke KeyboardMapper::map_key_equivalent(const KeyPress& keystroke, KeyTable table) const {
  std::optional<std::pair<std::size_t, bool>> found;
  if (table == KeyTable::Us) {
    found = us_key_slot(keystroke.key);
  } else if (auto it = m_by_text.find(keystroke.key); it != m_by_text.end()) {
    found = it->second;
  }
  if (!found) return unchanged(keystroke);
  auto [slot, shifted] = *found;
  if (shifted && keystroke.modifiers.shift) {
    k_keyboard_log.warn("Keystroke '", keystroke.key, "' has both shift and a shifted key, this is likely a bug");
  }
  // Shift counts whether it was held or is implied by the character, so "{" alone and shift with
  // "[" lead to the same result.
  const bool shift = shifted || keystroke.modifiers.shift;
  KeyPress inner = keystroke;
  inner.modifiers.shift = false;
  const LayoutKey& key = m_keys[slot];
  if (!key.unshifted) {
    k_keyboard_log.error("Failed to map key equivalent '", keystroke_text(keystroke), "' to a valid key");
    return unchanged(inner);
  }
  if (shift) {
    if (!key.shifted) {
      k_keyboard_log.error("Failed to map keystroke ", keystroke_text(keystroke), " with key ", slot, " to a shifted key");
      return unchanged(inner);
    }
    inner.key = *key.shifted;
  } else {
    inner.key = *key.unshifted;
  }
  Modifiers display = inner.modifiers;
  display.shift = shift;
  // The last value is the unshifted key even when shift is set: on a US layout, ctrl with "{"
  // returns the key "{" without shift, and for display ctrl and shift with "[".
  return {std::move(inner), display, *key.unshifted};
}

}  // namespace veska::quirn
