#pragma once

/// Whose desktop activity is shown where: the own activity (only while the
/// user shares it), another person's in one chat scope (the direct chats or
/// one community, each read through the session that serves it), and the two
/// preference reads of the privacy page. Interface thread only; each call is
/// a few probes of in-memory maps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::client_core::session {
class Session;
}

namespace veska::desktop {
struct Exclusions;
}
namespace veska::desktop::chat_preview {
struct ChatPreview;
}
namespace veska::desktop::activity {
struct ScopeActivities;
}

namespace veska::desktop::chat_preview::chat_rules {

/// The direct chats (no community), or the community of that index.
struct ChatScope {
  std::optional<std::size_t> community;
};

/// The scope of a chat: its community when it is one's room.
[[nodiscard]] ChatScope chat_scope(const ChatPreview& view, std::size_t chat);

/// One person's activity as a screen shows it.
struct ShownActivity {
  std::string name;
  bool game = false;
  /// Milliseconds since the Unix epoch; 0 when unknown.
  std::int64_t started_at_ms = 0;
  /// The program's icon, when one was decoded.
  std::optional<quirn::ImageSource> icon = {};
  /// A short form of the name, such as a game's short name.
  std::optional<std::string> abbreviation = {};
};

/// The view's wall clock, in milliseconds since the Unix epoch: what an
/// activity's running time is measured against.
[[nodiscard]] std::int64_t wall_clock_ms(const ChatPreview& view);

/// The user's own activity: none in the local example, without preferences,
/// or unless the user turned sharing on (never set counts as off).
[[nodiscard]] std::optional<ShownActivity> own_activity(const ChatPreview& view);

/// The session that serves `scope`: the signed-in one for the direct chats;
/// for a community the community session, when the community was loaded
/// through that very account.
[[nodiscard]] std::shared_ptr<const client_core::session::Session> scope_session(const ChatPreview& view,
                                                                               ChatScope scope);

/// `account`'s activity in `scope`: the own one for the user's own id, else
/// what the activity refresh collected for that session's account.
[[nodiscard]] std::optional<ShownActivity> member_activity(const ChatPreview& view, const protocol::Uuid& account,
                                                           ChatScope scope);

/// How old, in whole seconds, a page of people's activities may be and
/// still be shown while the connection is down.
inline constexpr std::int64_t k_activity_directory_fresh_seconds = 11;

/// The people's activities collected for `session`: none offline, when they
/// were collected for another session or never arrived, and when they are
/// older than `k_activity_directory_fresh_seconds` while the connection is
/// down (the service unreachable or the chat socket not live).
[[nodiscard]] const activity::ScopeActivities* activity_directory(const ChatPreview& view,
                                                                  const client_core::session::Session& session);

/// 0 off (also never set), 1 on, 2 offline or without preferences.
[[nodiscard]] std::uint8_t desktop_activity_enabled(const ChatPreview& view);
/// A copy of the programs never shown; empty offline or without preferences.
[[nodiscard]] Exclusions desktop_activity_exclusions(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview::chat_rules
