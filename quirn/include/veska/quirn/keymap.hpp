#pragma once

/// Key bindings: a keystroke, the action it triggers and the key context it
/// applies in.
///
/// Keystrokes are written "ctrl-shift-f11", "shift-tab", "ctrl-М": modifiers
/// "ctrl-", "alt-", "shift-", "super-", "fn-" then a key name ("enter",
/// "pageup", "f1" … "f24", …) or one character of any script. Letters are
/// compared without case, so "ctrl-М" matches the key the Russian layout
/// names "м".
///
/// Elements carry key contexts of space-separated identifiers ("VeskaUi
/// VeskaSettings"); a binding's predicate names identifiers that must all be
/// present in the context of one element on the focus path. The innermost
/// element is tried first; among the bindings that match at one element, the
/// one added last wins.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/action.hpp"
#include "veska/quirn/error.hpp"
#include "veska/quirn/input.hpp"

namespace veska::quirn {

/// A key with its modifiers, as a binding names it.
struct Keystroke {
  Modifiers modifiers;
  /// A key name or one character, letters in lower case.
  std::string key;

  /// Parses "ctrl-shift-f11"; the error names the text that does not parse.
  [[nodiscard]] static std::expected<Keystroke, Error> parse(std::string_view text);
  /// The text `parse` reads back, modifiers in the order ctrl, alt, shift, super, fn.
  [[nodiscard]] std::string to_string() const;
  /// Whether a pressed key named `key` with `modifiers` is this keystroke.
  [[nodiscard]] bool matches(const Modifiers& modifiers, std::string_view key) const;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

/// A key name with its letters lowered (Latin, Cyrillic and Greek), so that
/// a layout reporting "М" and one reporting "м" name the same key.
[[nodiscard]] std::string normalize_key_name(std::string_view key);

/// The identifiers of one element's key context.
class KeyContext {
 public:
  KeyContext() = default;
  /// Space-separated identifiers; an identifier is letters, digits and '_',
  /// not starting with a digit.
  [[nodiscard]] static std::expected<KeyContext, Error> parse(std::string_view text);
  [[nodiscard]] bool contains(std::string_view identifier) const;
  [[nodiscard]] bool empty() const { return m_identifiers.empty(); }
  [[nodiscard]] const std::vector<std::string>& identifiers() const { return m_identifiers; }

 private:
  std::vector<std::string> m_identifiers;
};

/// The identifiers a binding needs at one level of the focus path.
class ContextPredicate {
 public:
  ContextPredicate() = default;
  [[nodiscard]] static std::expected<ContextPredicate, Error> parse(std::string_view text);
  [[nodiscard]] bool matches(const KeyContext& context) const;
  /// A predicate with no identifiers applies anywhere, after every context.
  [[nodiscard]] bool empty() const { return m_required.empty(); }

 private:
  KeyContext m_required;
};

struct KeyBinding {
  Keystroke keystroke;
  AnyAction action;
  ContextPredicate predicate;

  /// A binding from texts; an error when the keystroke or the predicate does not parse.
  [[nodiscard]] static std::expected<KeyBinding, Error> create(std::string_view keystroke, AnyAction action,
                                                             std::string_view predicate = {});
  /// A binding built into the program: a text that does not parse is a
  /// programming error and stops it.
  [[nodiscard]] static KeyBinding builtin(std::string_view keystroke, AnyAction action,
                                          std::string_view predicate = {});
};

/// A pressed key as the keymap matches it.
struct KeyInput {
  Modifiers modifiers;
  /// The key's name under the active layout.
  std::string key;
  /// The same key's name under the US layout.
  std::string us_key;
};

/// The binding that won at one level of the focus path.
struct BindingMatch {
  const KeyBinding* binding = nullptr;
  /// The level of the focus path it matched at (0 is the root); the
  /// context-free bindings come last, with level -1.
  int level = 0;
};

class Keymap {
 public:
  /// Adds bindings after those added before (later ones win at a level).
  void add_bindings(std::vector<KeyBinding> bindings);
  void clear() { m_bindings.clear(); }
  [[nodiscard]] std::span<const KeyBinding> bindings() const { return m_bindings; }

  /// The bindings a key triggers on a focus path (`contexts` from the root
  /// to the focused element), innermost level first, one per level, then the
  /// context-free binding. With no binding at all for the layout's key name
  /// and ctrl, alt or super held, the key's US name is tried once more: keys
  /// are named by the active layout, and the letter shortcuts are written in
  /// Latin letters, so under a Cyrillic layout they would never match
  /// otherwise. A binding written for the layout's own character still wins.
  [[nodiscard]] std::vector<BindingMatch> match(const KeyInput& key, std::span<const KeyContext> contexts) const;

 private:
  [[nodiscard]] std::vector<BindingMatch> match_name(const Modifiers& modifiers, std::string_view key,
                                                     std::span<const KeyContext> contexts) const;
  std::vector<KeyBinding> m_bindings;
};

}  // namespace veska::quirn
