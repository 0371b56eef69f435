#pragma once

/// One run of desktop-activity synchronisation for one signed-in account:
/// keeps the account's published activity current (a 12 s heartbeat, the
/// server's features reused for 60 s) and fetches the activities of the
/// people the interface shows, 64 accounts a request. A run never fails: a
/// step that cannot be done is skipped and shows only as missing data.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/desktop_activity.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::message_actions {

inline constexpr std::chrono::seconds k_activity_features_reuse{60};
inline constexpr std::chrono::seconds k_activity_heartbeat{12};

/// The user's own current activity; shared read-only.
struct SharedActivity {
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> icon_png;  ///< standard Base64, sent unchanged
  std::optional<std::uint64_t> started_at;  ///< Windows file time (100 ns since 1601)
  bool is_game = false;

  friend bool operator==(const SharedActivity&, const SharedActivity&) = default;
};

/// The server features that matter to desktop activity, in this order.
enum class ActivityFeature : std::uint8_t {
  ChatUiWatch,
  ChatWebsocket,
  DesktopActivity,
  DesktopLauncherActivity,
  DesktopManualActivity,
  DesktopActivityTime,
  DesktopAppTime,
  ActivePresence,
};
inline constexpr std::size_t k_activity_feature_count = 8;

/// The feature keys, in the order of `ActivityFeature`.
[[nodiscard]] const std::array<std::string_view, k_activity_feature_count>& activity_feature_keys();

struct ActivityFeatures {
  runtime::Clock::SteadyTime checked_at{};
  std::array<bool, k_activity_feature_count> flags{};

  [[nodiscard]] bool has(ActivityFeature feature) const { return flags[static_cast<std::size_t>(feature)]; }
  friend bool operator==(const ActivityFeatures&, const ActivityFeatures&) = default;
};

/// The last successful publish.
struct PublishedActivity {
  std::shared_ptr<const SharedActivity> activity;  ///< null: published as none
  runtime::Clock::SteadyTime published_at{};
};

/// The body of a publish. "activity" is always written (null without one);
/// the flags only when true; the elapsed seconds only when present.
struct DesktopActivityUpdate {
  std::shared_ptr<const SharedActivity> activity;
  bool from_launcher = false;
  bool user_allowed = false;
  std::optional<std::uint32_t> game_elapsed_seconds;
  std::optional<std::uint32_t> app_elapsed_seconds;
  bool is_game = false;

  [[nodiscard]] std::string body() const;
};

/// PUT /api/v1/social/desktop-activity with the update; exactly 204.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> publish_desktop_activity(ApiClient api,
                                                                                       session::Session session,
                                                                                       DesktopActivityUpdate update);

struct DesktopActivitySync {
  session::Session session;
  std::vector<Uuid> people = {};
  std::vector<std::string> cached_icons = {};
  std::optional<ActivityFeatures> features = {};
  std::optional<PublishedActivity> published = {};
  bool fetch_people = false;
  bool return_people_set = false;
  /// Whether the account's privacy choices still equal those the activity
  /// was chosen under; the caller compares them under its preferences
  /// watch's read lock. Absent: no preferences to compare, so the activity
  /// is not shared.
  std::function<bool()> privacy_unchanged = {};
  std::shared_ptr<const SharedActivity> activity = {};
};

struct DesktopActivitySyncResult {
  session::AccountKey account;
  Uuid session_id;
  std::optional<std::pair<std::vector<dm::DesktopActivityEntry>, std::vector<dm::AccountPresence>>> people;
  std::optional<std::set<Uuid>> people_set;
  std::optional<ActivityFeatures> features;
  std::optional<PublishedActivity> published;
  bool people_failed = false;
};

/// The seconds from a Windows file time `started_at` to `now` (both in
/// 100 ns units since 1601): none when the start lies ahead or 2^32 s or
/// more back.
[[nodiscard]] std::optional<std::uint32_t> elapsed_seconds(std::uint64_t started_at, std::uint64_t now);
/// The clock's wall time as a Windows file time.
[[nodiscard]] std::uint64_t windows_file_time(const runtime::Clock& clock);

/// One run; its times come from `clock` (the runtime's).
[[nodiscard]] runtime::Async<DesktopActivitySyncResult> sync_desktop_activity(std::shared_ptr<runtime::Clock> clock,
                                                                              ApiClient api,
                                                                              DesktopActivitySync sync);

}  // namespace veska::client_core::message_actions
