#pragma once

/// The user's keyboard layout as the platform names it, and the mapper that
/// turns a binding written for the US keyboard's punctuation and digits into
/// the keys that type those characters under the active layout.
///
/// The mapper knows 24 keys, in this order: the US punctuation keys
/// ` - = [ \ ] ; ' , . /, the extra key left of Z on ISO keyboards, the key
/// right of = on Japanese keyboards, the extra key right of / on Brazilian
/// keyboards, then the digits 0 to 9. A platform fills in what each key types
/// unshifted and shifted under the active layout.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "veska/quirn/input.hpp"

namespace veska::quirn {

/// The active layout: an identifier ("us", "ru", "us(intl)" on Linux) and a
/// display name ("Russian"). Both are "unknown" when the platform cannot tell.
struct KeyboardLayout {
  std::string id = "unknown";
  std::string name = "unknown";
  friend bool operator==(const KeyboardLayout&, const KeyboardLayout&) = default;
};

/// A binding's keystroke as key events must match it, and as it is shown.
struct MappedKeystroke {
  KeyPress inner;
  Modifiers display_modifiers;
  std::string display_key;
  friend bool operator==(const MappedKeystroke&, const MappedKeystroke&) = default;
};

/// Which table finds the key a binding's character stands for.
enum class KeyTable : std::uint8_t {
  /// The characters the active layout types on the 24 keys.
  ActiveLayout,
  /// The fixed US table: only its punctuation and digits are mapped.
  Us,
};

inline constexpr std::size_t k_mapped_key_count = 24;

/// What one of the 24 keys types under a layout, without and with Shift.
struct LayoutKey {
  std::optional<std::string> unshifted;
  std::optional<std::string> shifted;
};

class KeyboardMapper {
 public:
  /// Built from what each of the 24 keys types (a later key typing the same
  /// text as an earlier one takes the text over).
  explicit KeyboardMapper(const std::array<LayoutKey, k_mapped_key_count>& keys);

  /// The keystroke whose key types `keystroke`'s character under the active
  /// layout. Letters, named keys and characters the table does not know come
  /// back unchanged; a key the layout lacks is logged and kept as it is.
  [[nodiscard]] MappedKeystroke map_key_equivalent(const KeyPress& keystroke, KeyTable table) const;

 private:
  std::map<std::string, std::pair<std::size_t, bool>> m_by_text;
  std::array<LayoutKey, k_mapped_key_count> m_keys;
};

/// The slot among the 24 keys, and whether Shift is needed, of a character
/// on the US keyboard; nothing for other texts.
[[nodiscard]] std::optional<std::pair<std::size_t, bool>> us_key_slot(std::string_view text);

/// What the US layout types on the 24 keys (for platforms without a layout).
[[nodiscard]] std::array<LayoutKey, k_mapped_key_count> us_layout_keys();

}  // namespace veska::quirn
