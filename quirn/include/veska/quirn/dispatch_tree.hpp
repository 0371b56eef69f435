#pragma once

/// The dispatch tree of one frame: a node per painted element that takes part
/// in input (every div), in paint order, each with its parent, its element id
/// when it has one, its key context, the focus slot it stands for, its hitbox
/// and its listeners.
/// Pointer events walk it twice: capture from the root towards the front
/// (nodes in paint order), then bubble from the front back to the root (the
/// reverse), so along any one path an ancestor's capture listener runs before
/// its descendants' and its bubble listener after them. Keyboard focus, key
/// contexts and actions walk the path from the focused node to the root.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/element.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/key_dispatch.hpp"

namespace veska::quirn {

class ElementContext;

struct DispatchNodeId {
  std::uint32_t index = 0;
  friend bool operator==(DispatchNodeId, DispatchNodeId) = default;
};

class DispatchTree {
 public:
  using Listener = std::function<void(const PlatformInput&, DispatchPhase, ElementContext&)>;

  struct ListenerRecord {
    std::uint8_t kind;  // the PlatformInput alternative it listens to
    Listener fn;
  };
  struct Node {
    std::optional<DispatchNodeId> parent;
    std::string key_context;
    /// The element's id, for an element that has one: what the next frame
    /// finds it by (the focus falls back to it, see `ElementContext`).
    std::optional<GlobalElementId> element;
    std::optional<GlobalElementId> focus;
    std::optional<std::uint32_t> hitbox;  // HitboxId::index
    std::vector<ListenerRecord> listeners;
    std::vector<KeyListener> key_listeners;
    std::vector<ActionListener> action_listeners;
  };

  DispatchTree() { clear(); }

  /// Forgets the last frame: only the root node (the window) is left.
  void clear();
  /// A new node, child of the current one, which it becomes.
  DispatchNodeId push_node();
  void pop_node();
  [[nodiscard]] DispatchNodeId current() const { return m_stack.back(); }
  /// Makes `id`, a node of this frame, the current one again as if its
  /// subtree were still open (an element drawn later but standing there);
  /// returns the stack it replaces, for `restore_stack`.
  [[nodiscard]] std::vector<DispatchNodeId> reopen(DispatchNodeId id) {
    std::vector<DispatchNodeId> open = path_to(id);
    m_stack.swap(open);
    return open;
  }
  void restore_stack(std::vector<DispatchNodeId> stack) { m_stack = std::move(stack); }

  void set_key_context(std::string context) { m_nodes[current().index].key_context = std::move(context); }
  void set_element(GlobalElementId element);
  void set_focus(GlobalElementId focus) { m_nodes[current().index].focus = focus; }
  void set_hitbox(std::uint32_t hitbox) { m_nodes[current().index].hitbox = hitbox; }
  void add_listener(std::uint8_t kind, Listener fn) {
    m_nodes[current().index].listeners.push_back({kind, std::move(fn)});
  }

  void add_key_listener(KeyListener l) { m_nodes[current().index].key_listeners.push_back(std::move(l)); }
  void add_action_listener(ActionListener l) { m_nodes[current().index].action_listeners.push_back(std::move(l)); }

  [[nodiscard]] std::size_t size() const { return m_nodes.size(); }
  [[nodiscard]] const Node& node(DispatchNodeId id) const { return m_nodes[id.index]; }
  /// The nodes from the root down to `id`.
  [[nodiscard]] std::vector<DispatchNodeId> path_to(DispatchNodeId id) const;
  /// The node standing for this focus slot, if it was painted.
  [[nodiscard]] std::optional<DispatchNodeId> focusable_node(GlobalElementId focus) const;
  /// The node of the element with this id, if it was painted.
  [[nodiscard]] std::optional<DispatchNodeId> element_node(GlobalElementId element) const;
  /// The node owning the hitbox, if any.
  [[nodiscard]] std::optional<DispatchNodeId> hitbox_node(std::uint32_t hitbox) const;

  /// Runs the listeners of `kind`: capture in paint order, then bubble in the
  /// reverse order, while `propagate()` holds.
  template <class Propagate>
  void dispatch(const PlatformInput& input, std::uint8_t kind, ElementContext& cx, Propagate&& propagate) const {
    for (std::size_t n = 0; n < m_nodes.size(); ++n) {
      for (const ListenerRecord& l : m_nodes[n].listeners) {
        if (!propagate()) return;
        if (l.kind == kind) l.fn(input, DispatchPhase::Capture, cx);
      }
    }
    for (std::size_t n = m_nodes.size(); n-- > 0;) {
      const auto& listeners = m_nodes[n].listeners;
      for (std::size_t i = listeners.size(); i-- > 0;) {
        if (!propagate()) return;
        if (listeners[i].kind == kind) listeners[i].fn(input, DispatchPhase::Bubble, cx);
      }
    }
  }

 private:
  std::vector<Node> m_nodes;
  std::vector<DispatchNodeId> m_stack;
};

}  // namespace veska::quirn
