#pragma once

// What the folder's operations share: a community endpoint's path and the
// refusal of a community answer that breaks a rule.

#include <string>
#include <string_view>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

/// "/api/v1/communities/<guild>" followed by `tail`.
inline std::string community_path(const protocol::Uuid& guild, std::string_view tail = {}) {
  std::string path = "/api/v1/communities/";
  guild.append_to(path);
  path += tail;
  return path;
}

/// "/api/v1/communities/<guild>" followed by `middle`, "/<item>" and `tail`.
inline std::string community_path(const protocol::Uuid& guild, std::string_view middle, const protocol::Uuid& item,
                                  std::string_view tail = {}) {
  std::string path = community_path(guild, middle);
  path += '/';
  item.append_to(path);
  path += tail;
  return path;
}

inline ClientError community_answer_error() { return ClientError::incompatible(k_bad_community_answer); }

}  // namespace veska::client_core::communities
