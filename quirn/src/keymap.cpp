/*
 * Parses key bindings from text and finds those that apply to a key press. A binding joins a
 * keystroke, an action and a predicate, which lists the identifiers a context must contain. Key
 * names are lower-cased both when parsed and when pressed, so the comparison ignores case. The
 * lookup walks the given contexts from last to first, then takes a binding without a predicate,
 * and may repeat the search with the press's US key name.
 */
#include "veska/quirn/keymap.hpp"

#include <algorithm>
#include <array>

#include "veska/base/text.hpp"
#include "veska/base/try.hpp"
#include "veska/quirn/input_handler.hpp"

namespace veska::quirn {

namespace {

constexpr std::array<std::string_view, 18> k_named_keys = {
    "backspace", "tab",   "enter", "escape", "space",  "pageup", "pagedown", "end",  "home",    "left",
    "up",        "right", "down",  "insert", "delete", "menu",   "back",     "forward"};

// Accepts f1 to f24 without leading zeros: "f05" and "f25" both fail. The length limit keeps n at
// 99 or less.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return key[1] != '0' && n >= 1 && n <= 24;
}

/// Simple lower-case mapping of the scripts keyboard layouts here name keys in.
char32_t to_lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // U+00D7 is the multiplication sign, which has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;        // Latin-1
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;                 // Cyrillic А-Я
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;                 // Ѐ-Џ (Ё among them)
  // U+03A2 is unassigned, a gap among the capitals.
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;  // Greek
  return c;
}

bool is_single_character(std::string_view key) {
  if (key.empty()) return false;
  char32_t c = 0;
  const std::size_t n = decode_utf8_at(key, 0, c);
  // A malformed byte reads as U+FFFD with length 1, while a real U+FFFD takes three bytes in UTF-8
  // and stays valid.
  const bool invalid = n == 1 && c == 0xFFFD;
  return !invalid && n == key.size() && c >= 0x20 && !(c >= 0x7F && c < 0xA0);
}

bool is_identifier(std::string_view id) {
  if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Error keystroke_error(std::string_view text) { return Error("invalid keystroke: \"" + std::string(text) + "\""); }

}  // namespace

std::string normalize_key_name(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(key, i, c);
    if (n == 1 && c == 0xFFFD) {
      out += key[i];  // not UTF-8: kept as it is
    } else {
      base::append_utf8(out, to_lower(c));
    }
    i += n;
  }
  return out;
}

// Takes modifier prefixes in any order, then one key. The key is checked before it is lower-cased:
// "A" is accepted and becomes "a" without adding shift, while "Enter" is refused because named
// keys are compared exactly.
std::expected<Keystroke, Error> Keystroke::parse(std::string_view text) {
  struct Prefix {
    std::string_view text;
    bool Modifiers::*flag;
  };
  static constexpr Prefix k_prefixes[] = {{"ctrl-", &Modifiers::control},
                                          {"alt-", &Modifiers::alt},
                                          {"shift-", &Modifiers::shift},
                                          {"super-", &Modifiers::platform},
                                          {"fn-", &Modifiers::function}};
  Keystroke result;
  std::string_view rest = text;
  // The prefix list is searched from its start again after each match, which is what lets
  // "shift-ctrl-a" parse; the loop ends once no prefix fits.
  for (bool found = true; found;) {
    found = false;
    for (const Prefix& p : k_prefixes) {
      // "ctrl--" is Control with the minus key: a prefix needs a key after it.
      if (rest.size() > p.text.size() && rest.starts_with(p.text)) {
        if (result.modifiers.*p.flag) return std::unexpected(keystroke_error(text));
        result.modifiers.*p.flag = true;
        rest.remove_prefix(p.text.size());
        found = true;
        break;
      }
    }
  }
  const bool named = std::find(k_named_keys.begin(), k_named_keys.end(), rest) != k_named_keys.end() ||
                     is_function_key(rest);
  // An unknown prefix ends up here: "cmd-a" is still whole, and is neither a named key nor a
  // single character.
  if (!named && !is_single_character(rest)) return std::unexpected(keystroke_error(text));
  result.key = normalize_key_name(rest);
  return result;
}

std::string Keystroke::to_string() const {
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.platform) out += "super-";
  if (modifiers.function) out += "fn-";
  return out + key;
}

