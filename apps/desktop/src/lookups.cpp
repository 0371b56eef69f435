/*
 * Small lookups over message changes and slash-separated paths.
 */
#include "veska/desktop/lookups.hpp"

namespace veska::desktop {

bool has_non_reaction_change(std::span<const client_core::dm::MessageChange> changes, const protocol::Uuid& peer) {
  // A nil peer matches nothing, even a change that carries a nil id.
  if (peer.is_nil()) return false;
  for (const auto& change : changes) {
    if (change.peer_id != peer) continue;
    if (change.kind == "reaction_added" || change.kind == "reaction_removed") continue;
    return true;
  }
  return false;
}

// Empty segments are kept: "a//b" gives "a", "" and "b".
std::optional<std::string_view> PathSegments::next() {
  if (m_done) return std::nullopt;
  const auto slash = m_rest.find('/');
  if (slash == std::string_view::npos) {
    m_done = true;
    return m_rest;
  }
  const auto segment = m_rest.substr(0, slash);
  m_rest.remove_prefix(slash + 1);
  return segment;
}

// Leaves the reader just past the match, so the caller can read on from there.
std::optional<std::string_view> find_steam_segment(PathSegments& segments) {
  while (auto segment = segments.next()) {
    if (*segment == "steam") return segment;
  }
  return std::nullopt;
}

}  // namespace veska::desktop
