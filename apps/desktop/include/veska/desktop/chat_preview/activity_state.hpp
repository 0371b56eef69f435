#pragma once

/// The desktop activity of the root view: the user's own current activity,
/// the other people's activities per server scope with their icons, and the
/// bookkeeping of the refresh that publishes the one and fetches the others
/// every few seconds. Interface thread only; the request it starts runs on
/// the view's network runtime and comes back through the result step.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veska/client_core/message_actions/desktop_activity_sync.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/presence.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::activity {

namespace chat_rules = chat_preview::chat_rules;
using chat_preview::OwnActivities;
using chat_preview::PresencePublished;

/// The shortest time between two request starts.
inline constexpr std::chrono::seconds k_request_spacing{4};
/// A scope's peers go when its last page is this many whole seconds old.
inline constexpr std::chrono::seconds k_scope_expiry{12};
/// Icon ids a scope reports to the server with one request.
inline constexpr std::size_t k_cached_icons_reported = 64;
/// Icons a scope keeps decoded after each page: the ones the page still
/// names, the most recently decoded first, then the new ones by id.
inline constexpr std::size_t k_scope_icon_limit = 512;
/// The longest PNG an own activity's icon may encode to.
inline constexpr std::size_t k_own_icon_png_limit = 6144;

/// A server scope: the signed-in account on one server.
using ScopeIdentity = client_core::session::AccountKey;

/// The own activity one request produced; shared read-only by its scopes.
using OwnActivity = client_core::message_actions::SharedActivity;

/// One person's activity as a page reported it.
struct PeerActivity {
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> icon_id;
  bool game = false;
  /// Milliseconds since the Unix epoch, from the reported elapsed time and
  /// the wall clock when the page was applied; 0 when unreported.
  std::int64_t started_at_ms = 0;
};

using PeerActivities = std::unordered_map<protocol::Uuid, PeerActivity, chat_rules::PersonKeyHash>;
using PeerPresence = std::unordered_map<protocol::Uuid, client_core::dm::AccountPresence, chat_rules::PersonKeyHash>;

/// What the view holds of one server scope.
struct ScopeActivities {
  /// The session whose data this is (all zero: none yet).
  protocol::Uuid session_id;
  /// The accounts the scope's latest request wanted.
  std::set<protocol::Uuid> wanted;
  PeerActivities peers{0, chat_rules::PersonKeyHash::random()};
  PeerPresence presence{0, chat_rules::PersonKeyHash::random()};
  /// Decoded icons by the server's icon id, and when each was decoded.
  chat_rules::IconMap icons;
  std::unordered_map<std::string, quirn::Instant> icons_decoded_at;
  std::optional<client_core::message_actions::ActivityFeatures> features;
  std::optional<client_core::message_actions::PublishedActivity> published;
  /// The programs the scope's people run, by name, and when a screen last
  /// showed one of them (wall-clock milliseconds since the Unix epoch; none
  /// until drawn). Each page leaves the names its people still run; the
  /// lookups stamp a name as a screen draws it, hence mutable: they read a
  /// const view while rendering.
  mutable std::unordered_map<std::string, std::optional<std::int64_t>> names_shown;
  std::optional<quirn::Instant> updated_at;
  /// The wall-clock time of the last page (milliseconds since the Unix
  /// epoch): how old the lookups take the people's activities to be.
  std::optional<std::int64_t> updated_at_ms;
};

/// The user's own activity as the view shows it.
struct CurrentActivity {
  std::string name;
  bool game = false;
  /// Milliseconds since the Unix epoch; 0 when the start is unknown or
  /// lies ahead of the clock.
  std::int64_t started_at_ms = 0;
  std::optional<quirn::ImageSource> icon;
  std::optional<std::string> abbreviation;
};

/// The lock and the catalog every detection of one view runs under.
struct SharedCatalog;

/// The view's activity state (the member `activity` of the root view).
struct ActivityState {
  /// The session the state holds data for; compared on every refresh.
  std::optional<ScopeIdentity> session_identity;
  std::optional<quirn::Instant> last_request_start;
  /// One entry per server scope (the signed-in server and the community
  /// list's: a handful at most).
  std::vector<std::pair<ScopeIdentity, ScopeActivities>> scopes;
  /// The icon text the current activity's image was decoded from.
  std::optional<std::string> shown_icon_text;
  std::optional<CurrentActivity> current;
  /// Made on the first request while sharing is on; kept until a reset.
  std::shared_ptr<SharedCatalog> catalog;
  bool in_flight = false;
  bool refresh_again = false;
  /// Requests started and results applied: lets a test wait on a request.
  std::uint64_t requests_started = 0;
  std::uint64_t results_applied = 0;

  /// What the presence reads of the own activity: the window's unfocused
  /// time and the own entry per server scope.
  std::optional<quirn::Instant> main_window_unfocused_since;
  OwnActivities own_activities;

  /// Stores the own activity for display (none clears it); the icon is
  /// decoded only when its text changed. `now_ms` is the wall clock.
  void set_current(const OwnActivity* activity, std::int64_t now_ms, const chat_rules::ImageDropper& drop_image);
  /// Empties everything for another session, releasing every icon.
  void reset(const chat_rules::ImageDropper& drop_image);
  [[nodiscard]] ScopeActivities* find_scope(const ScopeIdentity& identity);
  /// The scope of `session` when it holds that very session's data.
  [[nodiscard]] const ScopeActivities* scope_of(const client_core::session::Session& session) const;
};

/// Releases a scope's icons and empties its peers (the expiry and a reset).
void release_scope_icons(ScopeActivities& scope, const chat_rules::ImageDropper& drop_image);

/// After an accepted publish that dropped the desktop activity: the scope of
/// the publish's session forgets its published activity and the request
/// spacing goes, so the next refresh publishes it again. Nothing without a
/// scope of that session.
void forget_published_activity(ActivityState& state, const PresencePublished& published);

}  // namespace veska::desktop::activity