bool Keystroke::matches(const Modifiers& pressed, std::string_view pressed_key) const {
  return pressed == modifiers && normalize_key_name(pressed_key) == key;
}

std::expected<KeyContext, Error> KeyContext::parse(std::string_view text) {
  KeyContext context;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view id = text.substr(i, end - i);
    // Only a space separates identifiers, so a tab ends up inside one and fails here.
    if (!is_identifier(id)) return std::unexpected(Error("invalid key context: \"" + std::string(text) + "\""));
    if (!context.contains(id)) context.m_identifiers.emplace_back(id);
    i = end;
  }
  return context;
}

bool KeyContext::contains(std::string_view identifier) const {
  return std::find(m_identifiers.begin(), m_identifiers.end(), identifier) != m_identifiers.end();
}

std::expected<ContextPredicate, Error> ContextPredicate::parse(std::string_view text) {
  VESKA_ASSIGN_OR_RETURN(KeyContext required, KeyContext::parse(text));
  ContextPredicate predicate;
  predicate.m_required = std::move(required);
  return predicate;
}

// The required identifiers may appear in any order. With none required the result is true for
// every context, which is why match_name tests for an empty predicate first.
bool ContextPredicate::matches(const KeyContext& context) const {
  const auto& ids = m_required.identifiers();
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return context.contains(id); });
}

std::expected<KeyBinding, Error> KeyBinding::create(std::string_view keystroke, AnyAction action,
                                                    std::string_view predicate) {
  VESKA_ASSIGN_OR_RETURN(Keystroke parsed, Keystroke::parse(keystroke));
  VESKA_ASSIGN_OR_RETURN(ContextPredicate context, ContextPredicate::parse(predicate));
  return KeyBinding{std::move(parsed), std::move(action), std::move(context)};
}

KeyBinding KeyBinding::builtin(std::string_view keystroke, AnyAction action, std::string_view predicate) {
  auto binding = create(keystroke, std::move(action), predicate);
  // The dereference below relies on fatal not returning.
  if (!binding) fatal("a built-in key binding does not parse: ", binding.error().message());
  return std::move(*binding);
}

// Order is precedence: match_name prefers what was added last. Growing the vector can move the
// bindings, which leaves pointers from earlier matches dangling.
void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  m_bindings.reserve(m_bindings.size() + bindings.size());
  for (KeyBinding& b : bindings) m_bindings.push_back(std::move(b));
}

std::vector<BindingMatch> Keymap::match_name(const Modifiers& modifiers, std::string_view key,
                                             std::span<const KeyContext> contexts) const {
  const std::string name = normalize_key_name(key);
  std::vector<BindingMatch> matches;
  auto last_at = [&](auto&& applies) -> const KeyBinding* {
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
      if (it->keystroke.modifiers == modifiers && it->keystroke.key == name && applies(*it)) return &*it;
    }
    return nullptr;
  };
  // The decrement in the test visits the last level first and handles an empty span without
  // wrapping below zero. With contexts "Workspace" and "Editor" and a binding for each, the
  // matches carry levels 1 and 0, then -1 for one without a predicate.
  for (std::size_t level = contexts.size(); level-- > 0;) {
    const KeyBinding* b =
        last_at([&](const KeyBinding& k) { return !k.predicate.empty() && k.predicate.matches(contexts[level]); });
    if (b != nullptr) matches.push_back({b, static_cast<int>(level)});
  }
  if (const KeyBinding* b = last_at([](const KeyBinding& k) { return k.predicate.empty(); })) {
    matches.push_back({b, -1});
  }
  return matches;
}

std::vector<BindingMatch> Keymap::match(const KeyInput& key, std::span<const KeyContext> contexts) const {
  std::vector<BindingMatch> matches = match_name(key.modifiers, key.key, contexts);
  const bool shortcut = key.modifiers.control || key.modifiers.alt || key.modifiers.platform;
  // The US name is tried only when nothing matched and control, alt or platform is held; shift
  // alone does not trigger it. With us_key "c" and a Cyrillic key, a ctrl-c binding is still
  // found. Equal names are skipped, as they would repeat the same search.
  if (matches.empty() && shortcut && !key.us_key.empty() && normalize_key_name(key.us_key) != normalize_key_name(key.key)) {
    matches = match_name(key.modifiers, key.us_key, contexts);
  }
  return matches;
}

}  // namespace veska::quirn
