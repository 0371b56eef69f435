/*
 * Checks the path from a written shortcut to the code that runs for it: parsing keystrokes and
 * contexts, building actions by name, choosing bindings, and dispatching a key event. A keymap is
 * matched against a list of contexts ordered from the root inwards, and gives its matches best
 * first. Dispatch then combines those matches with the listeners of each level and, when nothing
 * takes the key, hands its text to the input handler. The dispatch test records each step in one
 * shared log, so the order of calls is checked along with the outcome.
 */
#include "veska/quirn/keymap.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/key_dispatch.hpp"

namespace veska::quirn {
namespace {

// The actions carry no data; the tests tell them apart by type or by this name.
struct Copy {
  static constexpr std::string_view k_action_name = "test_keys::Copy";
};
struct Paste {
  static constexpr std::string_view k_action_name = "test_keys::Paste";
};
struct Cancel {
  static constexpr std::string_view k_action_name = "test_keys::Cancel";
};
struct CloseDialog {
  static constexpr std::string_view k_action_name = "test_keys::CloseDialog";
};
VESKA_QUIRN_ACTION(Copy);
VESKA_QUIRN_ACTION(Paste);
VESKA_QUIRN_ACTION(Cancel);
VESKA_QUIRN_ACTION(CloseDialog);

Modifiers mods(bool ctrl, bool alt, bool shift, bool super = false, bool fn = false) {
  // The values are positional, so their order must stay that of the fields in Modifiers; swapping
  // two bool fields there would still compile and change the cases.
  return Modifiers{ctrl, alt, shift, super, fn};
}

TEST(Keystroke, ParsesModifiersNamedKeysAndCharactersOfAnyScript) {
  struct Case {
    std::string_view text;
    bool ok;
    Modifiers modifiers;
    std::string key;
    std::string round_trip;
  };
  // Output puts modifiers in one fixed order, so "super-alt-fn-enter" comes back as
  // "alt-super-fn-enter". Single letters are lowered without adding shift, while named keys must
  // be written in lower case: "A" parses and "Enter" does not. In "ctrl--" the last dash is the
  // key itself, whereas "ctrl-" has no key and fails, as does a repeated modifier. Function keys
  // are refused at f0 and f25.
  const Case cases[] = {
      {"ctrl-shift-f11", true, mods(true, false, true), "f11", "ctrl-shift-f11"},
      {"shift-tab", true, mods(false, false, true), "tab", "shift-tab"},
      {"ctrl-М", true, mods(true, false, false), "м", "ctrl-м"},  // Cyrillic capital EM, lowered
      {"ctrl-м", true, mods(true, false, false), "м", "ctrl-м"},
      {"super-alt-fn-enter", true, mods(false, true, false, true, true), "enter", "alt-super-fn-enter"},
      {"ctrl--", true, mods(true, false, false), "-", "ctrl--"},
      {"A", true, {}, "a", "a"},
      {"f24", true, {}, "f24", "f24"},
      {"ctrl-", false, {}, "", ""},
      {"", false, {}, "", ""},
      {"ctrl-ctrl-a", false, {}, "", ""},
      {"cmd-a", false, {}, "", ""},
      {"ctrl-ab", false, {}, "", ""},
      {"f25", false, {}, "", ""},
      {"f0", false, {}, "", ""},
      {"Enter", false, {}, "", ""},
      {"ctrl-\x01", false, {}, "", ""},
      {"ctrl-\xD0", false, {}, "", ""},  // a truncated UTF-8 character
  };
  for (const Case& c : cases) {
    auto parsed = Keystroke::parse(c.text);
    // This must be an assertion that ends the test, because the lines below read the error or the
    // value according to c.ok.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().message(), "invalid keystroke: \"" + std::string(c.text) + "\"");
      continue;
    }
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(parsed->to_string(), c.round_trip) << c.text;
  }
}

TEST(KeyContextPredicate, NeedsEveryIdentifierAtOneLevel) {
  auto context = KeyContext::parse("VeskaUi  VeskaSettings");
  ASSERT_TRUE(context);
  struct Case {
    std::string_view predicate;
    bool matches;
  };
  // The order of identifiers does not matter, but each one named must be present: VeskaTextInput
  // is missing from the context, so the third predicate fails although VeskaUi matches.
  for (const Case& c : {Case{"VeskaUi", true}, Case{"VeskaSettings VeskaUi", true}, Case{"VeskaUi VeskaTextInput", false},
                        Case{"Other", false}}) {
    auto p = ContextPredicate::parse(c.predicate);
    ASSERT_TRUE(p) << c.predicate;
    EXPECT_EQ(p->matches(*context), c.matches) << c.predicate;
  }
  EXPECT_FALSE(KeyContext::parse("Veska-Ui"));
  EXPECT_FALSE(KeyContext::parse("1Veska"));
  // The keystroke is valid here, so the failure comes from the context. create reports it to the
  // caller, while builtin below ends the process.
  EXPECT_FALSE(KeyBinding::create("ctrl-c", Copy{}, "Bad-Context"));
  // The statement runs in a child process, so its abort does not end the test run.
  EXPECT_DEATH((void)KeyBinding::builtin("ctrl-nope", Copy{}), "a built-in key binding does not parse");
}

TEST(ActionRegistry, BuildsRegisteredActionsByName) {
  auto built = AnyAction::build("test_keys::Paste");
  ASSERT_TRUE(built);
  EXPECT_NE(built->get<Paste>(), nullptr);
  // Equality goes by the action held rather than by object: the one built from its name equals a
  // separately made Paste.
  EXPECT_EQ(*built, AnyAction(Paste{}));
  EXPECT_NE(*built, AnyAction(Copy{}));
  EXPECT_FALSE(AnyAction::build("test_keys::Missing"));
}

KeyDownEvent key(Modifiers m, std::string name, std::string us = {}, std::optional<std::string> text = std::nullopt) {
  KeyDownEvent e;
  e.key_press = KeyPress{m, std::move(name), std::move(text)};
  // This has to follow the line above, which moves the name into key_press. With no US name given,
  // the key's own name serves for both.
  e.us_key = us.empty() ? e.key_press.key : std::move(us);
  return e;
}

/// The keymap the widgets install: text-input bindings, Paste also on the
/// Russian layout's letter, and an outer Escape that closes a dialog.
Keymap widget_keymap() {
  // The third binding is written with a Cyrillic capital, which parsing lowers, so it matches an
  // event whose key is "м". Escape is bound in two contexts, and the path decides which of them
  // apply and in what order.
  Keymap keymap;
  keymap.add_bindings({KeyBinding::builtin("ctrl-c", Copy{}, "VeskaTextInput"),
                       KeyBinding::builtin("ctrl-v", Paste{}, "VeskaTextInput"),
                       KeyBinding::builtin("ctrl-М", Paste{}, "VeskaTextInput"),
                       KeyBinding::builtin("escape", Cancel{}, "VeskaTextInput")});
  keymap.add_bindings({KeyBinding::builtin("escape", CloseDialog{}, "VeskaDialog")});
  return keymap;
}

TEST(Keymap, FallsBackToTheUsNameOnlyForShortcutsThatMatchNothing) {
  const Keymap keymap = widget_keymap();
  // The outermost context comes first, so an index in this list is the level reported with a
  // match.
  std::vector<KeyContext> path = {*KeyContext::parse("VeskaUi"), *KeyContext::parse("VeskaTextInput")};
  struct Case {
    std::string_view what;
    KeyInput key;
    std::string_view action;  // empty: no binding
  };
  // Each key gives its modifiers, the name in the active layout and the US name. Ctrl with
  // Cyrillic "с" has no binding of its own, so the US name "c" is tried and finds Copy. Without a
  // modifier, or with shift alone, the same key is ordinary typing and the US name is not used.
  const Case cases[] = {
      {"Latin layout", {mods(true, false, false), "c", "c"}, "test_keys::Copy"},
      {"Russian С on the C key", {mods(true, false, false), "с", "c"}, "test_keys::Copy"},
      {"Russian М binds for itself", {mods(true, false, false), "м", "v"}, "test_keys::Paste"},
      {"no modifier: typed text, no fallback", {{}, "с", "c"}, ""},
      {"shift alone is no shortcut", {mods(false, false, true), "с", "c"}, ""},
      {"unbound under both names", {mods(true, false, false), "я", "z"}, ""},
  };
  for (const Case& c : cases) {
    auto matches = keymap.match(c.key, path);
    if (c.action.empty()) {
      EXPECT_TRUE(matches.empty()) << c.what;
    } else {
      // Ends the test before front is called on an empty result.
      ASSERT_FALSE(matches.empty()) << c.what;
      EXPECT_EQ(matches.front().binding->action.name(), c.action) << c.what;
    }
  }
}

TEST(Keymap, InnermostLevelFirstAndTheLastAddedWinsAtALevel) {
  Keymap keymap;
  // Four bindings share Escape, but three matches are expected: at level 1 the later CloseDialog
  // replaces Cancel instead of being listed before it. Copy follows from the outer context, and
  // Paste, which has no context, comes last with level -1.
  keymap.add_bindings({KeyBinding::builtin("escape", Cancel{}, "Inner"), KeyBinding::builtin("escape", Copy{}, "Outer"),
                       KeyBinding::builtin("escape", Paste{})});
  keymap.add_bindings({KeyBinding::builtin("escape", CloseDialog{}, "Inner")});
  std::vector<KeyContext> path = {*KeyContext::parse("Outer"), *KeyContext::parse("Inner")};
  auto matches = keymap.match({{}, "escape", "escape"}, path);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].binding->action.name(), "test_keys::CloseDialog");
  EXPECT_EQ(matches[0].level, 1);
  EXPECT_EQ(matches[1].binding->action.name(), "test_keys::Copy");
  EXPECT_EQ(matches[2].binding->action.name(), "test_keys::Paste");
  EXPECT_EQ(matches[2].level, -1);
}

