/*
 * Builds a tree of nodes in one flat vector, with a stack of the nodes still open. clear() puts
 * the root at index 0 and must come before any push; each push_node() is then balanced by a
 * pop_node(). Lookups scan from the newest node back, so the last one pushed wins when several
 * match.
 */
#include "veska/quirn/dispatch_tree.hpp"

#include <algorithm>

#include "veska/base/verify.hpp"

namespace veska::quirn {

void DispatchTree::clear() {
  m_nodes.clear();
  m_stack.clear();
  m_nodes.emplace_back();
  m_stack.push_back(DispatchNodeId{0});
}

DispatchNodeId DispatchTree::push_node() {
  const DispatchNodeId id{static_cast<std::uint32_t>(m_nodes.size())};
  Node& node = m_nodes.emplace_back();
  // Taken before the new id goes on the stack, so the parent is the node that was open until now.
  node.parent = current();
  m_stack.push_back(id);
  return id;
}

void DispatchTree::pop_node() {
  VESKA_VERIFY_MSG(m_stack.size() > 1, "the dispatch tree's root node was popped");
  m_stack.pop_back();
}

std::vector<DispatchNodeId> DispatchTree::path_to(DispatchNodeId id) const {
  std::vector<DispatchNodeId> path;
  // Climbs until a node without a parent, the root, then reverses: the path runs from the root to
  // id, both included.
  for (std::optional<DispatchNodeId> n = id; n; n = m_nodes[n->index].parent) path.push_back(*n);
  std::reverse(path.begin(), path.end());
  return path;
}

std::optional<DispatchNodeId> DispatchTree::focusable_node(GlobalElementId focus) const {
  // The test comes before the decrement, so index 0 is still visited and an empty tree ends at
  // once.
  for (std::size_t n = m_nodes.size(); n-- > 0;) {
    if (m_nodes[n].focus == focus) return DispatchNodeId{static_cast<std::uint32_t>(n)};
  }
  return std::nullopt;
}

void DispatchTree::set_element(GlobalElementId element) { m_nodes[current().index].element = element; }

std::optional<DispatchNodeId> DispatchTree::element_node(GlobalElementId element) const {
  for (std::size_t n = m_nodes.size(); n-- > 0;) {
    if (m_nodes[n].element == element) return DispatchNodeId{static_cast<std::uint32_t>(n)};
  }
  return std::nullopt;
}

std::optional<DispatchNodeId> DispatchTree::hitbox_node(std::uint32_t hitbox) const {
  for (std::size_t n = m_nodes.size(); n-- > 0;) {
    if (m_nodes[n].hitbox == hitbox) return DispatchNodeId{static_cast<std::uint32_t>(n)};
  }
  return std::nullopt;
}

}  // namespace veska::quirn
