/*
 * Judges the version sets used for chat updates: counters must be zero or more, digests must pass
 * the protocol's digest rule, and a single bad member makes the whole set invalid.
 */
#include "veska/client_core/connection/socket_update.hpp"

#include "veska/protocol/content_rules.hpp"

namespace veska::client_core {

bool is_valid_chat_snapshot(const UiVersion& version) {
  using protocol::is_valid_version_digest;
  return version.changes >= 0 && version.drafts >= 0 && version.reactions >= 0 && version.reading >= 0 &&
         version.scheduled >= 0 && is_valid_version_digest(version.calls) &&
         is_valid_version_digest(version.activity) && is_valid_version_digest(version.profiles) &&
         is_valid_version_digest(version.avatars);
}

bool SocketUpdate::is_valid(const ChatVersion& chat) {
  return protocol::is_valid_version_digest(chat.direct) && protocol::is_valid_version_digest(chat.guilds);
}

}  // namespace veska::client_core
