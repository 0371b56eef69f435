// The own presence: which presence each signed-in server gets, its
// throttles, the publish request and what its result settles. Everything
// runs on the interface thread; the requests run on the network runtime.
// The presence ticker keeps it, and the chats' marks, current every second.

#include <chrono>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/presence.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::dm::Presence;
using namespace std::chrono_literals;

/// How long a window that lost the focus keeps the user present.
constexpr quirn::Duration k_focus_grace = 3s;
/// How long after the last input the user still counts as present.
constexpr quirn::Duration k_idle_after = 120s;
/// A confirmed unchanged state is not sent again within this time.
constexpr quirn::Duration k_confirmed_repeat = 20s;
/// An attempted unchanged state is not sent again within this time.
constexpr quirn::Duration k_attempt_repeat = 2s;
/// How long a reported running activity keeps the user online.
constexpr quirn::Duration k_activity_fresh = 30s;
/// The presence ticker's step.
constexpr quirn::Duration k_presence_tick = 1s;

/// Whether `then` lies less than `span` before `now`; a clock that went
/// backwards counts as recent.
bool within(quirn::Instant then, quirn::Instant now, quirn::Duration span) {
  return now < then || now - then < span;
}

/// The own activity entry of `key` that belongs to `account`, or null.
const OwnActivityEntry* own_activity_entry(const OwnActivities* entries, const client_core::session::AccountKey& key,
                                           const protocol::Uuid& account) {
  if (entries == nullptr) return nullptr;
  for (const auto& [entry_key, entry] : *entries) {
    if (entry_key == key) return entry.account.is_nil() || entry.account != account ? nullptr : &entry;
  }
  return nullptr;
}

/// Whether two sessions are of one server session: the same account key.
bool same_server(const client_core::session::Session& a, const client_core::session::Session& b) {
  return a.account_key() == b.account_key();
}

/// Ticks once a second for as long as `on_presence_tick` answers true and
/// the view lives.
quirn::Task<void> run_presence_ticker(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::uint64_t epoch) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_presence_tick);
    co_await pause;
    if (!app.is_app_alive()) co_return;
    bool go_on = false;
    (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      go_on = message_tools::server::on_presence_tick(preview, epoch, cx);
    });
    if (!go_on) co_return;
  }
}

}  // namespace

bool presence_activity_active(const PresenceActivity& activity, quirn::Instant now) {
  if (!activity.visible) return false;
  const bool attended =
      activity.focused || (activity.unfocused_since && within(*activity.unfocused_since, now, k_focus_grace));
  if (!attended) return false;
  return activity.last_input && within(*activity.last_input, now, k_idle_after);
}

std::optional<PresenceEntry> presence_entry_for(const PresenceInputs& inputs,
                                                std::shared_ptr<const client_core::session::Session> connection) {
  if (inputs.server_state == nullptr || connection == nullptr) return std::nullopt;
  client_core::session::AccountKey key = connection->account_key();
  if (!inputs.server_state->batch_details.contains(key)) return std::nullopt;
  PresenceEntry entry{std::move(key), std::move(connection), Presence::Offline, false};
  if (inputs.recently_active || inputs.in_connected_call) {
    entry.state = Presence::Online;
    return entry;
  }
  const OwnActivityEntry* own =
      own_activity_entry(inputs.own_activities, entry.account, entry.connection->account_id());
  // A running activity reported lately keeps the user online.
  if (inputs.activity_sharing && own != nullptr && own->reported_at &&
      within(*own->reported_at, inputs.now, k_activity_fresh) && own->running.value_or(false)) {
    entry.state = Presence::Online;
    return entry;
  }
  // Offline: the stored choice decides what the server keeps, else the
  // server's announcement.
  entry.preserve_desktop_activity = own != nullptr && own->preserve
                                        ? *own->preserve
                                        : inputs.server_state->active_presence.contains(entry.account);
  return entry;
}

PresencePublishEntry& presence_publish_entry(PresencePublish& publish, const client_core::session::AccountKey& key) {
  if (PresencePublishEntry* found = find_presence_publish_entry(publish, key)) return *found;
  return publish.emplace_back(key, PresencePublishEntry{}).second;
}

PresencePublishEntry* find_presence_publish_entry(PresencePublish& publish,
                                                  const client_core::session::AccountKey& key) {
  for (auto& [entry_key, entry] : publish) {
    if (entry_key == key) return &entry;
  }
  return nullptr;
}

bool presence_send_due(PresencePublishEntry& entry, const protocol::Uuid& session_id, Presence state,
                       quirn::Instant now) {
  // An entry of another session (another sign-in of the same account, say)
  // starts over: nothing it confirmed holds for this session.
  if (entry.session_id != session_id) {
    entry = PresencePublishEntry{};
    entry.session_id = session_id;
  }
  if (entry.in_flight) return false;
  if (entry.published_state == state) {
    if (state == Presence::Offline) return false;
    if (entry.published_at && within(*entry.published_at, now, k_confirmed_repeat)) return false;
  }
  if (entry.attempted_state == state && entry.attempted_at && within(*entry.attempted_at, now, k_attempt_repeat)) {
    return false;
  }
  entry.in_flight = true;
  entry.attempted_state = state;
  entry.attempted_at = now;
  return true;
}

PresenceSettled settle_presence_publish(PresencePublish& publish, const PresencePublished& published, bool accepted,
                                        quirn::Instant now) {
  PresencePublishEntry* entry = find_presence_publish_entry(publish, published.key);
  if (entry == nullptr || published.session == nullptr) return PresenceSettled::Dropped;
  // The entry belongs to another session now: that session's own request
  // settles it.
  const protocol::Uuid& session_id = published.session->identity().session_id;
  if (entry->session_id.is_nil() || entry->session_id != session_id) return PresenceSettled::Dropped;
  entry->in_flight = false;
  if (!accepted) return PresenceSettled::Failed;
  entry->published_state = published.state;
  entry->published_at = now;
  return PresenceSettled::Accepted;
}