/// A text field that records what reaches it.
class RecordingInput final : public InputHandler {
 public:
  // Borrowed from the test, which must keep the log alive as long as this handler.
  std::vector<std::string>* log;
  explicit RecordingInput(std::vector<std::string>* l) : log(l) {}
  std::optional<Utf16Selection> selected_text_range() override { return std::nullopt; }
  std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
  std::optional<std::string> text_for_range(Utf16Range, Utf16Range*) override { return std::nullopt; }
  // Only committed text is logged; the marking calls below do nothing, so a composition would
  // leave no trace in the log.
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    log->push_back("input " + std::string(text));
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>) override {}
  void unmark_text() override {}
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return std::nullopt; }
  std::size_t text_length() override { return 0; }
};

// The expected order is capture key listeners from the root inwards, then the matched bindings
// with their action listeners, then bubble key listeners from the input outwards, and typed text
// last. A later stage runs only if the earlier ones let the key through, so the cases taken by an
// action have no "bubble key" entries.
TEST(KeyDispatch, CaptureBindingsBubbleThenTypedTextAlongNestedContexts) {
  const Keymap keymap = widget_keymap();
  std::vector<std::string> log;
  RecordingInput input(&log);

  // root (VeskaUi) > dialog (VeskaDialog) > text input (VeskaTextInput).
  auto build = [&](bool has_composition) {
    // Index 0 is the root and index 2 the focused input, the same order the keymap expects for its
    // contexts.
    std::vector<KeyDispatchLevel> path(3);
    path[0].context = *KeyContext::parse("VeskaUi");
    path[1].context = *KeyContext::parse("VeskaDialog");
    path[2].context = *KeyContext::parse("VeskaTextInput");
    for (int i = 0; i < 3; ++i) {
      // The level is captured by value because the listener runs after this loop has ended; the
      // log is captured by reference so that all levels write to the same one.
      path[i].key_listeners.push_back({DispatchPhase::Capture, [&log, i](const KeyDownEvent& e, KeyEventControl&) {
                                         log.push_back("capture key " + std::to_string(i) + " " + e.key_press.key);
                                       }});
      path[i].key_listeners.push_back({DispatchPhase::Bubble, [&log, i](const KeyDownEvent&, KeyEventControl&) {
                                         log.push_back("bubble key " + std::to_string(i));
                                       }});
    }
    // The root sees Paste before the input does, and lets it on.
    path[0].action_listeners.push_back(action_listener<Paste>(
        [&log](const Paste&, ActionEvent& e) {
          log.push_back("root paste");
          e.propagate();
        },
        DispatchPhase::Capture));
    path[2].action_listeners.push_back(
        action_listener<Paste>([&log](const Paste&, ActionEvent&) { log.push_back("input paste"); }));
    // Two listeners on one element run in order; Cancel without a
    // composition lets Escape go on to the dialog's binding.
    path[2].action_listeners.push_back(action_listener<Cancel>([&log](const Cancel&, ActionEvent& e) {
      log.push_back("input cancel 1");
      e.propagate();
    }));
    path[2].action_listeners.push_back(action_listener<Cancel>([&log, has_composition](const Cancel&, ActionEvent& e) {
      log.push_back("input cancel 2");
      // An action stops at a listener that does not propagate it. With a composition Escape
      // therefore ends here; without one, the next match is tried, which is CloseDialog in the
      // dialog's context.
      if (!has_composition) e.propagate();
    }));
    path[1].action_listeners.push_back(
        action_listener<CloseDialog>([&log](const CloseDialog&, ActionEvent&) { log.push_back("dialog close"); }));
    return path;
  };

  struct Case {
    std::string_view what;
    KeyDownEvent event;
    bool composition;
    KeyDispatchOutcome::Taken taken;
    std::vector<std::string> log;
  };
  // Each entry ends in a space so that with_key can append the key name: "capture key 0 " and "м"
  // give "capture key 0 м".
  const std::vector<std::string> captures = {"capture key 0 ", "capture key 1 ", "capture key 2 "};
  auto with_key = [&](std::string k, std::vector<std::string> rest) {
    std::vector<std::string> out;
    for (const auto& c : captures) out.push_back(c + k);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  // In the last case "ф" has the US name "a" but no modifier and no binding, so it passes through
  // the bubble listeners at levels 2, 1 and 0 before its text reaches the input.
  const Case cases[] = {
      {"paste: root capture first",
       key(mods(true, false, false), "м", "v"),
       false,
       KeyDispatchOutcome::Taken::Action,
       with_key("м", {"root paste", "input paste"})},
      {"escape with a composition stays in the input",
       key({}, "escape"),
       true,
       KeyDispatchOutcome::Taken::Action,
       with_key("escape", {"input cancel 1", "input cancel 2"})},
      {"escape without one closes the dialog",
       key({}, "escape"),
       false,
       KeyDispatchOutcome::Taken::Action,
       with_key("escape", {"input cancel 1", "input cancel 2", "dialog close"})},
      {"an unbound key bubbles, then types",
       key({}, "ф", "a", "ф"),
       false,
       KeyDispatchOutcome::Taken::TypedText,
       with_key("ф", {"bubble key 2", "bubble key 1", "bubble key 0", "input ф"})},
  };
  for (const Case& c : cases) {
    // The listeners and the input refer to this very vector, so it is emptied between cases rather
    // than replaced.
    log.clear();
    // The path is built anew for each case because its second Cancel listener keeps its own copy
    // of the composition flag.
    auto path = build(c.composition);
    KeyDispatchOutcome outcome = dispatch_key_down(c.event, path, keymap, &input, nullptr);
    EXPECT_EQ(outcome.taken, c.taken) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
  }

  // A capture listener that stops the key keeps it from the bindings; a
  // dead key goes to the input first.
  log.clear();
  auto path = build(false);
  // Listener 0 of a level is its capture listener, since build adds that one first. The root has
  // already logged the key by then, but the input's capture listener and the Paste binding are not
  // reached.
  path[1].key_listeners[0].fn = [&log](const KeyDownEvent&, KeyEventControl& c) {
    log.push_back("dialog takes it");
    c.stop_propagation();
  };
  EXPECT_EQ(dispatch_key_down(key(mods(true, false, false), "v"), path, keymap, &input, nullptr).taken,
            KeyDispatchOutcome::Taken::KeyListener);
  EXPECT_EQ(log, (std::vector<std::string>{"capture key 0 v", "dialog takes it"}));
  log.clear();
  KeyDownEvent dead = key({}, "´", "'", "´");
  // The path still holds the dialog listener that stops keys. The log shows only the input's
  // entry, so with this flag set the text is delivered before even the capture listeners run.
  dead.prefers_character = true;
  EXPECT_EQ(dispatch_key_down(dead, path, keymap, &input, nullptr).taken, KeyDispatchOutcome::Taken::TypedText);
  EXPECT_EQ(log, (std::vector<std::string>{"input ´"}));
}

}  // namespace
}  // namespace veska::quirn
