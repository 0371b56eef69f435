#pragma once

/// Actions: named commands that key bindings trigger and elements handle.
/// An action is a plain type with a registered name:
///
///   struct Copy { static constexpr std::string_view k_action_name = "text_input::Copy"; };
///   VESKA_QUIRN_ACTION(Copy);  // at namespace scope, in one source file
///
/// The registration runs before `main`, so a binding may name the action by
/// text ("text_input::Copy") although the program binds it in code. A
/// dispatched action is an `AnyAction`: the type's identity and a value.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/fatal.hpp"
#include "veska/quirn/input.hpp"

namespace veska::quirn {

/// What the registry knows of one action type.
struct ActionType {
  std::string_view name;
  TypeId id = nullptr;
  /// A new instance (actions bound by name carry no data).
  std::shared_ptr<const void> (*build)() = nullptr;
};

template <class A>
concept ActionValue = requires {
  { A::k_action_name } -> std::convertible_to<std::string_view>;
};

template <ActionValue A>
const ActionType& action_type() {
  static const ActionType type{A::k_action_name, type_id<A>(),
                               []() -> std::shared_ptr<const void> { return std::make_shared<const A>(); }};
  return type;
}

/// The names known to the registry; a second type under a taken name is a
/// programming error and stops the program.
void register_action_type(const ActionType& type);
/// The registered type of that name, or null.
[[nodiscard]] const ActionType* find_action_type(std::string_view name);
/// Every registered name, sorted.
/// Test seam: for the tests of the action registry.
[[nodiscard]] std::vector<std::string_view> registered_action_names();

/// Registers the action type at start-up; write it once, at namespace scope.
#define VESKA_QUIRN_ACTION(Type)                                                                 \
  [[maybe_unused]] static const bool veska_quirn_action_registered_##Type = [] {                 \
    ::veska::quirn::register_action_type(::veska::quirn::action_type<Type>());                   \
    return true;                                                                                 \
  }()

/// One action value, whatever its type.
class AnyAction {
 public:
  AnyAction() = default;
  template <ActionValue A>
  AnyAction(A value)  // NOLINT: actions convert implicitly
      : m_type(&action_type<A>()), m_value(std::make_shared<const A>(std::move(value))) {}
  /// A new instance of a registered action, by name.
  [[nodiscard]] static std::optional<AnyAction> build(std::string_view name);

  explicit operator bool() const { return m_type != nullptr; }
  [[nodiscard]] const ActionType& type() const { return *m_type; }
  [[nodiscard]] std::string_view name() const { return m_type != nullptr ? m_type->name : std::string_view(); }
  template <ActionValue A>
  [[nodiscard]] const A* get() const {
    return m_type != nullptr && m_type->id == type_id<A>() ? static_cast<const A*>(m_value.get()) : nullptr;
  }
  /// Actions are equal when they are of the same type (they carry no data that counts).
  friend bool operator==(const AnyAction& a, const AnyAction& b) { return a.m_type == b.m_type; }

 private:
  AnyAction(const ActionType* type, std::shared_ptr<const void> value) : m_type(type), m_value(std::move(value)) {}
  const ActionType* m_type = nullptr;
  std::shared_ptr<const void> m_value;
};

class ElementContext;

/// What an action listener is handed besides the action. A listener that
/// runs consumes the action unless it calls `propagate()`: then the remaining
/// listeners run, and, when none consumes it, the binding of the same
/// keystroke in the next outer context is tried.
class ActionEvent {
 public:
  ActionEvent(DispatchPhase phase, ElementContext* cx) : m_phase(phase), m_cx(cx) {}
  [[nodiscard]] DispatchPhase phase() const { return m_phase; }
  void propagate() { m_propagate = true; }
  [[nodiscard]] bool propagating() const { return m_propagate; }
  /// The window's element context; null when dispatched outside a window.
  [[nodiscard]] ElementContext* element_context() const { return m_cx; }

 private:
  DispatchPhase m_phase;
  ElementContext* m_cx;
  bool m_propagate = false;
};

/// An action listener of an element, for one phase.
struct ActionListener {
  const ActionType* type = nullptr;
  DispatchPhase phase = DispatchPhase::Bubble;
  std::function<void(const AnyAction&, ActionEvent&)> fn;
};

/// A listener for actions of type `A` in `phase`.
template <ActionValue A>
ActionListener action_listener(std::function<void(const A&, ActionEvent&)> handler,
                               DispatchPhase phase = DispatchPhase::Bubble) {
  return ActionListener{&action_type<A>(), phase,
                        [h = std::move(handler)](const AnyAction& action, ActionEvent& event) {
                          if (const A* a = action.get<A>()) h(*a, event);
                        }};
}

}  // namespace veska::quirn
