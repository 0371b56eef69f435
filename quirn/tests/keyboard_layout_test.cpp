/*
 * Checks how a key binding is carried over to the characters of the active keyboard layout, and
 * how the result is displayed. A mapper is built from an array of plain and shifted characters,
 * one entry per physical key; a binding's character is looked up in the US table or in the layout
 * itself, as the case asks. The result holds the keystroke to match, where shift is folded into
 * the character, and a separate display form naming the modifiers and the plain key to press.
 */
#include "veska/quirn/keyboard_layout.hpp"

#include <gtest/gtest.h>

namespace veska::quirn {
namespace {

/// The German layout on the 24 keys, as far as the cases need it: the slash
/// key types "-", the minus key "ß", 7 shifted "/", 2 shifted a quote; no key right of = or /.
std::array<LayoutKey, k_mapped_key_count> german_keys() {
  // Entries not replaced below keep their US characters. The position is the physical key, shared
  // with the US table: index 10 is the US slash key and index 21 the 7.
  std::array<LayoutKey, k_mapped_key_count> keys = us_layout_keys();
  keys[0] = {"^", "°"};
  keys[1] = {"ß", "?"};
  keys[2] = {"´", "`"};
  keys[3] = {"ü", "Ü"};
  keys[4] = {"#", "'"};
  keys[5] = {"+", "*"};
  keys[6] = {"ö", "Ö"};
  keys[7] = {"ä", "Ä"};
  keys[8] = {",", ";"};
  keys[9] = {".", ":"};
  keys[10] = {"-", "_"};
  keys[11] = {"<", ">"};
  keys[14] = {"0", "="};
  keys[16] = {"2", "\""};
  keys[21] = {"7", "/"};
  return keys;
}

KeyPress press(bool ctrl, bool shift, std::string key) {
  KeyPress k;
  k.modifiers.control = ctrl;
  k.modifiers.shift = shift;
  k.key = std::move(key);
  return k;
}

Modifiers display(bool ctrl, bool shift) {
  Modifiers m;
  m.control = ctrl;
  m.shift = shift;
  return m;
}

TEST(KeyboardMapper, MapsBindingsOntoTheKeysOfTheActiveLayout) {
  struct Case {
    const char* what;
    bool german;
    KeyTable table;
    KeyPress keystroke;
    KeyPress inner;
    Modifiers display_modifiers;
    std::string display_key;
  };
  // Two traces: US ctrl-/ is found at index 10, where German types "-", so it matches ctrl--
  // instead. Shift with US "-" is found at index 1, whose shifted German character is "?", so the
  // match is "?" without shift while the display stays shift and "ß".
  const Case cases[] = {
      {"US, shifted US character", false, KeyTable::Us, press(true, false, "!"), press(true, false, "!"),
       display(true, true), "1"},
      {"German, US slash key", true, KeyTable::Us, press(true, false, "/"), press(true, false, "-"),
       display(true, false), "-"},
      {"German, layout's own slash (shift-7)", true, KeyTable::ActiveLayout, press(true, false, "/"),
       press(true, false, "/"), display(true, true), "7"},
      {"letter unchanged", true, KeyTable::Us, press(true, false, "a"), press(true, false, "a"), display(true, false),
       "a"},
      {"named key unchanged", true, KeyTable::Us, press(false, true, "enter"), press(false, true, "enter"),
       display(false, true), "enter"},
      {"unknown to the layout", true, KeyTable::ActiveLayout, press(true, false, "@"), press(true, false, "@"),
       display(true, false), "@"},
      {"shift with a shifted character", false, KeyTable::Us, press(false, true, "!"), press(false, false, "!"),
       display(false, true), "1"},
      {"shift with an unshifted character", false, KeyTable::Us, press(true, true, "="), press(true, false, "+"),
       display(true, true), "="},
      {"German, shift with the US minus key", true, KeyTable::Us, press(false, true, "-"),
       press(false, false, "?"), display(false, true), "ß"},
  };
  const KeyboardMapper us(us_layout_keys());
  const KeyboardMapper german(german_keys());
  for (const Case& c : cases) {
    MappedKeystroke mapped = (c.german ? german : us).map_key_equivalent(c.keystroke, c.table);
    EXPECT_EQ(mapped.inner, c.inner) << c.what;
    EXPECT_EQ(mapped.display_modifiers, c.display_modifiers) << c.what;
    EXPECT_EQ(mapped.display_key, c.display_key) << c.what;
  }
}

TEST(KeyboardMapper, AKeyTheLayoutDoesNotTypeKeepsTheBindingWithShiftCleared) {
  std::array<LayoutKey, k_mapped_key_count> keys = us_layout_keys();
  // An empty entry has neither a plain nor a shifted character, so "!" still finds this key in the
  // US table but gets nothing back from the layout.
  keys[15] = {};  // "1" types nothing
  keys[2].shifted.reset();  // "=" has no shifted character
  const KeyboardMapper mapper(keys);
  // The display falls back to the binding's own character. On the full US layout the same ctrl-!
  // is displayed as ctrl-shift with "1".
  EXPECT_EQ(mapper.map_key_equivalent(press(true, false, "!"), KeyTable::Us),
            (MappedKeystroke{press(true, false, "!"), display(true, false), "!"}));
  EXPECT_EQ(mapper.map_key_equivalent(press(true, false, "+"), KeyTable::Us),
            (MappedKeystroke{press(true, false, "+"), display(true, false), "+"}));
}

}  // namespace
}  // namespace veska::quirn
