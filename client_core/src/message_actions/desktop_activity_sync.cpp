#include "veska/client_core/message_actions/desktop_activity_sync.hpp"

#include <algorithm>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/client_core/connection/capabilities_fetch.hpp"
#include "veska/client_core/connection/feature_rules.hpp"
#include "veska/client_core/message_actions/desktop_activity_fetch.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

namespace {

/// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t k_file_time_unix_epoch = 116444736000000000ULL;
constexpr std::uint64_t k_file_time_per_second = 10'000'000ULL;

/// The five flags whose change makes a publish due whatever the activity.
constexpr std::array<ActivityFeature, 5> k_publish_flags = {
    ActivityFeature::DesktopLauncherActivity, ActivityFeature::DesktopManualActivity,
    ActivityFeature::DesktopActivityTime, ActivityFeature::DesktopAppTime, ActivityFeature::ActivePresence};

bool same_activity(const SharedActivity& a, const SharedActivity& b) {
  return a.is_game == b.is_game && a.name == b.name && a.abbreviation == b.abbreviation && a.icon_png == b.icon_png &&
         a.started_at == b.started_at;
}

/// Step 1: the features, reused for 60 s, else asked for again. None when
/// the fetch failed and there were no earlier flags.
runtime::Async<std::optional<ActivityFeatures>> current_features(const runtime::Clock& clock, ApiClient api,
                                                                 const session::Session& session,
                                                                 const std::optional<ActivityFeatures>& given) {
  const auto now = clock.now();
  if (given && (now < given->checked_at || now - given->checked_at < k_activity_features_reuse)) co_return given;
  auto capabilities = co_await fetch_capabilities(std::move(api), session.connection());
  if (!capabilities) {
    // Asked again only 60 s from now, also while the server is unreachable.
    if (!given) co_return std::nullopt;
    ActivityFeatures kept = *given;
    kept.checked_at = now;
    co_return kept;
  }
  ActivityFeatures fresh;
  fresh.checked_at = now;
  for (std::size_t i = 0; i < k_activity_feature_count; ++i) {
    fresh.flags[i] = supports_feature(capabilities->api_version, capabilities->features, activity_feature_keys()[i], 1);
  }
  co_return fresh;
}

/// Step 3: the activity, unless it is a program the server may not show or
/// the privacy choices changed since it was chosen.
std::shared_ptr<const SharedActivity> kept_activity(const DesktopActivitySync& sync, const ActivityFeatures& features) {
  if (!sync.activity) return nullptr;
  if (!sync.activity->is_game && !features.has(ActivityFeature::DesktopManualActivity)) return nullptr;
  if (!sync.privacy_unchanged || !sync.privacy_unchanged()) return nullptr;
  return sync.activity;
}

/// Step 4: whether a publish is due.
bool publish_due(const DesktopActivitySync& sync, const ActivityFeatures& features,
                 const std::shared_ptr<const SharedActivity>& activity, runtime::Clock::SteadyTime now) {
  if (!sync.features || !sync.published) return true;
  for (const auto flag : k_publish_flags) {
    if (sync.features->has(flag) != features.has(flag)) return true;
  }
  const auto& last = sync.published->activity;
  if (!activity && !last) return false;
  if (!activity || !last) return true;
  if (activity == last || same_activity(*activity, *last)) {
    return now - sync.published->published_at >= k_activity_heartbeat;  // the heartbeat
  }
  return true;
}

/// Step 5: the body for the kept activity.
DesktopActivityUpdate update_for(const std::shared_ptr<const SharedActivity>& activity,
                                 const ActivityFeatures& features, const runtime::Clock& clock) {
  DesktopActivityUpdate update;
  update.activity = activity;
  if (!activity) return update;
  std::optional<std::uint32_t> elapsed;
  if (activity->started_at) elapsed = elapsed_seconds(*activity->started_at, windows_file_time(clock));
  const bool game = activity->is_game;
  update.from_launcher = features.has(ActivityFeature::DesktopLauncherActivity) && game;
  update.user_allowed = features.has(ActivityFeature::DesktopManualActivity) && !game;
  if (elapsed && game && features.has(ActivityFeature::DesktopActivityTime)) update.game_elapsed_seconds = elapsed;
  if (elapsed && !game && features.has(ActivityFeature::DesktopAppTime)) update.app_elapsed_seconds = elapsed;
  update.is_game = features.has(ActivityFeature::ActivePresence) && game;
  return update;
}

}  // namespace

