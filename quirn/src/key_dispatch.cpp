/*
 * Offers a key press to a series of takers and stops at the first that accepts it: capture
 * listeners, key bindings, bubble listeners, then text input. An event that prefers its character
 * tries text input before all of them. Capture walks the path from front to back and bubble from
 * back to front, for key listeners and actions alike.
 */
#include "veska/quirn/key_dispatch.hpp"

namespace veska::quirn {

namespace {

bool run_key_listeners(const KeyDownEvent& event, std::span<const KeyDispatchLevel> path, DispatchPhase phase,
                       ElementContext* cx) {
  auto run_level = [&](const KeyDispatchLevel& level) {
    for (const KeyListener& l : level.key_listeners) {
      if (l.phase != phase) continue;
      KeyEventControl control(phase, cx);
      l.fn(event, control);
      // Stopping ends the whole phase, including later listeners on the same level.
      if (control.stopped()) return true;
    }
    return false;
  };
  if (phase == DispatchPhase::Capture) {
    for (const KeyDispatchLevel& level : path) {
      if (run_level(level)) return true;
    }
  } else {
    // The test comes before the decrement, so the unsigned index reaches 0 and an empty path runs
    // nothing.
    for (std::size_t i = path.size(); i-- > 0;) {
      if (run_level(path[i])) return true;
    }
  }
  return false;
}

bool type_text(const KeyDownEvent& event, InputHandler* handler) {
  // False leaves the key untaken, so the caller can carry on with its next step.
  if (handler == nullptr || !event.key_press.key_char || !handler->accepts_text_input()) return false;
  handler->replace_text_in_range(std::nullopt, *event.key_press.key_char);
  return true;
}

}  // namespace

bool dispatch_action(const AnyAction& action, std::span<const KeyDispatchLevel> path, ElementContext* cx) {
  auto run = [&](const KeyDispatchLevel& level, DispatchPhase phase) {
    for (const ActionListener& l : level.action_listeners) {
      // Action types are matched by the address of their type object, not by its contents.
      if (l.phase != phase || l.type != &action.type()) continue;
      ActionEvent event(phase, cx);
      l.fn(action, event);
      if (!event.propagating()) return true;
    }
    return false;
  };
  for (const KeyDispatchLevel& level : path) {
    if (run(level, DispatchPhase::Capture)) return true;
  }
  for (std::size_t i = path.size(); i-- > 0;) {
    if (run(path[i], DispatchPhase::Bubble)) return true;
  }
  return false;
}

KeyDispatchOutcome dispatch_key_down(const KeyDownEvent& event, std::span<const KeyDispatchLevel> path,
                                     const Keymap& keymap, InputHandler* input_handler, ElementContext* cx) {
  KeyDispatchOutcome outcome;
  // If no text could be entered, the key goes through the usual steps and typing is tried again at
  // the end.
  if (event.prefers_character && type_text(event, input_handler)) {
    outcome.taken = KeyDispatchOutcome::Taken::TypedText;
    return outcome;
  }
  if (run_key_listeners(event, path, DispatchPhase::Capture, cx)) {
    outcome.taken = KeyDispatchOutcome::Taken::KeyListener;
    return outcome;
  }
  std::vector<KeyContext> contexts;
  contexts.reserve(path.size());
  for (const KeyDispatchLevel& level : path) contexts.push_back(level.context);
  const KeyInput key{event.key_press.modifiers, event.key_press.key, event.us_key};
  // A binding counts only if a listener stops its action. Otherwise the next match is tried, and
  // after the last one the bubble listeners get the key.
  for (const BindingMatch& match : keymap.match(key, contexts)) {
    if (dispatch_action(match.binding->action, path, cx)) {
      outcome.taken = KeyDispatchOutcome::Taken::Action;
      outcome.action = match.binding->action;
      return outcome;
    }
  }
  if (run_key_listeners(event, path, DispatchPhase::Bubble, cx)) {
    outcome.taken = KeyDispatchOutcome::Taken::KeyListener;
    return outcome;
  }
  // Typing comes last so that a binding or listener can claim a character key first.
  if (type_text(event, input_handler)) outcome.taken = KeyDispatchOutcome::Taken::TypedText;
  return outcome;
}

}  // namespace veska::quirn
