#pragma once

/// The activity refresh of the root view: every second the view's ticker
/// asks whether a request is due (at most one at a time, starts at least
/// 4 s apart); a request detects the running program, builds the own
/// activity with its icon and runs one publish-and-fetch exchange per server
/// scope in parallel; its result is applied on the interface thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veska/runtime/awaitable.hpp"

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/client_core/connection/http_client.hpp"
#include "veska/desktop/chat_preview/activity_state.hpp"
#include "veska/desktop/chat_preview/activity/steam_miniprofile.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/platform/activity/detection.hpp"
#include "veska/platform/activity/installed_catalog.hpp"

namespace veska::desktop::activity {

/// Where the Steam check asks: the client and the community host (the
/// process's own client in the program; a test's, pinned to its server).
struct SteamCheck {
  client_core::HttpClient client;
  std::string host = std::string(k_steam_community_host);
};

/// The process's Steam check, built once on first use; none when its
/// client cannot be built.
[[nodiscard]] const std::optional<SteamCheck>& process_steam_check();

/// Whether the Steam account signed in here is shown playing `app_id` on
/// its mini-profile: an account read before and after (the same one), a
/// fresh 200 page of at most 49,152 bytes of UTF-8 naming that app. Every
/// failure is a no; without an account nothing is asked.
[[nodiscard]] runtime::Async<bool> confirm_steam_activity(SteamCheck check,
                                                        std::shared_ptr<const platform::activity::DesktopProbe> probe,
                                                        std::uint32_t app_id);

/// The catalog every detection of one view runs under, with its lock and
/// the desktop it probes (the system's in the program, a fake in tests),
/// which it keeps alive for a detection that is still running.
struct SharedCatalog {
  SharedCatalog();
  SharedCatalog(platform::activity::CatalogSources sources,
                std::shared_ptr<const platform::activity::DesktopProbe> probe);
  std::mutex mutex;
  platform::activity::InstalledCatalog catalog;
  std::shared_ptr<const platform::activity::DesktopProbe> probe;
  /// Replaces the process's Steam check (tests).
  std::optional<SteamCheck> steam;
};

/// What one request brings back.
struct ActivityResult {
  std::shared_ptr<const OwnActivity> own;
  /// The sharing switch and the exclusions the request ran with.
  bool sharing = false;
  Exclusions exclusions;
  /// One record per scope, in the order the exchanges finished.
  std::vector<client_core::message_actions::DesktopActivitySyncResult> scopes;
};

/// The base64 PNG of a detected program's 32 × 32 icon; none without
/// pixels or when the PNG would exceed 6,144 bytes.
[[nodiscard]] std::optional<std::string> own_icon_text(const platform::activity::IconBuffer& pixels);
/// The own activity of a detected program; none for a blank name.
[[nodiscard]] std::shared_ptr<const OwnActivity> own_activity_of(const platform::activity::DetectedProgram& program);

/// The refresh decision: expires old scopes, and starts a request when one
/// is due. Called every second by the view's ticker and after changes to
/// whom the view shows.
void refresh_peer_activities(chat_preview::ChatPreview& view, chat_preview::ViewContext& cx);
/// The result step of a request, on the interface thread.
void apply_desktop_activity(chat_preview::ChatPreview& view, ActivityResult result, chat_preview::ViewContext& cx);

}  // namespace veska::desktop::activity
