// Key names on a fixed us,ru keymap (no X server needed): the active
// layout's name, the US name of the same key for shortcuts, typed text,
// shifted digits, control characters, repeats and modifier changes.

#include "x11_keyboard.hpp"

#include <gtest/gtest.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

// evdev keycodes and core-state bits.
constexpr unsigned k_v = 55, k_1 = 10, k_return = 36, k_f5 = 71, k_shift = 50, k_c = 54;
constexpr unsigned k_shift_mask = 1, k_control_mask = 4, k_russian = 1u << 13;

TEST(KeyboardMap, NamesKeysUnderTheActiveAndTheUsLayout) {
  auto keyboard = KeyboardMap::create_for_layouts("us,ru");
  ASSERT_TRUE(keyboard);
  struct Row {
    unsigned keycode;
    unsigned state;
    const char* key;
    const char* us_key;
    std::optional<std::string> key_char;
    bool shift;
    bool control;
  };
  const Row rows[] = {
      {k_v, 0, "v", "v", "v", false, false},
      {k_v, k_russian, "м", "v", "м", false, false},
      {k_v, k_russian | k_shift_mask, "м", "v", "М", true, false},  // capitals of other scripts are kept as typed
      {k_1, k_shift_mask, "!", "!", "!", false, false},             // shifted digit: named by its character
      {k_return, 0, "enter", "enter", std::nullopt, false, false},
      {k_f5, k_shift_mask, "f5", "f5", std::nullopt, true, false},
      {k_c, k_control_mask, "c", "c", std::nullopt, false, true},   // control characters type nothing
      {k_c, k_control_mask | k_russian, "с", "c", std::nullopt, false, true},
  };
  for (const Row& r : rows) {
    auto event = keyboard->key_event(r.keycode, r.state, true);
    ASSERT_TRUE(event && std::holds_alternative<KeyDownEvent>(*event)) << r.key;
    const auto& down = std::get<KeyDownEvent>(*event);
    EXPECT_EQ(down.key_press.key, r.key);
    EXPECT_EQ(down.us_key, r.us_key) << r.key;
    EXPECT_EQ(down.key_press.key_char, r.key_char) << r.key;
    EXPECT_EQ(down.key_press.modifiers.shift, r.shift) << r.key;
    EXPECT_EQ(down.key_press.modifiers.control, r.control) << r.key;
    ASSERT_TRUE(keyboard->key_event(r.keycode, r.state, false).has_value());
  }
}

TEST(KeyboardMap, RepeatsAndModifierChangesAreReportedOnce) {
  auto keyboard = KeyboardMap::create_for_layouts("us");
  ASSERT_TRUE(keyboard);
  auto first = keyboard->key_event(k_v, 0, true);
  auto again = keyboard->key_event(k_v, 0, true);
  ASSERT_TRUE(first && again);
  EXPECT_FALSE(std::get<KeyDownEvent>(*first).is_repeat);
  EXPECT_TRUE(std::get<KeyDownEvent>(*again).is_repeat);
  EXPECT_TRUE(std::holds_alternative<KeyUpEvent>(*keyboard->key_event(k_v, 0, false)));

  auto shift = keyboard->key_event(k_shift, 0, true);
  ASSERT_TRUE(shift && std::holds_alternative<ModifiersChangedEvent>(*shift));
  EXPECT_TRUE(std::get<ModifiersChangedEvent>(*shift).modifiers.shift);
  EXPECT_FALSE(keyboard->key_event(k_shift, k_shift_mask, true).has_value());  // held: nothing new
  keyboard->reset();
  EXPECT_TRUE(keyboard->key_event(k_shift, k_shift_mask, true).has_value());   // after focus: reported again
}

TEST(KeyboardMap, NamesTheActiveLayoutAndWhatItTypesOnTheMappedKeys) {
  auto keyboard = KeyboardMap::create_for_layouts("us,ru");
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(keyboard->layout(), (KeyboardLayout{"us", "English (US)"}));
  keyboard->set_group(1);
  EXPECT_EQ(keyboard->layout(), (KeyboardLayout{"ru", "Russian"}));

  // Under the Russian layout the US "," key types "б", "/" types "." and
  // Shift+2 a quote; a binding written for US punctuation lands there.
  const KeyboardMapper mapper(keyboard->layout_keys());
  KeyPress comma{Modifiers{.control = true}, ",", std::nullopt};
  EXPECT_EQ(mapper.map_key_equivalent(comma, KeyTable::Us).inner.key, "б");
  KeyPress slash{Modifiers{.control = true}, "/", std::nullopt};
  EXPECT_EQ(mapper.map_key_equivalent(slash, KeyTable::Us).inner.key, ".");
  KeyPress quote{Modifiers{.control = true}, "\"", std::nullopt};
  MappedKeystroke shifted = mapper.map_key_equivalent(quote, KeyTable::ActiveLayout);
  EXPECT_EQ(shifted.display_key, "2");
  EXPECT_TRUE(shifted.display_modifiers.shift);

  keyboard->set_group(4);  // no such layout
  EXPECT_EQ(keyboard->layout(), (KeyboardLayout{"unknown", "unknown"}));
}

}  // namespace
}  // namespace veska::linux_backend