const std::array<std::string_view, k_activity_feature_count>& activity_feature_keys() {
  static constexpr std::array<std::string_view, k_activity_feature_count> keys = {
      "chat.ui_watch",
      "chat.websocket",
      "account.desktop_activity",
      "account.desktop_launcher_activity",
      "account.desktop_manual_activity",
      "account.desktop_activity_time",
      "account.desktop_app_time",
      "account.active_presence",
  };
  return keys;
}

std::string DesktopActivityUpdate::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("activity");
  if (activity) {
    writer.begin_object();
    writer.key("name");
    writer.string(activity->name);
    if (activity->abbreviation) {
      writer.key("abbreviation");
      writer.string(*activity->abbreviation);
    }
    if (activity->icon_png) {
      writer.key("icon_png");
      writer.string(*activity->icon_png);
    }
    writer.end_object();
  } else {
    writer.null();
  }
  const auto flag = [&](std::string_view key, bool value) {
    if (!value) return;
    writer.key(key);
    writer.boolean(true);
  };
  const auto seconds = [&](std::string_view key, const std::optional<std::uint32_t>& value) {
    if (!value) return;
    writer.key(key);
    writer.unsigned_integer(*value);
  };
  flag("from_launcher", from_launcher);
  flag("user_allowed", user_allowed);
  seconds("game_elapsed_seconds", game_elapsed_seconds);
  seconds("app_elapsed_seconds", app_elapsed_seconds);
  flag("is_game", is_game);
  writer.end_object();
  return out;
}

runtime::Async<std::expected<void, ClientError>> publish_desktop_activity(ApiClient api, session::Session session,
                                                                         DesktopActivityUpdate update) {
  endpoint::Call call{.method = HttpMethod::Put, .path = "/api/v1/social/desktop-activity", .json_body = update.body()};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

std::optional<std::uint32_t> elapsed_seconds(std::uint64_t started_at, std::uint64_t now) {
  if (now < started_at) return std::nullopt;
  const std::uint64_t seconds = (now - started_at) / k_file_time_per_second;
  if (seconds >= (std::uint64_t{1} << 32)) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

std::uint64_t windows_file_time(const runtime::Clock& clock) {
  const auto since_unix = clock.system_now().time_since_epoch();
  const auto units = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                         since_unix)
                         .count();
  // A wall clock before 1601 is not a clock this client runs under.
  const auto signed_file_time = static_cast<std::int64_t>(k_file_time_unix_epoch) + units;
  return signed_file_time < 0 ? 0 : static_cast<std::uint64_t>(signed_file_time);
}

runtime::Async<DesktopActivitySyncResult> sync_desktop_activity(std::shared_ptr<runtime::Clock> clock, ApiClient api,
                                                                DesktopActivitySync sync) {
  DesktopActivitySyncResult result;
  result.account = sync.session.account_key();
  result.session_id = sync.session.identity().session_id;
  result.published = sync.published;
  if (sync.return_people_set) result.people_set = std::set<Uuid>(sync.people.begin(), sync.people.end());

  result.features = co_await current_features(*clock, api, sync.session, sync.features);
  if (!result.features || !result.features->has(ActivityFeature::DesktopActivity)) co_return result;
  const ActivityFeatures features = *result.features;

  const auto activity = kept_activity(sync, features);
  if (publish_due(sync, features, activity, clock->now())) {
    DesktopActivityUpdate update = update_for(activity, features, *clock);
    auto published = co_await publish_desktop_activity(api, sync.session, std::move(update));
    if (published) result.published = PublishedActivity{activity, clock->now()};
  }

  if (sync.fetch_people) {
    std::vector<dm::DesktopActivityEntry> activities;
    std::vector<dm::AccountPresence> presence;
    bool failed = false;
    for (std::size_t start = 0; start < sync.people.size(); start += k_desktop_activity_group) {
      const std::size_t end = std::min(sync.people.size(), start + k_desktop_activity_group);
      std::vector<Uuid> group(sync.people.begin() + static_cast<std::ptrdiff_t>(start),
                              sync.people.begin() + static_cast<std::ptrdiff_t>(end));
      auto page = co_await fetch_desktop_activity(api, sync.session, std::move(group), sync.cached_icons);
      // A failed group is noted and the rest are still asked for.
      if (!page) {
        failed = true;
        continue;
      }
      std::move(page->activities.begin(), page->activities.end(), std::back_inserter(activities));
      std::move(page->presence.begin(), page->presence.end(), std::back_inserter(presence));
    }
    if (failed) {
      result.people_failed = true;
    } else {
      result.people.emplace(std::move(activities), std::move(presence));
    }
  }
  co_return result;
}

}  // namespace veska::client_core::message_actions
