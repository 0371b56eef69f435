#pragma once

/// Key dispatch along the focus path. A pressed key goes, in this order:
///  1. to the key listeners of the capture phase, from the root to the focused element;
///  2. to the bindings the keymap finds for it, innermost context first: the
///     bound action goes to the action listeners, capture from the root to the
///     focused element, then bubble back to the root; a listener that runs
///     consumes it unless it calls `propagate()`, and when nothing consumed it
///     the binding of the next outer context is tried;
///  3. to the key listeners of the bubble phase, from the focused element to the root;
///  4. as typed text to the input handler.
/// Any step that consumes the key ends the dispatch. A key that prefers its
/// character (a dead key, an AltGr character) goes to the input handler
/// first, when one takes text.

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/action.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/quirn/keymap.hpp"

namespace veska::quirn {

/// What a key listener is handed besides the event: it lets the key go on
/// unless it calls `stop_propagation()`.
class KeyEventControl {
 public:
  KeyEventControl(DispatchPhase phase, ElementContext* cx) : m_phase(phase), m_cx(cx) {}
  [[nodiscard]] DispatchPhase phase() const { return m_phase; }
  void stop_propagation() { m_stopped = true; }
  [[nodiscard]] bool stopped() const { return m_stopped; }
  [[nodiscard]] ElementContext* element_context() const { return m_cx; }

 private:
  DispatchPhase m_phase;
  ElementContext* m_cx;
  bool m_stopped = false;
};

struct KeyListener {
  DispatchPhase phase = DispatchPhase::Bubble;
  std::function<void(const KeyDownEvent&, KeyEventControl&)> fn;
};

/// One element of the focus path: its key context and listeners.
struct KeyDispatchLevel {
  KeyContext context;
  std::vector<KeyListener> key_listeners;
  std::vector<ActionListener> action_listeners;
};

struct KeyDispatchOutcome {
  enum class Taken : std::uint8_t { Nothing, KeyListener, Action, TypedText };
  Taken taken = Taken::Nothing;
  /// The action that was consumed, when an action took the key.
  AnyAction action;
  [[nodiscard]] bool handled() const { return taken != Taken::Nothing; }
};

/// Sends `action` along `path` (root first): capture root→focused, then
/// bubble focused→root. True when a listener consumed it.
bool dispatch_action(const AnyAction& action, std::span<const KeyDispatchLevel> path, ElementContext* cx);

/// Sends a pressed key along `path` (root first) in the order above.
/// `input_handler` is the focused editor's, if one was registered this frame.
KeyDispatchOutcome dispatch_key_down(const KeyDownEvent& event, std::span<const KeyDispatchLevel> path,
                                     const Keymap& keymap, InputHandler* input_handler, ElementContext* cx);

}  // namespace veska::quirn