// --- On the view ---

void message_tools::server::enable_presence_publishing(ChatPreview& root_view) {
  root_view.presence_tracking = true;
  root_view.hooks.publish_presence = [](ChatPreview& view, ViewContext& cx) { publish_presence(view, cx); };
}

PresenceActivity message_tools::server::presence_activity(const ChatPreview& view) {
  return PresenceActivity{view.main_window_visible, view.main_window_focused, view.last_user_input,
                          view.activity.main_window_unfocused_since};
}

void message_tools::server::note_presence_window(ChatPreview& view, bool visible, bool focused, ViewContext& cx) {
  const quirn::Instant now = cx.app().foreground_executor().now();
  const bool gained_focus = focused && !view.main_window_focused;
  if (view.main_window_focused && !focused && visible) view.activity.main_window_unfocused_since = now;
  if (focused || !visible) view.activity.main_window_unfocused_since.reset();
  view.main_window_focused = focused;
  // Gaining the focus is the user's input.
  if (gained_focus && view.presence_tracking) view.last_user_input = now;
  if (view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
}

void message_tools::server::publish_presence(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.online->session || !view.message_tools) return;
  const quirn::Instant now = cx.app().foreground_executor().now();
  const bool active = presence_activity_active(presence_activity(view), now);
  view.presence_active = active;
  // A call's connected phase keeps the user online.
  const PresenceInputs inputs{
      &view.message_tools->capability_sets,
      active,
      ask_operation(view.calls_operations->in_connected_call, false, view),
      view.online->runtime != nullptr && chat_rules::desktop_activity_enabled(view) == 1,
      &view.activity.own_activities,
      now};
  std::vector<std::shared_ptr<const client_core::session::Session>> targets{view.online->session};
  if (view.online->community_session && !same_server(*view.online->community_session, *view.online->session)) {
    targets.push_back(view.online->community_session);
  }
  for (auto& target : targets) {
    auto presence = presence_entry_for(inputs, std::move(target));
    if (!presence) continue;
    PresencePublishEntry& entry =
        presence_publish_entry(view.message_tools->server->presence_publish, presence->account);
    if (!presence_send_due(entry, presence->connection->identity().session_id, presence->state, now)) continue;
    start_presence_publish(view, std::move(*presence), cx);
  }
}

void message_tools::server::start_presence_publish(ChatPreview& root_view, PresenceEntry presence, ViewContext& cx) {
  const bool offline = presence.state == Presence::Offline;
  PresencePublished published{presence.account, presence.connection, presence.state,
                              offline && !presence.preserve_desktop_activity};
  const auto preserve = offline && presence.preserve_desktop_activity
                            ? client_core::message_actions::PreserveDesktopActivity::Yes
                            : client_core::message_actions::PreserveDesktopActivity::No;
  spawn_background(
      root_view, cx,
      client_core::message_actions::set_presence(root_view.online->http_client, *presence.connection, presence.state,
                                                 preserve),
      [published = std::move(published)](ChatPreview& view, std::expected<void, client_core::ClientError> result,
                                         ViewContext& context) mutable {
        // Only a lost authorisation shows: the session ends.
        if (!result && online::end_session_on_auth_error(view, result.error(), context)) return;
        on_presence_published(view, std::move(published), result.has_value(), context);
      });
}

void on_presence_published(ChatPreview& view, PresencePublished published, bool accepted, ViewContext& cx) {
  if (!view.message_tools || view.message_tools->server->presence_publish.empty()) return;
  const PresenceSettled settled = settle_presence_publish(view.message_tools->server->presence_publish, published,
                                                          accepted, cx.app().foreground_executor().now());
  if (settled != PresenceSettled::Accepted) return;
  // A publish that dropped the desktop activity cleared the server's copy
  // of it: the activity refresh publishes it again.
  activity::forget_published_activity(view.activity, published);
  // A change made while this request ran goes out now.
  message_tools::server::publish_presence(view, cx);
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {

void message_tools::server::start_presence_ticker(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.online->session) return;
  const std::uint64_t epoch = view.online->session_epoch;
  if (view.presence_ticker && !view.presence_ticker->is_finished() && view.presence_ticker_epoch == epoch) return;
  run_operation(view.direct_chats_operations->refresh_peer_activities, view, cx);
  if (view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
  // A ticker of an earlier session is dropped, which cancels it.
  view.presence_ticker_epoch = epoch;
  view.presence_ticker = cx.spawn([epoch](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
    return run_presence_ticker(std::move(weak), std::move(app), epoch);
  });
}

bool message_tools::server::on_presence_tick(ChatPreview& view, std::uint64_t epoch, ViewContext& cx) {
  if (!view.online || view.online->session_epoch != epoch || !view.online->session) return false;
  run_operation(view.direct_chats_operations->refresh_peer_activities, view, cx);
  if (view.message_tools) {
    // A mark is over once its end is not later than now; nothing else
    // would redraw the chat when its typing line or activity runs out.
    const quirn::Instant now = cx.app().foreground_executor().now();
    bool cleared = false;
    for (auto& [chat, activity] : view.message_tools->chat_activity) {
      if (activity.active_until && *activity.active_until <= now) {
        activity.active_until.reset();
        cleared = true;
      }
      if (activity.typing_until && *activity.typing_until <= now) {
        activity.typing_until.reset();
        activity.typing_names.clear();
        cleared = true;
      }
    }
    if (cleared) cx.notify();
  }
  if (view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
  return true;
}

}  // namespace veska::desktop::chat_preview
