#pragma once

/// The own presence and its publishing: the presence activity of the main
/// window, the decision of which presence one server session gets, the
/// per-server publishing record with its throttles, and what a publish's
/// result settles. The decisions are pure functions over these records, so
/// the throttles read as tables; `message_tools::server::publish_presence` and
/// `on_presence_published` apply them on the interface thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview {

struct CapabilitySets;

/// What the main window tells about the user's presence.
struct PresenceActivity {
  bool visible = false;
  bool focused = false;
  /// The last user input (also set when the window gains the focus).
  std::optional<quirn::Instant> last_input;
  /// When the window lost the focus while visible.
  std::optional<quirn::Instant> unfocused_since;
};

/// Whether the user counts as present at `now`: the window is visible, is
/// focused or lost the focus less than 3 s ago, and the last input lies less
/// than 120 s back. A clock that went backwards counts as recent.
[[nodiscard]] bool presence_activity_active(const PresenceActivity& activity, quirn::Instant now);

/// The own desktop-activity entry of one account, as the activity refresh
/// keeps it.
struct OwnActivityEntry {
  /// The account the entry belongs to (all zero: none).
  protocol::Uuid account;
  /// When the activity was last reported.
  std::optional<quirn::Instant> reported_at;
  /// Whether an activity runs; none: the entry holds no activity block.
  std::optional<bool> running;
  /// The stored choice of keeping the published activity while offline;
  /// none: unset.
  std::optional<bool> preserve;
};

/// The own desktop-activity entries, one per account key (a handful at most).
using OwnActivities = std::vector<std::pair<client_core::session::AccountKey, OwnActivityEntry>>;

/// What the presence decision of one connection reads.
struct PresenceInputs {
  /// The capability sets of the connection's server.
  const CapabilitySets* server_state = nullptr;
  bool recently_active = false;
  bool in_connected_call = false;
  /// The account preferences' switch of sharing the own desktop activity
  /// (false while they are not loaded or the runtime is gone).
  bool activity_sharing = false;
  /// The own desktop-activity entries (none: the refresh keeps none yet).
  const OwnActivities* own_activities = nullptr;
  quirn::Instant now{};
};

/// The presence one connection publishes.
struct PresenceEntry {
  client_core::session::AccountKey account;
  std::shared_ptr<const client_core::session::Session> connection;
  client_core::dm::Presence state = client_core::dm::Presence::Offline;
  bool preserve_desktop_activity = false;
};

/// The presence `connection` publishes, or none when its server never
/// announced the batch details. Online while recently active, in a
/// connected call, or (sharing the activity) while the account's own entry
/// reported a running activity less than 30 s ago; otherwise offline,
/// keeping the published desktop activity as the entry's stored choice
/// says, else exactly when the server announced the active presence.
[[nodiscard]] std::optional<PresenceEntry> presence_entry_for(
    const PresenceInputs& inputs, std::shared_ptr<const client_core::session::Session> connection);

/// The publishing record of one server session.
struct PresencePublishEntry {
  /// The session the entry belongs to; all zero matches no session.
  protocol::Uuid session_id;
  /// The state the server last accepted, and when.
  std::optional<client_core::dm::Presence> published_state;
  std::optional<quirn::Instant> published_at;
  bool in_flight = false;
  /// The state last sent, and when.
  std::optional<client_core::dm::Presence> attempted_state;
  std::optional<quirn::Instant> attempted_at;
};

/// The publishing records, one per server session's account key (a handful
/// at most: the signed-in server and the community list's).
using PresencePublish = std::vector<std::pair<client_core::session::AccountKey, PresencePublishEntry>>;

/// The entry of `key`, made when missing.
[[nodiscard]] PresencePublishEntry& presence_publish_entry(PresencePublish& publish,
                                                           const client_core::session::AccountKey& key);
/// The entry of `key`, or null.
[[nodiscard]] PresencePublishEntry* find_presence_publish_entry(PresencePublish& publish,
                                                                const client_core::session::AccountKey& key);

/// Whether `state` goes out now for the session `session_id`; when it does,
/// the entry is marked in flight with the attempt recorded. An entry of
/// another session is reset first. Nothing goes while a publish is in
/// flight, after a confirmed offline of the same state, within 20 s of a
/// confirmed same state, or within 2 s of an attempt of the same state. A
/// clock that went backwards makes an instant count as recent.
[[nodiscard]] bool presence_send_due(PresencePublishEntry& entry, const protocol::Uuid& session_id,
                                     client_core::dm::Presence state, quirn::Instant now);

/// What a publish captured for its result.
struct PresencePublished {
  client_core::session::AccountKey key;
  std::shared_ptr<const client_core::session::Session> session;
  client_core::dm::Presence state = client_core::dm::Presence::Offline;
  /// The publish asked the server to drop the published desktop activity.
  bool drops_activity = false;
};

/// What a publish's result did to its entry.
enum class PresenceSettled : std::uint8_t {
  /// No entry of that session: released.
  Dropped,
  /// The publish failed: only the in-flight mark went.
  Failed,
  /// The server accepted it: recorded; publishing runs again.
  Accepted,
};

/// Settles the entry of a finished publish (`accepted`: the server took it).
[[nodiscard]] PresenceSettled settle_presence_publish(PresencePublish& publish, const PresencePublished& published,
                                                      bool accepted, quirn::Instant now);

}  // namespace veska::desktop::chat_preview
