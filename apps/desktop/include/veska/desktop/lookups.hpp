#pragma once

/// Small search and test functions of the interface code: reaction-only
/// change batches, the Steam segment of a profile path and the characters of
/// a video id. Each is a pure function of what the caller passes in.

#include <optional>
#include <span>
#include <string_view>

#include "veska/client_core/dm/conversation.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop {

/// True when `changes` holds, for `peer`, a change that is not a reaction
/// being added or removed. A nil `peer` (no peer) gives false.
bool has_non_reaction_change(std::span<const client_core::dm::MessageChange> changes, const protocol::Uuid& peer);

/// The segments of a URL path split at '/', in order; empty segments
/// included. The caller owns it, so a search can go on after a match.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : m_rest(path) {}

  /// The next segment, or none when the path is used up.
  std::optional<std::string_view> next();

 private:
  std::string_view m_rest;
  bool m_done = false;
};

/// Takes segments until one is exactly "steam" and returns it; the following
/// segments stay in `segments`. None when the segments run out.
std::optional<std::string_view> find_steam_segment(PathSegments& segments);

}  // namespace veska::desktop
